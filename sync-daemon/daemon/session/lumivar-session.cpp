// The session object: `lumv`, its signals and the replaced text settings.
#include "lumivar-session.h"

#include <mutex>
#include <vector>

LumivarSession *lumv = nullptr;

G_DEFINE_TYPE (LumivarSession, lumivar_session, G_TYPE_OBJECT)

namespace {

/* Text settings replaced by setters; kept until the process ends. */
std::mutex g_retired_lock;
// Created on the first replacement under g_retired_lock and never freed, so every retired text
// stays reachable until the process ends.
std::vector<char *> *g_retired_texts;

// Frees the session's client id and folder texts, then chains up to the parent class's finalize.
void lumivar_session_finalize (GObject *object)
{
    LumivarSession *session = LUMIVAR_SESSION (object);
    g_free (session->client_id);
    g_free (session->lumv_dir);
    g_free (session->tmp_file_dir);
    g_free (session->worktree_dir);
    g_free (session->config_dir);
    g_free (session->deleted_store);
    G_OBJECT_CLASS (lumivar_session_parent_class)->finalize (object);
}

} // namespace

static void lumivar_session_class_init (LumivarSessionClass *klass)
{
    GObjectClass *gobject_class = G_OBJECT_CLASS (klass);
    gobject_class->finalize = lumivar_session_finalize;

    // Each signal carries one pointer argument, returns nothing and has no class handler (offset
    // 0).
    static const char *const signals[] = {
        "repo-committed",    "repo-fetched",       "repo-uploaded",
        "repo-http-fetched", "repo-http-uploaded",
    };
    for (const char *name : signals)
        g_signal_new (name, LUMIVAR_TYPE_SESSION, G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                      g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

static void lumivar_session_init (LumivarSession *session) {}

void lumivar_session_replace_text (char **field, const char *value)
{
    char *copy = g_strdup (value);
    // The atomic exchange publishes the new copy in one step, so another thread reads either the
    // old or the new pointer; a NULL old value (first set, or a cleared field) needs no keeping.
    char *old = static_cast<char *> (g_atomic_pointer_exchange (field, copy));
    if (!old)
        return;
    // The old text is kept rather than freed because a reader may still hold it; the lock
    // serialises pushes from concurrent setters.
    std::lock_guard<std::mutex> guard (g_retired_lock);
    if (!g_retired_texts)
        g_retired_texts = new std::vector<char *>;
    g_retired_texts->push_back (old);
}
