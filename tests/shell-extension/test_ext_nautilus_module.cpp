// The file manager's module as the file manager drives it: loaded with
// dlopen, its provider made from the type it lists, asked through the
// file manager's interfaces about stand-in files (a NautilusFileInfo of
// this program) on this program's main loop, over the built extension
// library and a stand-in client (ext-objects-fixture.h).
//
// Its steady cost: one question per file, none about files outside every
// library, none while nothing changes, none about files the file manager
// let go (which the module does not keep alive) or about the old path of a
// renamed file; a change named by the shell's notification shows within
// seconds. And the paths around it: a
// cancelled request never completes, the watch limit drops the oldest
// file, a menu later than 1.5 s is left out; while nobody answers the
// emblems go and the files are asked again at growing gaps, and at once
// when the client's pipe appears; a command that was not sent is told to
// the user, one the extension refused only logged.
//
// The module's state is the process's: the cases share one stand-in
// client and use files of their own.
#include "ext-objects-fixture.h"
#include "nautilus/extension-host.h"
#include "windows/common/applet-connection.h"

#include <platform/shell-notify.h>
#include <platform/user.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// ------------------------------------------------------------ stand-in files

// A file as the file manager hands it to the module: its location, whether
// it is a folder, the emblems the module added and how often the module
// asked for its information to be read again.
struct NautilusTestFile {
    GObject parent;
    GFile *location;
    gboolean folder;
    std::vector<std::string> *emblems;
    int invalidated;
};

struct NautilusTestFileClass {
    GObjectClass parent;
};

GObjectClass *g_testFileParent = nullptr;
// Paths of the stand-in files that were finalized.
std::set<std::string> g_finalizedFiles;

NautilusTestFile *testFile (NautilusFileInfo *info)
{
    return reinterpret_cast<NautilusTestFile *> (info);
}

void testFileFinalize (GObject *object)
{
    auto *self = reinterpret_cast<NautilusTestFile *> (object);
    char *path = g_file_get_path (self->location);
    g_finalizedFiles.insert (path);
    g_free (path);
    g_object_unref (self->location);
    delete self->emblems;
    g_testFileParent->finalize (object);
}

void testFileInfoInit (NautilusFileInfoInterface *iface)
{
    iface->get_location = [] (NautilusFileInfo *info) {
        return G_FILE (g_object_ref (testFile (info)->location));
    };
    iface->is_directory = [] (NautilusFileInfo *info) { return testFile (info)->folder; };
    iface->add_emblem = [] (NautilusFileInfo *info, const char *name) {
        testFile (info)->emblems->push_back (name);
    };
    iface->invalidate_extension_info = [] (NautilusFileInfo *info) {
        ++testFile (info)->invalidated;
    };
}

GType testFileType ()
{
    static const GType type = [] {
        const GType made = g_type_register_static_simple (
            G_TYPE_OBJECT, "TvTestNautilusFile", sizeof (NautilusTestFileClass),
            [] (gpointer klass, gpointer) {
                g_testFileParent = G_OBJECT_CLASS (g_type_class_peek_parent (klass));
                G_OBJECT_CLASS (klass)->finalize = testFileFinalize;
            },
            sizeof (NautilusTestFile),
            [] (GTypeInstance *instance, gpointer) {
                reinterpret_cast<NautilusTestFile *> (instance)->emblems =
                    new std::vector<std::string>;
            },
            GTypeFlags (0));
        static const GInterfaceInfo info = {reinterpret_cast<GInterfaceInitFunc> (testFileInfoInit),
                                            nullptr, nullptr};
        g_type_add_interface_static (made, NAUTILUS_TYPE_FILE_INFO, &info);
        return made;
    }();
    return type;
}

NautilusTestFile *newFile (const std::string &path, bool folder = false)
{
    auto *file = static_cast<NautilusTestFile *> (g_object_new (testFileType (), nullptr));
    file->location = g_file_new_for_path (path.c_str ());
    file->folder = folder;
    return file;
}

