// The file manager's module: an info provider that puts the extension's
// overlay answers on files as emblems, and a menu provider that shows its
// context menu. Everything the extension decides stays in the extension
// library (extension-host.h); this file only moves answers between the
// file manager's main thread and one worker thread.
//
// The file manager asks for a file's extra information on its main thread,
// which must never wait for the desktop client: an answer known already is
// given at once, anything else is asked on the worker and reported with
// the file manager's completion callback. The files the file manager holds
// are watched (up to kMaxWatchedFiles, the oldest dropped first) until it
// lets them go.
//
// Nothing is asked while nothing changes: the daemon and the client tell
// the file managers of every path whose state changed (and of a change of
// everything) through the shell's change notifications
// (platform/shell-notify.h). A watched path so named is asked again at
// once and, when its emblem has not changed yet, once more after
// kRecheckMs, when the extension's cached state has aged out; a changed
// emblem invalidates the file's information, so the file manager asks for
// it anew and gets the new answer at once. Questions of the file manager
// go before those re-asks.
//
// A menu waits on the main thread for at most kMenuWaitMs (the answers are
// usually cached by then); a later answer gives no menu that time. A
// command that could not be sent is shown as the file manager's
// notification.
#include "extension-host.h"

#include <platform/shell-notify.h>

#include <dlfcn.h>

#include <gio/gio.h>
#include <glib-object.h>
#include <glib-unix.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kMenuWaitMs = 1500;
// Files whose emblems are kept up to date; the oldest are dropped first.
constexpr size_t kMaxWatchedFiles = 10000;
// The extension keeps a path's state for 3000 ms: a second look after that
// sees a change that the first look may have missed.
constexpr gint64 kRecheckMs = 3300;
constexpr guint kRecheckTickMs = 250;

struct Job {
    std::string path;
    bool isFolder = false;
    // Null for a re-ask; else the file manager's pending request.
    NautilusOperationHandle *handle = nullptr;
    // A re-ask after a notification: look again later if nothing changed.
    bool recheck = false;
};

struct Answer {
    std::string path;
    std::string emblem;
    NautilusOperationHandle *handle = nullptr;
    bool recheck = false;
};

struct Watched {
    // Not held: the file manager's; dropped when it lets the file go.
    NautilusFileInfo *file = nullptr;
    std::string emblem;
    bool answered = false;
    bool isFolder = false;
    uint64_t order = 0;
};

struct Pending {
    NautilusInfoProvider *provider = nullptr;
    NautilusFileInfo *file = nullptr;
    GClosure *closure = nullptr;
};

// One per process, made by nautilus_module_initialize.
struct State {
    exthost::ExtensionHost host;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> requests;
    std::deque<Job> reasks;
    std::set<std::string> queued;
    bool stopping = false;
    std::thread worker;
    // Menu threads still asking the extension.
    std::atomic<int> menuThreads{0};

    // Main thread only.
    std::map<std::string, Watched> watched;
    std::map<uint64_t, std::string> byOrder;
    std::map<NautilusFileInfo *, std::string> byFile;
    std::map<NautilusOperationHandle *, Pending> pending;
    // 0 is no order: a new entry's.
    uint64_t nextOrder = 1;
    platform::ShellNotifyListener listener;
    guint notifySource = 0;
    std::deque<std::pair<gint64, std::string>> rechecks;
    guint recheckTimer = 0;
};

State *g_state = nullptr;

std::string pathOf (NautilusFileInfo *file)
{
    GFile *location = nautilus_file_info_get_location (file);
    char *path = location ? g_file_get_path (location) : nullptr;
    std::string result = path ? path : "";
    g_free (path);
    if (location)
        g_object_unref (location);
    return result;
}

void unwatch (State *state, std::map<std::string, Watched>::iterator entry, bool fileAlive);

void fileGone (gpointer, GObject *where)
{
    State *state = g_state;
    if (!state)
        return;
    const auto file = state->byFile.find (reinterpret_cast<NautilusFileInfo *> (where));
    if (file == state->byFile.end ())
        return;
    const auto entry = state->watched.find (file->second);
    if (entry != state->watched.end ())
        unwatch (state, entry, false);
}

void unwatch (State *state, std::map<std::string, Watched>::iterator entry, bool fileAlive)
{
    if (fileAlive)
        g_object_weak_unref (G_OBJECT (entry->second.file), fileGone, nullptr);
    state->byFile.erase (entry->second.file);
    state->byOrder.erase (entry->second.order);
    state->watched.erase (entry);
}

void queueJob (State *state, Job job)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    if (job.handle) {
        state->requests.push_back (std::move (job));
    } else {
        if (!state->queued.insert (job.path).second)
            return;
        state->reasks.push_back (std::move (job));
    }
    state->wake.notify_one ();
}

