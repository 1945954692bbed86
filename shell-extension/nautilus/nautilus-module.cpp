// The file manager's module: an info provider that puts the extension's
// overlay answers on files as emblems, and a menu provider that shows its
// context menu. Everything the extension decides stays in the extension
// library (extension-host.h); this file only moves answers between the
// file manager's main thread and one worker thread.
//
// The file manager asks for a file's extra information on its main thread,
// which must never wait for the desktop client: an answer known already is
// given at once, anything else is asked on the worker and reported with
// the file manager's completion callback. Files that were answered are
// kept and asked again every kRefreshMs; when a file's emblem changes its
// information is invalidated, so the file manager asks for it anew and
// gets the new answer at once.
//
// A menu waits on the main thread for at most kMenuWaitMs (the answers are
// usually cached by then); a later answer gives no menu that time.
#include "extension-host.h"

#include <dlfcn.h>

#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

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

namespace {

constexpr guint kRefreshMs = 2000;
constexpr int kMenuWaitMs = 1500;
// Files whose emblems are kept up to date; the oldest are dropped first.
constexpr size_t kMaxWatchedFiles = 5000;

struct Job {
    std::string path;
    bool isFolder = false;
    // Null for a refresh; else the file manager's pending request.
    NautilusOperationHandle *handle = nullptr;
};

struct Answer {
    std::string path;
    std::string emblem;
    NautilusOperationHandle *handle = nullptr;
};

struct Watched {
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
    std::deque<Job> jobs;
    std::set<std::string> queued;
    bool stopping = false;
    std::thread worker;

    // Main thread only.
    std::map<std::string, Watched> watched;
    std::map<NautilusOperationHandle *, Pending> pending;
    uint64_t nextOrder = 0;
    guint refreshTimer = 0;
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
    }
    return G_SOURCE_REMOVE;
}

void workerLoop (State *state)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock (state->mutex);
            state->wake.wait (lock, [state] { return state->stopping || !state->jobs.empty (); });
            if (state->stopping)
                return;
            job = std::move (state->jobs.front ());
            state->jobs.pop_front ();
            if (!job.handle)
                state->queued.erase (job.path);
        }
        auto *answer =
            new Answer{job.path, state->host.emblemFor (job.path, job.isFolder), job.handle};
        g_idle_add (deliverAnswer, answer);
    }
}

void queueJob (State *state, Job job)
{
    std::lock_guard<std::mutex> lock (state->mutex);
    if (!job.handle && !state->queued.insert (job.path).second)
        return;
    state->jobs.push_back (std::move (job));
    state->wake.notify_one ();
}

void watch (State *state, NautilusFileInfo *file, const std::string &path, bool isFolder)
{
    Watched &entry = state->watched[path];
    if (entry.file != file) {
        if (entry.file)
            g_object_unref (entry.file);
        entry.file = NAUTILUS_FILE_INFO (g_object_ref (file));
    }
    entry.isFolder = isFolder;
    entry.order = state->nextOrder++;
    if (state->watched.size () <= kMaxWatchedFiles)
        return;
    auto oldest = state->watched.begin ();
    for (auto it = state->watched.begin (); it != state->watched.end (); ++it)
        if (it->second.order < oldest->second.order)
            oldest = it;
    g_object_unref (oldest->second.file);
    state->watched.erase (oldest);
}

gboolean refreshWatched (gpointer)
{
    State *state = g_state;
    if (!state)
        return G_SOURCE_REMOVE;
    for (const auto &[path, entry] : state->watched)
        if (entry.answered)
            queueJob (state, Job{path, entry.isFolder, nullptr});
    return G_SOURCE_CONTINUE;
}

NautilusOperationResult updateFileInfo (NautilusInfoProvider *provider, NautilusFileInfo *file,
                                        GClosure *closure, NautilusOperationHandle **handle)
{
    State *state = g_state;
    const std::string path = pathOf (file);
    if (!state || path.empty ())
        return NAUTILUS_OPERATION_COMPLETE;
    const bool isFolder = nautilus_file_info_is_directory (file);
    const auto known = state->watched.find (path);
    const bool answered = known != state->watched.end () && known->second.answered;
    const std::string emblem = answered ? known->second.emblem : std::string ();
    watch (state, file, path, isFolder);
    if (answered) {
        if (!emblem.empty ())
            nautilus_file_info_add_emblem (file, emblem.c_str ());
        state->watched[path].answered = true;
        state->watched[path].emblem = emblem;
        return NAUTILUS_OPERATION_COMPLETE;
    }
    // The handle only has to be unique while the request is pending.
    auto *request = static_cast<NautilusOperationHandle *> (g_malloc (1));
    *handle = request;
    state->pending[request] =
        Pending{NAUTILUS_INFO_PROVIDER (g_object_ref (provider)),
                NAUTILUS_FILE_INFO (g_object_ref (file)), g_closure_ref (closure)};
    queueJob (state, Job{path, isFolder, request});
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

GList *menuItems (const std::vector<std::string> &selection, const std::string &folder)
{
    State *state = g_state;
    if (!state)
        return nullptr;
    // Asked on a thread of its own so that a stalled client costs the
    // menu, not the file manager; the task owns what it needs.
    auto task = std::make_shared<std::packaged_task<exthost::MenuOffer ()>> (
        [state, selection, folder] { return state->host.menuFor (selection, folder); });
    std::future<exthost::MenuOffer> result = task->get_future ();
    std::thread ([task] { (*task) (); }).detach ();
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
        g_signal_connect (item, "activate", G_CALLBACK (+[] (NautilusMenuItem *menuItem, gpointer) {
                              auto *holder = static_cast<std::shared_ptr<exthost::MenuOffer> *> (
                                  g_object_get_data (G_OBJECT (menuItem), "tindervale-offer"));
                              const unsigned at = GPOINTER_TO_UINT (
                                  g_object_get_data (G_OBJECT (menuItem), "tindervale-offset"));
                              if (holder && *holder)
                                  (*holder)->invoke (at);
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
    state->worker = std::thread (workerLoop, state);
    state->refreshTimer = g_timeout_add (kRefreshMs, refreshWatched, nullptr);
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
    if (state->refreshTimer)
        g_source_remove (state->refreshTimer);
    g_state = nullptr;
    for (auto &[path, entry] : state->watched)
        g_object_unref (entry.file);
    // Pending requests are the file manager's to drop now.
    delete state;
}
}