NautilusFileInfo *info (NautilusTestFile *file)
{
    return NAUTILUS_FILE_INFO (file);
}

// ------------------------------------------------------------ the module

using Initialize = void (*) (GTypeModule *);
using ListTypes = void (*) (const GType **, int *);
using Shutdown = void (*) ();

// The file manager's loader: a type module whose load succeeds.
GType typeModuleType ()
{
    static const GType type = g_type_register_static_simple (
        G_TYPE_TYPE_MODULE, "TvTestTypeModule", sizeof (GTypeModuleClass),
        [] (gpointer klass, gpointer) {
            G_TYPE_MODULE_CLASS (klass)->load = [] (GTypeModule *) -> gboolean { return TRUE; };
            G_TYPE_MODULE_CLASS (klass)->unload = [] (GTypeModule *) {};
        },
        sizeof (GTypeModule), nullptr, GTypeFlags (0));
    return type;
}

// Completions of the module's pending requests, by handle.
std::map<NautilusOperationHandle *, NautilusOperationResult> g_completed;

void completionMarshal (GClosure *, GValue *, guint count, const GValue *values, gpointer, gpointer)
{
    ASSERT_EQ (count, 3u);
    g_completed[static_cast<NautilusOperationHandle *> (g_value_get_pointer (&values[1]))] =
        NautilusOperationResult (g_value_get_enum (&values[2]));
}

// The module loaded once for the process, its provider, and the stand-in
// client that every case asks.
struct Module {
    exttest::ExtLibrary *library = nullptr;
    GObject *provider = nullptr;
    Shutdown shutdown = nullptr;
    std::string error;
};

Module &module ()
{
    static Module *loaded = [] {
        auto *made = new Module;
        made->library =
            new exttest::ExtLibrary (lumivar::getLocalPipeName (platform::kExtensionPipePrefix));
        setenv ("TINDERVALE_EXT_LIBRARY", TV_EXT_LIBRARY, 1);
        // The menu in English.
        setenv ("LC_ALL", "C", 1);
        unsetenv ("LANGUAGE");
        void *code = dlopen (TV_NAUTILUS_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!code) {
            made->error = dlerror ();
            return made;
        }
        auto initialize = reinterpret_cast<Initialize> (dlsym (code, "nautilus_module_initialize"));
        auto listTypes = reinterpret_cast<ListTypes> (dlsym (code, "nautilus_module_list_types"));
        made->shutdown = reinterpret_cast<Shutdown> (dlsym (code, "nautilus_module_shutdown"));
        if (!initialize || !listTypes || !made->shutdown) {
            made->error = "the module lacks an entry point";
            return made;
        }
        auto *typeModule = G_TYPE_MODULE (g_object_new (typeModuleType (), nullptr));
        g_type_module_use (typeModule);
        initialize (typeModule);
        const GType *types = nullptr;
        int count = 0;
        listTypes (&types, &count);
        if (count != 1) {
            made->error = "the module lists " + std::to_string (count) + " types";
            return made;
        }
        made->provider = G_OBJECT (g_object_new (types[0], nullptr));
        return made;
    }();
    return *loaded;
}

// The module's shutdown at the end: its worker is joined.
class ModuleShutdown : public ::testing::Environment {
public:
    void TearDown () override
    {
        Module &m = module ();
        if (m.shutdown && m.provider)
            m.shutdown ();
    }
};
const auto *const g_moduleShutdown = ::testing::AddGlobalTestEnvironment (new ModuleShutdown);