gboolean runRechecks (gpointer)
{
    State *state = g_state;
    if (!state)
        return G_SOURCE_REMOVE;
    const gint64 now = g_get_monotonic_time () / 1000;
    while (!state->rechecks.empty () && state->rechecks.front ().first <= now) {
        const auto found = state->watched.find (state->rechecks.front ().second);
        if (found != state->watched.end ())
            queueJob (state, Job{found->first, found->second.isFolder, nullptr, false});
        state->rechecks.pop_front ();
    }
    if (!state->rechecks.empty ())
        return G_SOURCE_CONTINUE;
    state->recheckTimer = 0;
    return G_SOURCE_REMOVE;
}

void scheduleRecheck (State *state, const std::string &path)
{
    state->rechecks.emplace_back (g_get_monotonic_time () / 1000 + kRecheckMs, path);
    if (!state->recheckTimer)
        state->recheckTimer = g_timeout_add (kRecheckTickMs, runRechecks, nullptr);
}

gboolean deliverAnswer (gpointer data)
{
    std::unique_ptr<Answer> answer (static_cast<Answer *> (data));
    State *state = g_state;
    if (!state)
        return G_SOURCE_REMOVE;
    const auto found = state->watched.find (answer->path);
    if (answer->handle) {
        const auto request = state->pending.find (answer->handle);
        if (request != state->pending.end ()) {
            if (!answer->emblem.empty ())
                nautilus_file_info_add_emblem (request->second.file, answer->emblem.c_str ());
            if (found != state->watched.end ()) {
                found->second.emblem = answer->emblem;
                found->second.answered = true;
            }
            nautilus_info_provider_update_complete_invoke (request->second.closure,
                                                           request->second.provider, answer->handle,
                                                           NAUTILUS_OPERATION_COMPLETE);
            g_closure_unref (request->second.closure);
            g_object_unref (request->second.provider);
            g_object_unref (request->second.file);
            state->pending.erase (request);
        }
        g_free (answer->handle);
        return G_SOURCE_REMOVE;
    }
    if (found == state->watched.end ())
        return G_SOURCE_REMOVE;
    if (!found->second.answered || found->second.emblem != answer->emblem) {
        found->second.emblem = answer->emblem;
        found->second.answered = true;
        nautilus_file_info_invalidate_extension_info (found->second.file);
    } else if (answer->recheck) {
        scheduleRecheck (state, answer->path);
    }
    return G_SOURCE_REMOVE;
}

void workerLoop (State *state)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock (state->mutex);
            state->wake.wait (lock, [state] {
                return state->stopping || !state->requests.empty () || !state->reasks.empty ();
            });
            if (state->stopping)
                return;
            std::deque<Job> &from = state->requests.empty () ? state->reasks : state->requests;
            job = std::move (from.front ());
            from.pop_front ();
            if (!job.handle)
                state->queued.erase (job.path);
        }
        auto *answer = new Answer{job.path, state->host.emblemFor (job.path, job.isFolder),
                                  job.handle, job.recheck};
        g_idle_add (deliverAnswer, answer);
    }
}

gboolean onNotified (gint, GIOCondition, gpointer)
{
    State *state = g_state;
    if (!state)
        return G_SOURCE_REMOVE;
    for (const platform::ShellNotifyCall &call : state->listener.read ()) {
        if (call.event == platform::ShellEvent::AssocChanged) {
            for (const auto &[path, entry] : state->watched)
                if (entry.answered)
                    queueJob (state, Job{path, entry.isFolder, nullptr, true});
            continue;
        }
        std::string path = call.path;
        while (path.size () > 1 && path.back () == '/')
            path.pop_back ();
        const auto found = state->watched.find (path);
        if (found != state->watched.end () && found->second.answered)
            queueJob (state, Job{path, found->second.isFolder, nullptr, true});
    }
    return G_SOURCE_CONTINUE;
}

void watch (State *state, NautilusFileInfo *file, const std::string &path, bool isFolder)
{
    Watched &entry = state->watched[path];
    if (entry.file != file) {
        if (entry.file) {
            g_object_weak_unref (G_OBJECT (entry.file), fileGone, nullptr);
            state->byFile.erase (entry.file);
        }
        entry.file = file;
        g_object_weak_ref (G_OBJECT (file), fileGone, nullptr);
        state->byFile[file] = path;
    }
    entry.isFolder = isFolder;
    state->byOrder.erase (entry.order);
    entry.order = state->nextOrder++;
    state->byOrder[entry.order] = path;
    while (state->watched.size () > kMaxWatchedFiles)
        unwatch (state, state->watched.find (state->byOrder.begin ()->second), true);
}

