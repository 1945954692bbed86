/*
 * DaemonRpc: the client's typed wrappers of the daemon's RPC functions.
 *
 * There is one wrapper per function of the daemon's function list
 * (libs/rpc-table/include/lumivar-rpc-table.h), made from that list, named after the
 * function and typed by it: a call with a wrong argument type, a wrong
 * number of arguments, a result read as the wrong type or a connection of
 * the wrong service fails to build. Nothing else in the client calls the
 * RPC library's variadic call functions.
 *
 *     DaemonRpc::Connection<DaemonRpc::Main> daemon{zendelClient};
 *     GError *error = nullptr;
 *     DaemonRpc::String value = DaemonRpc::lumivar_get_config(daemon, &error, "key");
 *     DaemonRpc::ObjectList<LumivarRepo> repos =
 *             DaemonRpc::lumivar_get_repo_list(daemon, &error, 0, 0);
 *     for (LumivarRepo *repo : repos) { ... }
 *
 * Arguments: int and qint64 as they are, texts as UTF-8 `const char *`
 * (null travels as an absent text). Results own what the daemon sent: int,
 * gint64, String (a glib string, null for none), Object<T> (one object of
 * the RPC object type T, null for none), ObjectList<T> (its objects in the
 * daemon's order), Json (a JSON value, null for none). On failure `error`
 * receives a GError that the caller frees, and the result is -1 or empty.
 * A connection without a client (not connected yet) fails every call with
 * a transport error.
 *
 * A connection may be shared by threads (the RPC library serialises its
 * calls); the values are not shared.
 */
#ifndef TV_CLIENT_DAEMON_RPC_H
#define TV_CLIENT_DAEMON_RPC_H

#include "lumivar-rpc-table.h"

#include <zendel.h>

#include <memory>
#include <tuple>
#include <utility>

namespace DaemonRpc {

using lumivar_rpc::kinds::Main;
using lumivar_rpc::kinds::Threaded;

// An RPC client of the service `Service` (not owned).
template<typename Service>
struct Connection
{
    ZendelClient *client = nullptr;
};

struct GFree
{
    void operator()(char *text) const { g_free(text); }
};
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct JsonDecref
{
    void operator()(json_t *value) const { json_decref(value); }
};

using String = std::unique_ptr<char, GFree>;
template<typename T>
using Object = std::unique_ptr<T, ObjectUnref>;
using Json = std::unique_ptr<json_t, JsonDecref>;

// The objects of an object-list reply, owned, in the daemon's order.
template<typename T>
class ObjectList
{
public:
    ObjectList() = default;
    explicit ObjectList(GList *list) : m_list(list) { }
    ObjectList(ObjectList &&other) noexcept : m_list(std::exchange(other.m_list, nullptr)) { }
    ObjectList &operator=(ObjectList &&other) noexcept
    {
        std::swap(m_list, other.m_list);
        return *this;
    }
    ~ObjectList() { g_list_free_full(m_list, g_object_unref); }

    class iterator
    {
    public:
        explicit iterator(GList *node) : m_node(node) { }
        T *operator*() const { return static_cast<T *>(m_node->data); }
        iterator &operator++()
        {
            m_node = m_node->next;
            return *this;
        }
        bool operator!=(const iterator &other) const { return m_node != other.m_node; }

    private:
        GList *m_node;
    };
    iterator begin() const { return iterator(m_list); }
    iterator end() const { return iterator(nullptr); }
    int size() const { return int(g_list_length(m_list)); }
    bool isEmpty() const { return m_list == nullptr; }
    // The list itself, for readers that take a GList; it stays owned here.
    const GList *list() const { return m_list; }

private:
    GList *m_list = nullptr;
};

namespace detail {

void setNotConnected(GError **error, const char *function);

// How a result kind is asked for and what the wrapper returns for it.
template<typename Kind>
struct Reply;

template<>
struct Reply<lumivar_rpc::kinds::Int>
{
    using type = int;
    static type failed() { return -1; }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        return zendel_client_call__int(client, name, error, flat...);
    }
};

template<>
struct Reply<lumivar_rpc::kinds::Int64>
{
    using type = gint64;
    static type failed() { return -1; }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        return zendel_client_call__int64(client, name, error, flat...);
    }
};

template<>
struct Reply<lumivar_rpc::kinds::String>
{
    using type = String;
    static type failed() { return type(); }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        return type(zendel_client_call__string(client, name, error, flat...));
    }
};

template<>
struct Reply<lumivar_rpc::kinds::Json>
{
    using type = Json;
    static type failed() { return type(); }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        return type(zendel_client_call__json(client, name, error, flat...));
    }
};

template<typename T, GType (*typeGetter)(void)>
struct Reply<lumivar_rpc::kinds::Object<T, typeGetter>>
{
    using type = Object<T>;
    static type failed() { return type(); }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        GObject *object = zendel_client_call__object(client, name, typeGetter(), error, flat...);
        return type(reinterpret_cast<T *>(object));
    }
};

template<typename T, GType (*typeGetter)(void)>
struct Reply<lumivar_rpc::kinds::ObjList<T, typeGetter>>
{
    using type = ObjectList<T>;
    static type failed() { return type(); }
    template<typename... Flat>
    static type call(ZendelClient *client, const char *name, GError **error, Flat... flat)
    {
        return type(zendel_client_call__objlist(client, name, typeGetter(), error, flat...));
    }
};

} // namespace detail

// The wrapper of one function: `name` on the service `Service`, returning
// `Result`, taking `Params`.
template<typename Service, typename Result, typename... Params>
struct Function
{
    using Reply = detail::Reply<Result>;

    const char *name;

    typename Reply::type operator()(Connection<Service> connection, GError **error,
                                    typename Params::arg... args) const
    {
        if (!connection.client) {
            detail::setNotConnected(error, name);
            return Reply::failed();
        }
        // The RPC library takes each argument as its type word followed by
        // its value.
        return std::apply(
                [&](auto... flat) {
                    return Reply::call(connection.client, name, error, int(sizeof...(Params)),
                                       flat...);
                },
                std::tuple_cat(std::make_tuple(Params::word, args)...));
    }
};

} // namespace DaemonRpc

// The wrappers, made outside DaemonRpc where the list's kind names are in
// scope, then named in DaemonRpc one by one (so the kind names stay out).
namespace DaemonRpcWrappers {
using namespace lumivar_rpc::kinds;
#define TV_DAEMON_RPC_WRAPPER(service, function, ...) \
    inline constexpr DaemonRpc::Function<service, __VA_ARGS__> function{#function};
LUMIVAR_RPC_FUNCTIONS(TV_DAEMON_RPC_WRAPPER)
#undef TV_DAEMON_RPC_WRAPPER
} // namespace DaemonRpcWrappers

namespace DaemonRpc {
#define TV_DAEMON_RPC_NAME(service, function, ...) using DaemonRpcWrappers::function;
LUMIVAR_RPC_FUNCTIONS(TV_DAEMON_RPC_NAME)
#undef TV_DAEMON_RPC_NAME
} // namespace DaemonRpc

#endif