// Runs the main loop until `done` or `limitMs` has passed; `done`'s last
// value.
bool runUntil (const std::function<bool ()> &done, int limitMs)
{
    const auto end = std::chrono::steady_clock::now () + std::chrono::milliseconds (limitMs);
    for (;;) {
        while (g_main_context_iteration (nullptr, FALSE)) {
        }
        if (done ())
            return true;
        if (std::chrono::steady_clock::now () >= end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

void runFor (int ms)
{
    runUntil ([] { return false; }, ms);
}

class ExtNautilusModule : public ::testing::Test {
protected:
    void SetUp () override
    {
        ASSERT_NE (module ().provider, nullptr) << module ().error;
        m_library = module ().library;
        m_provider = NAUTILUS_INFO_PROVIDER (module ().provider);
    }

    // Asks the module about `file` as the file manager does: COMPLETE (the
    // answer was known) or IN_PROGRESS with `handle` set.
    NautilusOperationResult update (NautilusTestFile *file, NautilusOperationHandle **handle)
    {
        GClosure *closure = g_closure_new_simple (sizeof (GClosure), nullptr);
        g_closure_set_marshal (closure, completionMarshal);
        g_closure_sink (g_closure_ref (closure));
        *handle = nullptr;
        const NautilusOperationResult result =
            nautilus_info_provider_update_file_info (m_provider, info (file), closure, handle);
        g_closure_unref (closure);
        // A handle may be the address of one that completed before.
        if (*handle)
            g_completed.erase (*handle);
        return result;
    }

    // Asks about every file and waits for every answer; false when one
    // did not come within `limitMs`.
    bool showAll (const std::vector<NautilusTestFile *> &files, int limitMs = 10000)
    {
        std::vector<NautilusOperationHandle *> handles;
        for (NautilusTestFile *file : files) {
            NautilusOperationHandle *handle = nullptr;
            if (update (file, &handle) == NAUTILUS_OPERATION_IN_PROGRESS)
                handles.push_back (handle);
        }
        return runUntil (
            [&handles] {
                for (NautilusOperationHandle *handle : handles)
                    if (!g_completed.count (handle))
                        return false;
                return true;
            },
            limitMs);
    }

    // State questions the stand-in client received about `path`.
    int asked (const std::string &path)
    {
        int n = 0;
        const std::string inLibrary = "\t" + path.substr (m_library->root ().size ()) + "\t";
        for (const std::string &request : m_library->allRequests ())
            if (request.rfind ("get-file-status\t", 0) == 0 &&
                request.find (inLibrary) != std::string::npos)
                ++n;
        return n;
    }

    // Files "NAME-0" ... in the library's folder `folder`.
    std::vector<NautilusTestFile *> libraryFiles (const std::string &folder, int count,
                                                  const char *state = "synced")
    {
        std::vector<NautilusTestFile *> files;
        for (int i = 0; i < count; ++i) {
            const std::string inLibrary = "/" + folder + "/f" + std::to_string (i) + ".txt";
            m_library->setState (inLibrary, state);
            files.push_back (newFile (m_library->path (inLibrary)));
        }
        return files;
    }

    static std::string pathOf (NautilusTestFile *file)
    {
        char *path = g_file_get_path (file->location);
        std::string result = path;
        g_free (path);
        return result;
    }

    static void release (std::vector<NautilusTestFile *> &files)
    {
        for (NautilusTestFile *file : files)
            g_object_unref (file);
        files.clear ();
    }

    exttest::ExtLibrary *m_library = nullptr;
    NautilusInfoProvider *m_provider = nullptr;
};

TEST_F (ExtNautilusModule, IdleFilesCostNoQuestionAndANamedChangeShowsWithinSeconds)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("idle", 300);
    std::vector<NautilusTestFile *> outside;
    for (int i = 0; i < 20; ++i)
        outside.push_back (newFile ("/tmp/tv-ext-outside-" + std::to_string (getpid ()) + "/o" +
                                    std::to_string (i)));
    std::vector<NautilusTestFile *> all = files;
    all.insert (all.end (), outside.begin (), outside.end ());
    ASSERT_TRUE (showAll (all));
    for (NautilusTestFile *file : files)
        EXPECT_EQ (*file->emblems, std::vector<std::string>{"tindervale-synced"}) << pathOf (file);
    for (NautilusTestFile *file : outside)
        EXPECT_TRUE (file->emblems->empty ()) << pathOf (file);
    // One question per file, for the nine overlays together; none about a
    // file outside every library.
    for (NautilusTestFile *file : files)
        EXPECT_EQ (asked (pathOf (file)), 1) << pathOf (file);
    EXPECT_EQ (m_library->requests ("get-file-status"), 300);

    // A change named while the extension still holds the old state: asked
    // at once, and again once that state has aged out.
    m_library->setState ("/idle/f1.txt", "locked_by_me");
    const auto changed = std::chrono::steady_clock::now ();
    platform::shell_notify_attributes (pathOf (files[1]));
    ASSERT_TRUE (runUntil ([&] { return files[1]->invalidated > 0; }, 5000))
        << "the change was not shown within 5 s";
    const auto took = std::chrono::steady_clock::now () - changed;
    EXPECT_LT (took, std::chrono::milliseconds (5000));
    // The file manager asks again and gets the new emblem at once.
    NautilusOperationHandle *handle = nullptr;
    files[1]->emblems->clear ();
    EXPECT_EQ (update (files[1], &handle), NAUTILUS_OPERATION_COMPLETE);
    EXPECT_EQ (*files[1]->emblems, std::vector<std::string>{"tindervale-locked-by-me"});

    // Nothing changes: nothing is asked, of any kind, for longer than the
    // extension keeps its answers.
    const size_t before = m_library->allRequests ().size ();
    runFor (4500);
    const std::vector<std::string> requests = m_library->allRequests ();
    EXPECT_EQ (requests.size (), before)
        << "first question while idle: " << (requests.size () > before ? requests[before] : "");
    for (size_t i = 0; i < files.size (); ++i)
        EXPECT_EQ (files[i]->invalidated, i == 1 ? 1 : 0) << pathOf (files[i]);
    release (files);
    release (outside);
}

TEST_F (ExtNautilusModule, FilesTheFileManagerLetsGoAreNotKeptNorAsked)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("gone", 50);
    ASSERT_TRUE (showAll (files));
    std::vector<std::string> paths;
    for (NautilusTestFile *file : files)
        paths.push_back (pathOf (file));
    // The folder is closed: the file manager drops its files.
    release (files);
    for (const std::string &path : paths)
        EXPECT_TRUE (g_finalizedFiles.count (path)) << path << " is still held";
    // A change of everything asks again about the files still shown only.
    platform::shell_notify_assoc_changed ();
    runFor (800);
    for (const std::string &path : paths)
        EXPECT_EQ (asked (path), 1) << path;
}

TEST_F (ExtNautilusModule, ARenamedFileIsFollowedAtItsNewPathOnly)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("renamed", 1);
    ASSERT_TRUE (showAll (files));
    const std::string before = pathOf (files[0]);
    // The file manager renames a file: the same object at a new place.
    m_library->setState ("/renamed/new.txt", "synced");
    g_object_unref (files[0]->location);
    files[0]->location = g_file_new_for_path (m_library->path ("/renamed/new.txt").c_str ());
    ASSERT_TRUE (showAll (files));
    // A change named at the old path is no longer this file's: not asked
    // about, neither at once nor once the extension's state aged out.
    m_library->setState ("/renamed/f0.txt", "locked");
    platform::shell_notify_attributes (before);
    runFor (3900);
    EXPECT_EQ (asked (before), 1);
    EXPECT_EQ (files[0]->invalidated, 0);
    // Once the file is gone nothing of it is left to ask about.
    release (files);
    platform::shell_notify_assoc_changed ();
    runFor (500);
    EXPECT_EQ (asked (before), 1);
}