NautilusOperationResult updateFileInfo (NautilusInfoProvider *provider, NautilusFileInfo *file,
                                        GClosure *closure, NautilusOperationHandle **handle)
{
    State *state = g_state;
    const std::string path = pathOf (file);
    if (!state || path.empty ())
        return NAUTILUS_OPERATION_COMPLETE;
    const bool isFolder = nautilus_file_info_is_directory (file);
    watch (state, file, path, isFolder);
    const Watched &known = state->watched[path];
    if (known.answered) {
        if (!known.emblem.empty ())
            nautilus_file_info_add_emblem (file, known.emblem.c_str ());
        return NAUTILUS_OPERATION_COMPLETE;
    }
    // The handle only has to be unique while the request is pending.
    auto *request = static_cast<NautilusOperationHandle *> (g_malloc (1));
    *handle = request;
    state->pending[request] =
        Pending{NAUTILUS_INFO_PROVIDER (g_object_ref (provider)),
                NAUTILUS_FILE_INFO (g_object_ref (file)), g_closure_ref (closure)};
    queueJob (state, Job{path, isFolder, request, false});
    return NAUTILUS_OPERATION_IN_PROGRESS;
}

void cancelUpdate (NautilusInfoProvider *, NautilusOperationHandle *handle)
{
    State *state = g_state;
    if (!state)
        return;
    const auto request = state->pending.find (handle);
    if (request == state->pending.end ())
        return;
    g_closure_unref (request->second.closure);
    g_object_unref (request->second.provider);
    g_object_unref (request->second.file);
    // The worker's answer finds no request and frees the handle.
    state->pending.erase (request);
}

gboolean showNotification (gpointer data)
{
    std::unique_ptr<std::pair<std::string, std::string>> message (
        static_cast<std::pair<std::string, std::string> *> (data));
    g_warning ("tindervale: %s", message->second.c_str ());
    GApplication *application = g_application_get_default ();
    if (application) {
        GNotification *notification = g_notification_new (message->first.c_str ());
        g_notification_set_body (notification, message->second.c_str ());
        g_application_send_notification (application, "tindervale-command", notification);
        g_object_unref (notification);
    }
    return G_SOURCE_REMOVE;
}

// The owner of the extension's messages: the file manager's notifications.
// Never destroyed: a send thread may report after the module shut down.
shell::HostWindow &hostWindow ()
{
    static shell::HostWindow *window = [] {
        auto *made = new shell::HostWindow;
        made->show = [] (shell::HostWindow *, const std::string &caption, const std::string &text) {
            g_idle_add (showNotification, new std::pair<std::string, std::string> (caption, text));
        };
        return made;
    }();
    return *window;
}

GList *menuItems (const std::vector<std::string> &selection, const std::string &folder)
{
    State *state = g_state;
    if (!state)
        return nullptr;
    // Asked on a thread of its own so that a stalled client costs the
    // menu, not the file manager; the task owns what it needs, and the
    // state is kept while such a thread runs.
    auto task = std::make_shared<std::packaged_task<exthost::MenuOffer ()>> (
        [state, selection, folder] { return state->host.menuFor (selection, folder); });
    std::future<exthost::MenuOffer> result = task->get_future ();
    ++state->menuThreads;
    try {
        std::thread ([task, state] {
            (*task) ();
            --state->menuThreads;
        }).detach ();
    } catch (const std::system_error &) {
        --state->menuThreads;
        return nullptr;
    }
    if (result.wait_for (std::chrono::milliseconds (kMenuWaitMs)) != std::future_status::ready)
        return nullptr;
    auto offer = std::make_shared<exthost::MenuOffer> (result.get ());
    if (offer->items.empty ())
        return nullptr;

    NautilusMenuItem *top =
        nautilus_menu_item_new ("Tindervale::menu", offer->title.c_str (), nullptr, nullptr);
    NautilusMenu *submenu = nautilus_menu_new ();
    for (const exthost::MenuOffer::Item &entry : offer->items) {
        const std::string name = "Tindervale::item-" + std::to_string (entry.offset);
        NautilusMenuItem *item =
            nautilus_menu_item_new (name.c_str (), entry.label.c_str (), nullptr, nullptr);
        // Each item keeps the menu's object until the file manager drops it.
        g_object_set_data_full (
            G_OBJECT (item), "tindervale-offer", new std::shared_ptr<exthost::MenuOffer> (offer),
            [] (gpointer data) {
                delete static_cast<std::shared_ptr<exthost::MenuOffer> *> (data);
            });
        g_object_set_data (G_OBJECT (item), "tindervale-offset", GUINT_TO_POINTER (entry.offset));
        g_signal_connect (
            item, "activate", G_CALLBACK (+[] (NautilusMenuItem *menuItem, gpointer) {
                auto *holder = static_cast<std::shared_ptr<exthost::MenuOffer> *> (
                    g_object_get_data (G_OBJECT (menuItem), "tindervale-offer"));
                const unsigned at =
                    GPOINTER_TO_UINT (g_object_get_data (G_OBJECT (menuItem), "tindervale-offset"));
                if (holder && *holder && !(*holder)->invoke (at, &hostWindow ()))
                    hostWindow ().show (&hostWindow (), "Tindervale",
                                        "The command could not be sent to Tindervale.");
            }),
            nullptr);
        nautilus_menu_append_item (submenu, item);
        g_object_unref (item);
    }
    nautilus_menu_item_set_submenu (top, submenu);
    g_object_unref (submenu);
    return g_list_append (nullptr, top);
}

