// The fixed set of marshals: every result type with every parameter list
// below. It covers each registered function and leaves room for new ones.
#include "rpc-marshal.h"

namespace {

using Str = const char *;

// Carries a parameter list as a type only; an empty object of it exists just so register_one can
// deduce P.
template <typename... P> struct Params {};

using ParamSets =
    std::tuple<Params<>, Params<int>, Params<Str>, Params<gint64>, Params<int, int>,
               Params<int, Str>, Params<Str, int>, Params<Str, Str>, Params<Str, gint64>,
               Params<int, int, int>, Params<int, int, Str>, Params<int, Str, int>,
               Params<int, Str, Str>, Params<Str, int, int>, Params<Str, int, Str>,
               Params<Str, Str, int>, Params<Str, Str, Str>, Params<Str, Str, Str, int>,
               Params<Str, Str, Str, Str>, Params<Str, Str, int, int>,
               Params<int, Str, Str, Str, Str>, Params<Str, Str, Str, Str, Str>,
               // clone and download
               Params<Str, int, Str, Str, Str, Str, Str, Str, Str, int, Str>>;

// The GError ** is appended here, so ParamSets lists only the request arguments. The signature
// text is freed once the library has it.
template <typename Ret, typename... P> void register_one (Params<P...>)
{
    using Marshal = RpcMarshal<Ret (P..., GError **)>;
    gchar *sig = Marshal::signature ();
    zendel_server_register_marshal (sig, Marshal::call);
    g_free (sig);
}

// The fold expression calls register_one once per parameter list in the tuple, for this one result
// type.
template <typename Ret, typename... Sets> void register_for_result (std::tuple<Sets...>)
{
    (register_one<Ret> (Sets ()), ...);
}

} // namespace

void lumv_rpc_register_marshals (void)
{
    // Six result types times the 23 parameter lists give 138 marshals.
    register_for_result<int> (ParamSets ());
    register_for_result<gint64> (ParamSets ());
    register_for_result<char *> (ParamSets ());
    register_for_result<GObject *> (ParamSets ());
    register_for_result<GList *> (ParamSets ());
    register_for_result<json_t *> (ParamSets ());
}