TEST_F (ExtNautilusModule, ACancelledRequestIsNeverCompletedAndLetsItsFileGo)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("cancel", 2);
    m_library->setDelay ("/cancel/f0.txt", 400);
    NautilusOperationHandle *cancelled = nullptr;
    ASSERT_EQ (update (files[0], &cancelled), NAUTILUS_OPERATION_IN_PROGRESS);
    nautilus_info_provider_cancel_update (m_provider, cancelled);
    const std::string path = pathOf (files[0]);
    g_object_unref (files[0]);
    // The module no longer holds the file, and its late answer completes
    // nothing; the next request is answered as usual.
    EXPECT_TRUE (g_finalizedFiles.count (path));
    NautilusOperationHandle *next = nullptr;
    ASSERT_EQ (update (files[1], &next), NAUTILUS_OPERATION_IN_PROGRESS);
    ASSERT_TRUE (runUntil ([next] { return g_completed.count (next) > 0; }, 5000));
    runFor (200);
    EXPECT_EQ (asked (path), 1);
    EXPECT_EQ (g_completed.count (cancelled), 0u);
    EXPECT_EQ (*files[1]->emblems, std::vector<std::string>{"tindervale-synced"});
    g_object_unref (files[1]);
}

TEST_F (ExtNautilusModule, PastTheWatchLimitTheOldestFileIsNoLongerFollowed)
{
    // The module follows the changes of at most 10000 files.
    std::vector<NautilusTestFile *> files = libraryFiles ("many", 10001);
    ASSERT_TRUE (showAll (files, 60000));
    m_library->setState ("/many/f0.txt", "locked");
    m_library->setState ("/many/f10000.txt", "locked");
    m_library->setState ("/many/f1.txt", "locked");
    for (NautilusTestFile *file : {files[0], files[1], files[10000]})
        platform::shell_notify_attributes (pathOf (file));
    ASSERT_TRUE (
        runUntil ([&] { return files[1]->invalidated && files[10000]->invalidated; }, 5000));
    runFor (300);
    EXPECT_EQ (files[0]->invalidated, 0);
    EXPECT_EQ (asked (pathOf (files[0])), 1);
    // The dropped file goes as any other.
    release (files);
    runFor (50);
}