GList *getFileItems (NautilusMenuProvider *, GList *files)
{
    std::vector<std::string> selection;
    for (GList *l = files; l; l = l->next)
        selection.push_back (pathOf (NAUTILUS_FILE_INFO (l->data)));
    if (selection.empty ())
        return nullptr;
    return menuItems (selection, {});
}

GList *getBackgroundItems (NautilusMenuProvider *, NautilusFileInfo *folder)
{
    const std::string path = pathOf (folder);
    return path.empty () ? nullptr : menuItems ({}, path);
}

void infoProviderInit (NautilusInfoProviderInterface *iface)
{
    iface->update_file_info = updateFileInfo;
    iface->cancel_update = cancelUpdate;
}

void menuProviderInit (NautilusMenuProviderInterface *iface)
{
    iface->get_file_items = getFileItems;
    iface->get_background_items = getBackgroundItems;
}

GType g_providerType = 0;

void registerProviderType (GTypeModule *module)
{
    static const GTypeInfo info = {
        sizeof (GObjectClass), nullptr, nullptr, nullptr, nullptr, nullptr,
        sizeof (GObject),      0,       nullptr, nullptr};
    g_providerType = g_type_module_register_type (module, G_TYPE_OBJECT, "TindervaleProvider",
                                                  &info, GTypeFlags (0));
    static const GInterfaceInfo infoProvider = {
        reinterpret_cast<GInterfaceInitFunc> (infoProviderInit), nullptr, nullptr};
    static const GInterfaceInfo menuProvider = {
        reinterpret_cast<GInterfaceInitFunc> (menuProviderInit), nullptr, nullptr};
    g_type_module_add_interface (module, g_providerType, NAUTILUS_TYPE_INFO_PROVIDER,
                                 &infoProvider);
    g_type_module_add_interface (module, g_providerType, NAUTILUS_TYPE_MENU_PROVIDER,
                                 &menuProvider);
}

std::string ownPath ()
{
    Dl_info info;
    if (dladdr (reinterpret_cast<void *> (&ownPath), &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

} // namespace

extern "C" {

__attribute__ ((visibility ("default"))) void nautilus_module_initialize (GTypeModule *module)
{
    registerProviderType (module);
    auto *state = new State;
    std::string error;
    const std::string library =
        exthost::findExtensionLibrary (ownPath (), TV_EXT_INSTALLED_LIBRARY);
    if (!state->host.load (library, &error)) {
        g_warning ("tindervale: the extension library %s cannot be used: %s", library.c_str (),
                   error.c_str ());
        delete state;
        return;
    }
    g_state = state;
    // Kept loaded for good: a menu thread may still run this module's code
    // when the file manager lets it go.
    Dl_info self;
    if (dladdr (reinterpret_cast<void *> (&ownPath), &self) != 0 && self.dli_fname)
        dlopen (self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    state->worker = std::thread (workerLoop, state);
    std::string why;
    if (state->listener.open (&why))
        state->notifySource = g_unix_fd_add (state->listener.fd (), G_IO_IN, onNotified, nullptr);
    else
        g_warning ("tindervale: emblems will not follow changes: %s", why.c_str ());
}

__attribute__ ((visibility ("default"))) void nautilus_module_list_types (const GType **types,
                                                                          int *count)
{
    static GType list[1];
    list[0] = g_providerType;
    *types = list;
    *count = g_state ? 1 : 0;
}

__attribute__ ((visibility ("default"))) void nautilus_module_shutdown ()
{
    State *state = g_state;
    if (!state)
        return;
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->stopping = true;
    }
    state->wake.notify_all ();
    state->worker.join ();
    if (state->notifySource)
        g_source_remove (state->notifySource);
    if (state->recheckTimer)
        g_source_remove (state->recheckTimer);
    state->listener.close ();
    g_state = nullptr;
    for (auto &[path, entry] : state->watched)
        g_object_weak_unref (G_OBJECT (entry.file), fileGone, nullptr);
    state->watched.clear ();
    // Pending requests are the file manager's to drop now. A menu thread
    // still asking keeps the state: it is left to the process.
    if (state->menuThreads.load () == 0)
        delete state;
}
}
