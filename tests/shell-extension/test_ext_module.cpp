// The extension library as the file manager loads it: its three entry
// points and nothing else exported; each class id makes its object and an
// unknown one fails; the library is busy while a factory lives; and the
// user's switch, read anew at each question, makes every object decline,
// also when the settings file can be read but not written.
#include "ext-objects-fixture.h"
#include "nautilus/extension-host.h"
#include "platform/module.h"
#include "platform/shell-api.h"
#include "windows/common/applet-connection.h"
#include "windows/extensions/class-ids.h"

#include <platform/registry.h>
#include <platform/user.h>

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace shell;

namespace {

using GetClassObject = HRESULT (*) (REFCLSID, REFIID, void **);
using CanUnloadNow = HRESULT (*) ();

class ExtModule : public ::testing::Test {
protected:
    void SetUp () override
    {
        // The library's connections and switch live in folders of this
        // process only: ctest runs the cases side by side.
        char run[] = "/tmp/tv-ext-mod-XXXXXX";
        m_private = mkdtemp (run);
        setenv ("XDG_RUNTIME_DIR", m_private.c_str (), 1);
        setenv ("XDG_CONFIG_HOME", (m_private + "/config").c_str (), 1);
        m_library = dlopen (TV_EXT_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (m_library, nullptr) << dlerror ();
        m_getClass = reinterpret_cast<GetClassObject> (dlsym (m_library, "DllGetClassObject"));
        m_canUnload = reinterpret_cast<CanUnloadNow> (dlsym (m_library, "DllCanUnloadNow"));
        ASSERT_NE (m_getClass, nullptr);
        ASSERT_NE (m_canUnload, nullptr);
    }

    void TearDown () override
    {
        if (m_library)
            dlclose (m_library);
    }

    std::string m_private;
    void *m_library = nullptr;
    GetClassObject m_getClass = nullptr;
    CanUnloadNow m_canUnload = nullptr;
};

TEST_F (ExtModule, ExportsOnlyTheEntryPoints)
{
    EXPECT_NE (dlsym (m_library, "DllMain"), nullptr);
    // The code behind them stays private to the library.
    EXPECT_EQ (dlsym (m_library, "lumv_ext_log"), nullptr);
    EXPECT_EQ (
        dlsym (
            m_library,
            "_ZN7lumivar14normalizedPathERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE"),
        nullptr);
}

TEST_F (ExtModule, EachClassIdMakesItsKindAndNoOtherIdDoes)
{
    // Kinds by the last byte of the id: 05 to 08 are 8, 7, 5, 6.
    const int kinds[lumivar::kClassCount] = {0, 1, 2, 3, 4, 8, 7, 5, 6, 9};
    for (int row = 0; row < lumivar::kClassCount; ++row) {
        void *factory = nullptr;
        ASSERT_EQ (m_getClass (lumivar::classIdOfRow (row), lumivar::IID_IClassFactory, &factory),
                   S_OK);
        EXPECT_EQ (m_canUnload (), S_FALSE);
        auto *classFactory = static_cast<IClassFactory *> (factory);
        void *object = nullptr;
        ASSERT_EQ (classFactory->CreateInstance (nullptr, lumivar::IID_IShellIconOverlayIdentifier,
                                                 &object),
                   S_OK);
        auto *overlay = static_cast<IShellIconOverlayIdentifier *> (object);
        int priority = 0;
        overlay->GetPriority (&priority);
        EXPECT_EQ (priority, 10 - kinds[row]) << "row " << row;
        // The object's identity is its init interface; no menu messages.
        void *unknown = nullptr;
        void *init = nullptr;
        void *menu3 = &init;
        EXPECT_EQ (overlay->QueryInterface (lumivar::IID_IUnknown, &unknown), S_OK);
        EXPECT_EQ (overlay->QueryInterface (lumivar::IID_IShellExtInit, &init), S_OK);
        EXPECT_EQ (unknown, init);
        EXPECT_EQ (overlay->QueryInterface (lumivar::IID_IContextMenu3, &menu3), E_NOINTERFACE);
        EXPECT_EQ (menu3, nullptr);
        static_cast<IUnknown *> (unknown)->Release ();
        static_cast<IUnknown *> (init)->Release ();
        overlay->Release ();
        void *refused = &init;
        EXPECT_EQ (classFactory->CreateInstance (nullptr, lumivar::IID_IContextMenu2, &refused),
                   E_NOINTERFACE);
        EXPECT_EQ (classFactory->CreateInstance (classFactory, lumivar::IID_IUnknown, &refused),
                   CLASS_E_NOAGGREGATION);
        EXPECT_EQ (classFactory->LockServer (1), E_NOTIMPL);
        classFactory->Release ();
        EXPECT_EQ (m_canUnload (), S_OK);
    }

    CLSID unknown = lumivar::classIdOfRow (0x0A);
    void *object = &unknown;
    EXPECT_EQ (m_getClass (unknown, lumivar::IID_IClassFactory, &object),
               CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ (object, nullptr);
    unknown = lumivar::classIdOfRow (0);
    unknown.data1 ^= 1;
    EXPECT_EQ (m_getClass (unknown, lumivar::IID_IClassFactory, &object),
               CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ (m_getClass (lumivar::classIdOfRow (1), lumivar::IID_IClassFactory, nullptr),
               E_POINTER);
    // A factory asked for an interface it lacks is not left alive.
    EXPECT_EQ (m_getClass (lumivar::classIdOfRow (1), lumivar::IID_IShellExtInit, &object),
               E_NOINTERFACE);
    EXPECT_EQ (m_canUnload (), S_OK);
}

// Whether the library, through the host's harness, marks `path` and
// offers a menu on it.
struct Answers {
    std::string emblem;
    size_t menuItems = 0;
};

Answers ask (exthost::ExtensionHost &host, const std::string &path)
{
    return {host.emblemFor (path, false), host.menuFor ({path}, "").items.size ()};
}

TEST_F (ExtModule, EachStateGetsTheEmblemOfItsName)
{
    exttest::ExtLibrary library (lumivar::getLocalPipeName (platform::kExtensionPipePrefix));
    exthost::ExtensionHost host;
    std::string error;
    ASSERT_TRUE (host.load (TV_EXT_LIBRARY, &error)) << error;
    const char *words[] = {"syncing", "error",        "synced",   "partial_synced",
                           "locked",  "locked_by_me", "readonly", "cloud"};
    for (const char *word : words) {
        std::string emblem = std::string ("tindervale-") + word;
        for (char &c : emblem)
            c = c == '_' ? '-' : c;
        library.setState (std::string ("/") + word, word);
        EXPECT_EQ (host.emblemFor (library.path (std::string ("/") + word), false), emblem);
    }
    library.setState ("", "paused");
    EXPECT_EQ (host.emblemFor (library.root (), true), "tindervale-paused");
}

TEST_F (ExtModule, TheSwitchOffMakesEveryObjectDecline)
{
    exttest::ExtLibrary library (lumivar::getLocalPipeName (platform::kExtensionPipePrefix));
    library.setState ("/a.txt", "synced");
    exthost::ExtensionHost host;
    std::string error;
    ASSERT_TRUE (host.load (TV_EXT_LIBRARY, &error)) << error;
    const std::string file = library.path ("/a.txt");
    Answers on = ask (host, file);
    EXPECT_EQ (on.emblem, "tindervale-synced");
    EXPECT_EQ (on.menuItems, 4u);

    const std::string key = "Software\\Tindervale";
    // Any data, even an empty text, switches it off.
    ASSERT_EQ (platform::reg_set_value (platform::RegRoot::CurrentUser, key, "ShellExtDisabled",
                                        platform::RegValue::string ("")),
               0);
    Answers off = ask (host, file);
    EXPECT_EQ (off.emblem, "");
    EXPECT_EQ (off.menuItems, 0u);

    // A settings file that can be read but not written: still off. (A
    // read-only mount of this process's own; root ignores mode bits.)
    const pid_t child = fork ();
    if (child == 0) {
        const std::string config = m_private + "/config";
        bool readOnly = false;
        if (unshare (CLONE_NEWNS) == 0 &&
            mount (nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
            mount (config.c_str (), config.c_str (), nullptr, MS_BIND, nullptr) == 0 &&
            mount (nullptr, config.c_str (), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) ==
                0)
            readOnly = true;
        else if (geteuid () != 0)
            readOnly = chmod ((config + "/tindervale").c_str (), 0500) == 0;
        if (!readOnly)
            _exit (3);
        if (access ((config + "/tindervale/registry.ini").c_str (), W_OK) == 0)
            _exit (4);
        _exit (ask (host, file).emblem.empty () ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    if (WEXITSTATUS (status) == 3)
        GTEST_SKIP () << "no read-only settings folder could be made here";
    EXPECT_EQ (WEXITSTATUS (status), 0);

    // Deleting the value switches it on again without reloading anything.
    ASSERT_EQ (platform::reg_delete_value (platform::RegRoot::CurrentUser, key, "ShellExtDisabled"),
               0);
    on = ask (host, file);
    EXPECT_EQ (on.emblem, "tindervale-synced");
    EXPECT_EQ (on.menuItems, 4u);
}

} // namespace

namespace {

// The menu's item `label` for `path`, invoked; false when there is none.
bool invokeItem (exthost::ExtensionHost &host, const std::string &path, const std::string &label)
{
    exthost::MenuOffer offer = host.menuFor ({path}, "");
    for (const exthost::MenuOffer::Item &item : offer.items)
        if (item.label == label)
            return offer.invoke (item.offset) == shell::S_OK;
    return false;
}

} // namespace

TEST_F (ExtModule, ASendingThreadKeepsTheLibraryBusyAndOutlivesUnloadAndExit)
{
    exttest::ExtLibrary library (lumivar::getLocalPipeName (platform::kExtensionPipePrefix));
    library.setState ("/a.txt", "synced");
    library.setDelay ("lock-file", 700);
    {
        exthost::ExtensionHost host;
        std::string error;
        ASSERT_TRUE (host.load (TV_EXT_LIBRARY, &error)) << error;
        ASSERT_TRUE (invokeItem (host, library.path ("/a.txt"), "lock this file"));
    }
    // The command is on its way: the library is busy until its thread is
    // done and gone.
    EXPECT_EQ (m_canUnload (), S_FALSE);
    for (int i = 0; i < 300 && m_canUnload () != S_OK; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (m_canUnload (), S_OK);
    EXPECT_EQ (library.requests ("lock-file"), 1);

    // A host that lets the library go, and a process that ends, while a
    // command is still being sent: the thread finishes its work unharmed.
    const pid_t child = fork ();
    ASSERT_GE (child, 0);
    if (child == 0) {
        exthost::ExtensionHost host;
        std::string error;
        if (!host.load (TV_EXT_LIBRARY, &error) ||
            !invokeItem (host, library.path ("/a.txt"), "lock this file"))
            _exit (3);
        for (int i = 0; i < 8; ++i) {
            void *handle = dlopen (TV_EXT_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
            if (!handle)
                break;
            dlclose (handle);
            dlclose (handle);
        }
        // The answer comes while the library would be gone.
        std::this_thread::sleep_for (std::chrono::milliseconds (1200));
        exit (0);
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
        << (WIFSIGNALED (status) ? "ended by signal " + std::to_string (WTERMSIG (status))
                                 : "exit status " + std::to_string (WEXITSTATUS (status)));
    EXPECT_EQ (library.requests ("lock-file"), 2);
}