TEST_F (ExtNautilusModule, AMenuLaterThanOneAndAHalfSecondsIsLeftOut)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("menu", 2);
    // The worker holds the connection for 0.9 s; the menu's own question
    // waits for it and then takes 0.9 s too.
    m_library->setDelay ("/menu/f0.txt", 900);
    m_library->setDelay ("/menu/f1.txt", 900);
    NautilusOperationHandle *handle = nullptr;
    ASSERT_EQ (update (files[0], &handle), NAUTILUS_OPERATION_IN_PROGRESS);
    ASSERT_TRUE (runUntil ([&] { return asked (pathOf (files[0])) == 1; }, 2000));
    GList *selection = g_list_append (nullptr, info (files[1]));
    auto menuOf = [&] {
        return nautilus_menu_provider_get_file_items (NAUTILUS_MENU_PROVIDER (module ().provider),
                                                      selection);
    };
    auto start = std::chrono::steady_clock::now ();
    GList *items = menuOf ();
    const auto waited = std::chrono::steady_clock::now () - start;
    EXPECT_EQ (items, nullptr);
    EXPECT_GE (waited, std::chrono::milliseconds (1450));
    EXPECT_LT (waited, std::chrono::milliseconds (1800));

    // Its answer, once in, serves the next menu at once.
    runFor (600);
    start = std::chrono::steady_clock::now ();
    items = menuOf ();
    EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::milliseconds (500));
    ASSERT_EQ (g_list_length (items), 1u);
    NautilusMenu *submenu = nullptr;
    char *label = nullptr;
    g_object_get (items->data, "label", &label, "menu", &submenu, nullptr);
    EXPECT_STREQ (label, "Tindervale");
    std::vector<std::string> labels;
    GList *entries = submenu ? nautilus_menu_get_items (submenu) : nullptr;
    for (GList *l = entries; l; l = l->next) {
        char *text = nullptr;
        g_object_get (l->data, "label", &text, nullptr);
        labels.push_back (text);
        g_free (text);
    }
    EXPECT_EQ (labels, std::vector<std::string> ({"get share link", "get internal link",
                                                  "lock this file", "view file history"}));
    nautilus_menu_item_list_free (entries);
    g_clear_object (&submenu);
    g_free (label);
    g_list_free_full (items, g_object_unref);
    g_list_free (selection);
    release (files);
}

