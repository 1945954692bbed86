// The file manager's module: an info provider that puts the extension's
// overlay answers on files as emblems, and a menu provider that shows its
// context menu. Everything the extension decides stays in the extension
// library (extension-host.h); the module moves answers between the file
// manager's main thread and its one worker (emblem-worker.h), keeps the
// files the file manager shows (watched-files.h) and follows the changes
// named by the shell's change notifications (change-follower.h) and asks
// again about the files whose answer could not be had while the client was
// away (away-probe.h); the menu is menu-items.h.
//
// The file manager asks for a file's extra information on its main thread,
// which must never wait for the desktop client: an answer known already is
// given at once, anything else is asked on the worker and reported with
// the file manager's completion callback. A changed emblem invalidates the
// file's information, so the file manager asks for it anew and gets the
// new answer at once; questions of the file manager go before re-asks.
// Only a known answer is kept: one from a failed exchange completes the
// request without an emblem, and the file is asked again (by the probe,
// or at the file manager's next request, such as a reload). A re-ask that
// fails takes a shown emblem away: after the client quit it is no longer
// true.
#include "away-probe.h"
#include "change-follower.h"
#include "emblem-worker.h"
#include "extension-host.h"
#include "menu-items.h"
#include "watched-files.h"

#include <platform/pipe.h>
#include <platform/user.h>

#include <dlfcn.h>

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using exthost::EmblemAnswer;
using exthost::EmblemJob;
using exthost::WatchedFiles;

// A request of the file manager that waits for the worker.
struct Pending {
    NautilusInfoProvider *provider = nullptr;
    NautilusFileInfo *file = nullptr;
    GClosure *closure = nullptr;
};

// One per process, made by nautilus_module_initialize; used on the main
// thread but for the host, which the worker and menu threads ask too.
struct State {
    exthost::ExtensionHost host;
    WatchedFiles files;
    std::map<NautilusOperationHandle *, Pending> pending;
    std::unique_ptr<exthost::EmblemWorker> worker;
    std::unique_ptr<exthost::ChangeFollower> follower;
    std::unique_ptr<exthost::AwayProbe> probe;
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

void dropPending (State *state, std::map<NautilusOperationHandle *, Pending>::iterator request)
{
    g_closure_unref (request->second.closure);
    g_object_unref (request->second.provider);
    g_object_unref (request->second.file);
    state->pending.erase (request);
}

// Completes the file manager's request `handle` with `emblem`, unless it
// was cancelled.
void complete (State *state, NautilusOperationHandle *handle, const std::string &emblem)
{
    const auto request = state->pending.find (handle);
    if (request == state->pending.end ())
        return;
    if (!emblem.empty ())
        nautilus_file_info_add_emblem (request->second.file, emblem.c_str ());
    nautilus_info_provider_update_complete_invoke (
        request->second.closure, request->second.provider, handle, NAUTILUS_OPERATION_COMPLETE);
    dropPending (state, request);
}

// The worker's answer, on the main thread; also after the module shut down.
void answered (EmblemAnswer &answer)
{
    State *state = g_state;
    WatchedFiles::Entry *shown = state ? state->files.find (answer.job.path) : nullptr;
    if (shown) {
        if (answer.known)
            state->probe->answered (answer.job.path);
        else
            state->probe->add (answer.job.path);
    }
    if (answer.job.handle) {
        if (shown && answer.known) {
            shown->emblem = answer.emblem;
            shown->answered = true;
        }
        if (state)
            complete (state, answer.job.handle, answer.emblem);
        g_free (answer.job.handle);
        return;
    }
    if (!shown)
        return;
    // Nobody answers (the client quit, or stalls): no emblem is shown while
    // that lasts, as for a file first asked then. The probe brings it back.
    if (!answer.known) {
        const bool wasShown = shown->answered && !shown->emblem.empty ();
        shown->emblem.clear ();
        shown->answered = false;
        if (wasShown)
            nautilus_file_info_invalidate_extension_info (shown->file);
        return;
    }
    if (!shown->answered || shown->emblem != answer.emblem) {
        shown->emblem = answer.emblem;
        shown->answered = true;
        nautilus_file_info_invalidate_extension_info (shown->file);
    } else if (answer.job.recheck) {
        state->follower->recheckLater (answer.job.path);
    }
}

NautilusOperationResult updateFileInfo (NautilusInfoProvider *provider, NautilusFileInfo *file,
                                        GClosure *closure, NautilusOperationHandle **handle)
{
    State *state = g_state;
    const std::string path = pathOf (file);
    if (!state || path.empty ())
        return NAUTILUS_OPERATION_COMPLETE;
    const bool isFolder = nautilus_file_info_is_directory (file);
    const WatchedFiles::Entry &known = state->files.watch (file, path, isFolder);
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
    state->worker->queue (EmblemJob{path, isFolder, request, false});
    return NAUTILUS_OPERATION_IN_PROGRESS;
}

void cancelUpdate (NautilusInfoProvider *, NautilusOperationHandle *handle)
{
    State *state = g_state;
    if (!state)
        return;
    const auto request = state->pending.find (handle);
    // The worker's answer then finds no request and frees the handle.
    if (request != state->pending.end ())
        dropPending (state, request);
}

GList *getFileItems (NautilusMenuProvider *, GList *files)
{
    std::vector<std::string> selection;
    for (GList *l = files; l; l = l->next)
        selection.push_back (pathOf (NAUTILUS_FILE_INFO (l->data)));
    if (!g_state || selection.empty ())
        return nullptr;
    return exthost::menuItems (g_state->host, selection, {});
}

GList *getBackgroundItems (NautilusMenuProvider *, NautilusFileInfo *folder)
{
    const std::string path = pathOf (folder);
    if (!g_state || path.empty ())
        return nullptr;
    return exthost::menuItems (g_state->host, {}, path);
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
    const std::string self = ownPath ();
    if (!self.empty ())
        dlopen (self.c_str (), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    exthost::ExtensionHost &host = state->host;
    state->worker = std::make_unique<exthost::EmblemWorker> (
        [&host] (const std::string &path, bool isFolder) -> std::optional<std::string> {
            bool known = true;
            std::string emblem = host.emblemFor (path, isFolder, &known);
            if (!known)
                return std::nullopt;
            return emblem;
        },
        answered);
    state->follower = std::make_unique<exthost::ChangeFollower> (state->files, *state->worker);
    state->probe = std::make_unique<exthost::AwayProbe> (state->files, *state->worker);
    std::string why;
    if (!state->follower->start (&why))
        g_warning ("tindervale: emblems will not follow changes: %s", why.c_str ());
    const std::string pipe = platform::pipe_socket_path (
        platform::user_pipe_name (platform::kExtensionPipePrefix), &why);
    if (pipe.empty () || !state->probe->wakeOnPipe (pipe, &why))
        g_warning ("tindervale: emblems may come late after the client starts: %s", why.c_str ());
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
    state->follower->stop ();
    state->probe->stop ();
    // The answers stop delivers find the module shut down: they complete
    // nothing and only free their handles.
    g_state = nullptr;
    state->worker->stop ();
    state->files.clear ();
    // Pending requests are the file manager's to drop now. A menu thread
    // still asking keeps the state: it is left to the process.
    if (!exthost::menuThreadsRunning ())
        delete state;
}
}