TEST_F (ExtNautilusModule, FilesShownWhileTheClientIsAwayGetTheirEmblemsOnceItStarts)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("away", 3);
    m_library->stopClient ();
    ASSERT_TRUE (showAll (files));
    for (NautilusTestFile *file : files)
        EXPECT_TRUE (file->emblems->empty ()) << pathOf (file);
    // A reload of the folder while the client is still away: the empty
    // answer of a failed exchange was not kept, so the file is asked again.
    NautilusOperationHandle *handle = nullptr;
    EXPECT_EQ (update (files[0], &handle), NAUTILUS_OPERATION_IN_PROGRESS)
        << "the reload was served the answer of a failed exchange";
    ASSERT_TRUE (showAll ({files[0]}));

    // The client starts: within the extension's 2 s hold-off and a probe's
    // second, the files are asked again and their information invalidated.
    m_library->startClient ();
    const auto started = std::chrono::steady_clock::now ();
    ASSERT_TRUE (runUntil (
        [&] {
            for (NautilusTestFile *file : files)
                if (file->invalidated == 0)
                    return false;
            return true;
        },
        5000))
        << "files shown before the client started got no emblem within 5 s of its start";
    EXPECT_LT (std::chrono::steady_clock::now () - started, std::chrono::milliseconds (5000));
    for (NautilusTestFile *file : files) {
        file->emblems->clear ();
        EXPECT_EQ (update (file, &handle), NAUTILUS_OPERATION_COMPLETE) << pathOf (file);
        EXPECT_EQ (*file->emblems, std::vector<std::string>{"tindervale-synced"}) << pathOf (file);
    }
    // Every file answered: the probe asks nothing more.
    const size_t before = m_library->allRequests ().size ();
    runFor (2500);
    EXPECT_EQ (m_library->allRequests ().size (), before);
    release (files);
}

// How the client stops answering, and how it answers again.
struct Silence {
    const char *name;
    std::function<void (exttest::ExtLibrary &)> begin;
    std::function<void (exttest::ExtLibrary &)> end;
};

TEST_F (ExtNautilusModule, ShownEmblemsGoWhileNobodyAnswersAndComeBackWhenTheClientDoes)
{
    const Silence silences[] = {
        // Its pipe is gone, as when the user quits it.
        {"quits", [] (exttest::ExtLibrary &l) { l.stopClient (); },
         [] (exttest::ExtLibrary &l) { l.startClient (); }},
        // Every question runs out of time.
        {"stalls", [] (exttest::ExtLibrary &l) { l.setStall (1500); },
         [] (exttest::ExtLibrary &l) { l.setStall (0); }},
    };
    for (const Silence &silence : silences) {
        SCOPED_TRACE (silence.name);
        std::vector<NautilusTestFile *> files =
            libraryFiles (std::string ("silent-") + silence.name, 3);
        ASSERT_TRUE (showAll (files));
        for (NautilusTestFile *file : files)
            ASSERT_EQ (*file->emblems, std::vector<std::string>{"tindervale-synced"});
        // The client announces a change of everything as it goes; the
        // extension may still hold the old states 3 s.
        silence.begin (*m_library);
        platform::shell_notify_assoc_changed ();
        const auto allInvalidated = [&files] (int times) {
            for (NautilusTestFile *file : files)
                if (file->invalidated < times)
                    return false;
            return true;
        };
        ASSERT_TRUE (runUntil ([&] { return allInvalidated (1); }, 10000))
            << "the emblems stayed 10 s after the client " << silence.name;
        // The file manager asks again: no emblem.
        for (NautilusTestFile *file : files)
            file->emblems->clear ();
        ASSERT_TRUE (showAll (files));
        for (NautilusTestFile *file : files)
            EXPECT_TRUE (file->emblems->empty ()) << pathOf (file);

        // It answers again: the emblems come back within seconds.
        silence.end (*m_library);
        ASSERT_TRUE (runUntil ([&] { return allInvalidated (2); }, 6000))
            << "no emblems within 6 s of the client answering again";
        for (NautilusTestFile *file : files) {
            NautilusOperationHandle *handle = nullptr;
            file->emblems->clear ();
            EXPECT_EQ (update (file, &handle), NAUTILUS_OPERATION_COMPLETE) << pathOf (file);
            EXPECT_EQ (*file->emblems, std::vector<std::string>{"tindervale-synced"})
                << pathOf (file);
        }
        release (files);
    }
}

TEST_F (ExtNautilusModule, TheProbeOfAnAbsentClientBacksOffAndWakesWhenItsPipeAppears)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("backoff", 3);
    // A client that takes every question and answers none: each probe
    // reaches it, none is held off.
    m_library->setHangUp (true);
    ASSERT_TRUE (showAll (files));
    const size_t before = m_library->allRequests ().size ();
    runFor (8000);
    const size_t asked = m_library->allRequests ().size () - before;
    EXPECT_LE (asked, 4u) << "questions in 8 s to a client that answers none";

    // It starts anew: its pipe appears and the files are asked at once,
    // well before the probe's next turn.
    m_library->stopClient ();
    m_library->setHangUp (false);
    m_library->startClient ();
    ASSERT_TRUE (runUntil (
        [&] {
            for (NautilusTestFile *file : files)
                if (file->invalidated == 0)
                    return false;
            return true;
        },
        4000))
        << "no emblems within 4 s of the client's pipe appearing";
    for (NautilusTestFile *file : files) {
        NautilusOperationHandle *handle = nullptr;
        file->emblems->clear ();
        EXPECT_EQ (update (file, &handle), NAUTILUS_OPERATION_COMPLETE) << pathOf (file);
        EXPECT_EQ (*file->emblems, std::vector<std::string>{"tindervale-synced"}) << pathOf (file);
    }
    release (files);
}

// The module's menu for `selection`, as the file manager gets it; the
// items go with it.
struct FileMenu {
    FileMenu (GObject *provider, GList *selection)
        : items (
              nautilus_menu_provider_get_file_items (NAUTILUS_MENU_PROVIDER (provider), selection))
    {
        if (g_list_length (items) == 1)
            g_object_get (items->data, "menu", &submenu, nullptr);
        entries = submenu ? nautilus_menu_get_items (submenu) : nullptr;
    }
    ~FileMenu ()
    {
        nautilus_menu_item_list_free (entries);
        g_clear_object (&submenu);
        g_list_free_full (items, g_object_unref);
    }
    FileMenu (const FileMenu &) = delete;
    FileMenu &operator= (const FileMenu &) = delete;
    // The submenu's first item, or null.
    NautilusMenuItem *first () const
    {
        return entries ? NAUTILUS_MENU_ITEM (entries->data) : nullptr;
    }

    GList *items = nullptr;
    NautilusMenu *submenu = nullptr;
    GList *entries = nullptr;
};

// The module's warnings while `run` runs.
std::vector<std::string> warningsDuring (const std::function<void ()> &run)
{
    static std::vector<std::string> *recorded = nullptr;
    std::vector<std::string> warnings;
    recorded = &warnings;
    const GLogFunc previous = g_log_set_default_handler (
        [] (const gchar *, GLogLevelFlags, const gchar *message, gpointer) {
            if (recorded)
                recorded->push_back (message);
        },
        nullptr);
    run ();
    g_log_set_default_handler (previous, nullptr);
    recorded = nullptr;
    return warnings;
}

TEST_F (ExtNautilusModule, AnItemTheExtensionRefusesIsLoggedNotReportedAsUnsent)
{
    std::vector<NautilusTestFile *> files = libraryFiles ("refused", 1);
    GList *selection = g_list_append (nullptr, info (files[0]));
    FileMenu menu (module ().provider, selection);
    ASSERT_NE (menu.first (), nullptr);
    // An item whose number the extension's menu never gave out: the
    // extension refuses it and sends nothing.
    NautilusMenuItem *item = menu.first ();
    g_object_set_data (G_OBJECT (item), "tindervale-offset", GUINT_TO_POINTER (99u));
    const int before = int (m_library->allRequests ().size ());
    const std::vector<std::string> warnings = warningsDuring ([item] {
        nautilus_menu_item_activate (item);
        runFor (500);
    });
    int unsent = 0;
    int refused = 0;
    for (const std::string &warning : warnings) {
        unsent += warning.find ("could not be sent") != std::string::npos;
        refused += warning.find ("refused menu item 99") != std::string::npos;
    }
    EXPECT_EQ (unsent, 0) << "the user was told the command could not be sent";
    EXPECT_EQ (refused, 1);
    EXPECT_EQ (int (m_library->allRequests ().size ()), before);
    g_list_free (selection);
    release (files);
}

// A menu object whose InvokeCommand gives `result`.
class StandInMenu : public shell::IContextMenu {
public:
    explicit StandInMenu (shell::HRESULT result) : m_result (result) {}
    shell::HRESULT QueryInterface (shell::REFIID, void **object) override
    {
        *object = nullptr;
        return shell::E_NOINTERFACE;
    }
    shell::ULONG AddRef () override { return ++m_references; }
    shell::ULONG Release () override
    {
        const shell::ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    shell::HRESULT QueryContextMenu (shell::HMENU, shell::UINT, shell::UINT, shell::UINT,
                                     shell::UINT) override
    {
        return shell::S_OK;
    }
    shell::HRESULT InvokeCommand (shell::CMINVOKECOMMANDINFO *) override { return m_result; }
    shell::HRESULT GetCommandString (shell::UINT_PTR, shell::UINT, shell::UINT *, shell::LPSTR,
                                     shell::UINT) override
    {
        return shell::S_OK;
    }

private:
    const shell::HRESULT m_result;
    shell::ULONG m_references = 1;
};

TEST_F (ExtNautilusModule, AnUnsentCommandIsToldToTheUserAndOnlyTheExtensionsRefusalsAreLogged)
{
    struct Row {
        const char *name;
        // The menu object's answer; none: the offer has no menu object.
        std::optional<shell::HRESULT> result;
        bool told;
        bool logged;
    };
    const Row rows[] = {
        {"sent", shell::S_OK, false, false},
        {"an item it does not know", shell::S_FALSE, false, true},
        {"a verb it refuses", shell::E_INVALIDARG, false, true},
        {"no thread to send it", shell::E_FAIL, true, false},
        {"no menu object", std::nullopt, true, false},
    };
    std::vector<NautilusTestFile *> files = libraryFiles ("unsent", 1);
    GList *selection = g_list_append (nullptr, info (files[0]));
    for (const Row &row : rows) {
        SCOPED_TRACE (row.name);
        FileMenu menu (module ().provider, selection);
        ASSERT_NE (menu.first (), nullptr);
        // The item's menu replaced by one that answers as the row says.
        NautilusMenuItem *item = menu.first ();
        auto offer = row.result ? std::make_shared<exthost::MenuOffer> (
                                      new StandInMenu (*row.result), "Tindervale",
                                      std::vector<exthost::MenuOffer::Item>{{"lock this file", 1}})
                                : std::make_shared<exthost::MenuOffer> ();
        g_object_set_data_full (
            G_OBJECT (item), "tindervale-offer", new std::shared_ptr<exthost::MenuOffer> (offer),
            [] (gpointer data) {
                delete static_cast<std::shared_ptr<exthost::MenuOffer> *> (data);
            });
        offer.reset ();
        const std::vector<std::string> warnings = warningsDuring ([item] {
            nautilus_menu_item_activate (item);
            runFor (300);
        });
        int told = 0;
        int logged = 0;
        for (const std::string &warning : warnings) {
            told += warning.find ("could not be sent") != std::string::npos;
            logged += warning.find ("refused menu item") != std::string::npos;
        }
        EXPECT_EQ (told, row.told ? 1 : 0) << "times the user was told it could not be sent";
        EXPECT_EQ (logged, row.logged ? 1 : 0) << "times a refusal was logged";
    }
    g_list_free (selection);
    release (files);
}

} // namespace
