// The extension's objects over a stand-in client (ext-objects-fixture.h),
// with the caches and connections of each test: which overlay claims which
// state, the library and drive-root tests, the caches' lifetimes and size
// rule, a stalled client, the context menu's items in four languages and
// the command a chosen item sends (to the drive's pipe for a library of the
// drive), menus freed with their objects, a host that wants its default
// entry only or refuses the entries, and the help text cut to its buffer.
#include "ext-objects-fixture.h"
#include "platform/shell-api.h"
#include "windows/common/applet-connection.h"
#include "windows/common/ext-utils.h"
#include "windows/extensions/class-factory.h"
#include "windows/extensions/menu-translations.h"
#include "windows/extensions/status-caches.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

using exttest::ExtLibrary;
using exttest::kLibraryId;
using namespace lumivar;
using namespace shell;

namespace {

std::atomic<uint64_t> g_now{1'000'000};
uint64_t fakeNow ()
{
    return g_now.load ();
}

std::u16string wide (const std::string &text)
{
    return utf8ToWide (text).value ();
}

// A pipe of this process, and the drive's pipe where nobody listens.
struct Pipes {
    const std::string client = "\\\\.\\pipe\\ext_obj_" + std::to_string (getpid ());
    AppletConnection clientConnection{client, fakeNow};
    AppletConnection driveConnection{"\\\\.\\pipe\\ext_obj_drive_" + std::to_string (getpid ()),
                                     fakeNow};
    CommandTargets targets () { return {&clientConnection, &driveConnection}; }
};

class ExtObjects : public ::testing::Test {
protected:
    void SetUp () override
    {
        // The switch is read from this test's own settings.
        const std::string config =
            std::string (getenv ("HOME")) + "/config-" + std::to_string (getpid ());
        setenv ("XDG_CONFIG_HOME", config.c_str (), 1);
    }

    // An object of `kind` over this test's caches and connections.
    ShellExt *make (int kind)
    {
        ShellExt *ext = new ShellExt (kind, ShellExtServices{&m_caches, m_pipes.targets ()});
        ext->AddRef ();
        return ext;
    }

    // The kinds of the nine overlay objects that claim `path`.
    std::vector<int> claimedBy (const std::string &path, bool folder)
    {
        std::vector<int> kinds;
        for (int kind = 1; kind <= 9; ++kind) {
            ShellExt *ext = make (kind);
            if (ext->IsMemberOf (wide (path).c_str (), folder ? FILE_ATTRIBUTE_DIRECTORY : 0) ==
                S_OK)
                kinds.push_back (kind);
            ext->Release ();
        }
        return kinds;
    }

    // The submenu's texts after QueryContextMenu on `path`, and its result.
    std::vector<std::string> menuOf (const std::string &path, HRESULT *result = nullptr,
                                     ShellExt **kept = nullptr)
    {
        ShellExt *ext = make (ShellExt::kContextMenuKind);
        ITEMIDLIST folder{wide (path)};
        EXPECT_EQ (ext->Initialize (&folder, nullptr, nullptr), S_OK);
        HMENU menu = CreateMenu ();
        const HRESULT hr = ext->QueryContextMenu (menu, 0, 100, 200, CMF_NORMAL);
        if (result)
            *result = hr;
        std::vector<std::string> texts;
        MenuItemView popup;
        if (GetMenuItemView (menu, 1, &popup) && popup.popup) {
            EXPECT_EQ (popup.text, u"Tindervale");
            for (int i = 0; i < GetMenuItemCount (popup.popup); ++i) {
                MenuItemView item;
                GetMenuItemView (popup.popup, UINT (i), &item);
                // Items are numbered from the first command id + 1, in order.
                EXPECT_EQ (item.id, 100u + UINT (i) + 1);
                texts.push_back (wideToUtf8 (item.text));
            }
        }
        DestroyMenu (menu);
        if (kept)
            *kept = ext;
        else
            ext->Release ();
        return texts;
    }

    Pipes m_pipes;
    ExtLibrary m_library{m_pipes.client};
    StatusCaches m_caches{m_pipes.targets (), fakeNow};
};

TEST_F (ExtObjects, EachStateIsClaimedByItsOwnOverlayOnly)
{
    struct Case {
        const char *inLibrary;
        const char *word;
        bool folder;
        std::vector<int> kinds;
    };
    const Case cases[] = {
        {"/a.txt", "synced", false, {3}},
        {"/a.txt", "syncing", false, {1}},
        {"/a.txt", "error", false, {2}},
        {"/a.txt", "partial_synced", false, {4}},
        {"/a.txt", "locked", false, {5}},
        {"/a.txt", "locked_by_me", false, {6}},
        // Read-only shows its own mark and not the paused one.
        {"/a.txt", "readonly", false, {7}},
        {"/a.txt", "cloud", false, {8}},
        // Paused is marked on the library's own folder only.
        {"/a.txt", "paused", false, {}},
        {"", "paused", true, {9}},
        {"/sub", "Synced", true, {}},
        {"/sub", "", true, {}},
    };
    for (const Case &c : cases) {
        m_library.setState (c.inLibrary, c.word);
        g_now += StatusCaches::kStatusTtlMs + 1;
        EXPECT_EQ (claimedBy (m_library.path (c.inLibrary), c.folder), c.kinds)
            << c.inLibrary << " " << c.word;
    }
    // Outside every library, and a neighbour whose name only starts like it.
    EXPECT_EQ (claimedBy ("/tmp", true), std::vector<int> ());
    EXPECT_EQ (claimedBy (m_library.root () + "2/a.txt", false), std::vector<int> ());
}

TEST_F (ExtObjects, TheLibraryFolderIsAskedWithAnEmptyPath)
{
    m_library.setState ("", "synced");
    EXPECT_EQ (claimedBy (m_library.root (), true), std::vector<int> ({3}));
    const std::vector<std::string> requests = m_library.allRequests ();
    EXPECT_EQ (requests.back (), std::string ("get-file-status\t") + kLibraryId + "\t\ttrue");
}

TEST_F (ExtObjects, CachesKeepAnswersForTheirLifetime)
{
    m_library.setState ("/a.txt", "synced");
    const std::string path = m_library.path ("/a.txt");
    const auto ask = [&] { return m_caches.getFileStatus (path, kLibraryId, "/a.txt", false); };
    std::vector<RepoInfo> repos;

    ASSERT_TRUE (m_caches.getReposList (&repos));
    ASSERT_EQ (ask (), Synced);
    const uint64_t t = g_now;
    m_library.setState ("/a.txt", "syncing");
    g_now = t + StatusCaches::kStatusTtlMs;
    EXPECT_EQ (ask (), Synced);
    g_now = t + StatusCaches::kStatusTtlMs + 1;
    EXPECT_EQ (ask (), Syncing);
    EXPECT_EQ (m_library.requests ("get-file-status"), 2);

    g_now = t + StatusCaches::kListTtlMs - 1;
    ASSERT_TRUE (m_caches.getReposList (&repos));
    EXPECT_EQ (m_library.requests ("list-repos"), 1);
    g_now = t + StatusCaches::kListTtlMs;
    ASSERT_TRUE (m_caches.getReposList (&repos));
    EXPECT_EQ (m_library.requests ("list-repos"), 2);
}

TEST_F (ExtObjects, AFullStatusCacheIsDroppedWholeAtTheNextMiss)
{
    for (size_t i = 0; i <= StatusCaches::kMaxStatusEntries; ++i)
        m_caches.getFileStatus (m_library.path ("/f" + std::to_string (i)), kLibraryId,
                                "/f" + std::to_string (i), false);
    ASSERT_EQ (m_caches.statusEntryCount (), StatusCaches::kMaxStatusEntries + 1);
    m_caches.getFileStatus (m_library.path ("/new"), kLibraryId, "/new", false);
    EXPECT_EQ (m_caches.statusEntryCount (), 1u);
}

// "Not marked" and "could not ask" differ: a host that keeps answers must
// not keep the second, so every overlay answers E_PENDING for it, and
// nothing is cached.
TEST_F (ExtObjects, AnOverlayThatCouldNotAskAnswersPendingNotNo)
{
    m_library.setState ("/a.txt", "synced");
    const std::string path = m_library.path ("/a.txt");
    const auto answers = [this] (const std::string &asked) {
        std::vector<HRESULT> results;
        for (int kind = 1; kind <= 9; ++kind) {
            ShellExt *ext = make (kind);
            results.push_back (ext->IsMemberOf (wide (asked).c_str (), 0));
            ext->Release ();
        }
        return results;
    };
    const std::vector<HRESULT> pending (9, E_PENDING);

    // No library list: the client is not running.
    m_library.stopClient ();
    EXPECT_EQ (answers (path), pending) << "no list";
    // The list is had, but the state question fails.
    m_library.startClient ();
    g_now += AppletConnection::kRetryHoldOffMs;
    ASSERT_TRUE (m_caches.findRepoForPath (path));
    m_library.stopClient ();
    EXPECT_EQ (answers (path), pending) << "no state";
    EXPECT_EQ (m_caches.statusEntryCount (), 0u);
    // Outside every library of the list held, nothing needs asking.
    EXPECT_EQ (answers ("/tmp/elsewhere"), std::vector<HRESULT> (9, S_FALSE));

    // The client is back: the next question gets the state.
    m_library.startClient ();
    g_now += AppletConnection::kRetryHoldOffMs;
    EXPECT_EQ (claimedBy (path, false), std::vector<int>{Synced});
}

TEST_F (ExtObjects, AStalledClientHoldsOnlyTheQuestionThatWaitsForIt)
{
    m_library.setState ("/a.txt", "synced");
    m_library.setState ("/sub", "syncing");
    ASSERT_TRUE (m_caches.findRepoForPath (m_library.path ("/a.txt")));
    ASSERT_EQ (m_caches.getFileStatus (m_library.path ("/a.txt"), kLibraryId, "/a.txt", false),
               Synced);
    m_library.setDelay ("/sub", 800);
    std::atomic<bool> slowDone{false};
    std::thread slow ([&] {
        m_caches.getFileStatus (m_library.path ("/sub"), kLibraryId, "/sub", true);
        slowDone = true;
    });
    while (m_library.requests ("get-file-status") < 2)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    const auto start = std::chrono::steady_clock::now ();
    EXPECT_EQ (m_caches.getFileStatus (m_library.path ("/a.txt"), kLibraryId, "/a.txt", false),
               Synced);
    EXPECT_TRUE (m_caches.findRepoForPath (m_library.path ("/a.txt")));
    EXPECT_LT (std::chrono::steady_clock::now () - start, std::chrono::milliseconds (300));
    EXPECT_FALSE (slowDone.load ());
    slow.join ();
}

TEST_F (ExtObjects, AStalledClientCostsTheNineOverlaysOneWaitThenHoldsOff)
{
    // The list comes later than the step's limit: the first overlay's
    // question waits once (not once for the drive root and again for the
    // library), and the time-out holds the others off like a failed
    // connection would.
    m_library.setState ("/a.txt", "synced");
    m_library.setListDelay (1500);
    const auto start = std::chrono::steady_clock::now ();
    EXPECT_TRUE (claimedBy (m_library.path ("/a.txt"), false).empty ());
    const auto spent = std::chrono::steady_clock::now () - start;
    EXPECT_GE (spent, std::chrono::milliseconds (900));
    EXPECT_LT (spent, std::chrono::milliseconds (1800));
    EXPECT_EQ (m_library.requests ("list-repos"), 1);

    // After the hold-off the client is asked again (the late answer may
    // still hold the stand-in client for a moment).
    m_library.setListDelay (0);
    std::vector<int> claimed;
    for (int i = 0; i < 5 && claimed.empty (); ++i) {
        g_now += AppletConnection::kRetryHoldOffMs;
        claimed = claimedBy (m_library.path ("/a.txt"), false);
    }
    EXPECT_EQ (claimed, std::vector<int>{Synced});
}

TEST_F (ExtObjects, DriveRootCountsWholeComponentsBelowIt)
{
    const std::string drivePipe = "\\\\.\\pipe\\ext_obj_drive_" + std::to_string (getpid ());
    exttest::FakeClient drive (drivePipe, [] (const std::string &request) {
        return exttest::FakeClient::frame (
            request == "list-repos" ? "internal-link-unsupported\n/mnt/Drive\n/mnt/Drive/L\n" : "");
    });
    EXPECT_FALSE (m_caches.isUnderDriveRoot ("/mnt/Drive"));
    EXPECT_TRUE (m_caches.isUnderDriveRoot ("/mnt/Drive/a"));
    // A place on this file system: letter case counts.
    EXPECT_FALSE (m_caches.isUnderDriveRoot ("/MNT/drive/a"));
    EXPECT_FALSE (m_caches.isUnderDriveRoot ("/mnt/Drive2/a"));
}

TEST_F (ExtObjects, MenuItemsFollowTheItemAndTheLibrary)
{
    setenv ("LANG", "C", 1);
    resetMenuTranslations ();
    HRESULT result = 0;
    EXPECT_EQ (menuOf (m_library.path ("/sub"), &result),
               std::vector<std::string> ({"get share link", "get internal link", "share to a user",
                                          "share to a group", "get upload link"}));
    EXPECT_EQ (result, 8);

    struct Case {
        const char *word;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"synced", {"get share link", "get internal link", "lock this file", "view file history"}},
        {"locked_by_me",
         {"get share link", "get internal link", "unlock this file", "view file history"}},
        {"locked", {"get share link", "get internal link", "locked by ...", "view file history"}},
        {"readonly", {"get share link", "get internal link", "view file history"}},
    };
    for (const Case &c : cases) {
        m_library.setState ("/a.txt", c.word);
        g_now += StatusCaches::kStatusTtlMs + 1;
        EXPECT_EQ (menuOf (m_library.path ("/a.txt")), c.items) << c.word;
    }
    // A path that cannot be examined is a file, not a folder.
    EXPECT_EQ (menuOf (m_library.path ("/gone")),
               std::vector<std::string> (
                   {"get share link", "get internal link", "lock this file", "view file history"}));
    // The library's own folder and paths outside every library: nothing.
    EXPECT_TRUE (menuOf (m_library.root (), &result).empty ());
    EXPECT_EQ (result, 0);
    EXPECT_TRUE (menuOf ("/tmp/elsewhere").empty ());
}

TEST_F (ExtObjects, MenuTextsInFourLanguages)
{
    m_library.setState ("/a.txt", "synced");
    struct Case {
        const char *lang;
        std::vector<std::string> items;
    };
    const Case cases[] = {
        {"de_DE.UTF-8",
         {"Download-Link erstellen", "Internen Link erstellen", "Datei sperren",
          "Vorg\xc3\xa4ngerversionen"}},
        {"fr_FR.UTF-8",
         {"Cr\xc3\xa9"
          "er lien de t\xc3\xa9l\xc3\xa9"
          "chargement",
          "Cr\xc3\xa9"
          "er lien interne",
          "Verrouiller le fichier",
          "Versions pr\xc3\xa9"
          "c\xc3\xa9"
          "dentes"}},
        {"zh_CN.UTF-8",
         {"\xe8\x8e\xb7\xe5\x8f\x96\xe5\x85\xb1\xe4\xba\xab\xe9\x93\xbe\xe6\x8e\xa5",
          "\xe8\x8e\xb7\xe5\x8f\x96\xe5\x86\x85\xe9\x83\xa8\xe9\x93\xbe\xe6\x8e\xa5",
          "\xe9\x94\x81\xe5\xae\x9a\xe8\xaf\xa5\xe6\x96\x87\xe4\xbb\xb6",
          "\xe6\x9f\xa5\xe7\x9c\x8b\xe6\x96\x87\xe4\xbb\xb6\xe5\x8e\x86\xe5\x8f\xb2"}},
        {"es_ES.UTF-8",
         {"get share link", "get internal link", "lock this file", "view file history"}},
    };
    unsetenv ("LC_ALL");
    unsetenv ("LC_MESSAGES");
    for (const Case &c : cases) {
        setenv ("LANG", c.lang, 1);
        resetMenuTranslations ();
        EXPECT_EQ (menuOf (m_library.path ("/a.txt")), c.items) << c.lang;
    }
    EXPECT_EQ (menuTranslationsFor ("de").at ("locked by ..."), "Gesperrt durch \xe2\x80\xa6");
    EXPECT_EQ (menuTranslationsFor ("fr").at ("locked by ..."), "Verrouill\xc3\xa9 par ...");
}

namespace {

// A host window that keeps what it was asked to show.
struct ShownMessages : HostWindow {
    std::mutex mutex;
    std::vector<std::string> texts;
    ShownMessages ()
    {
        show = [] (HostWindow *window, const std::string &caption, const std::string &text) {
            auto *self = static_cast<ShownMessages *> (window);
            std::lock_guard<std::mutex> lock (self->mutex);
            self->texts.push_back (caption + ": " + text);
        };
    }
    size_t count ()
    {
        std::lock_guard<std::mutex> lock (mutex);
        return texts.size ();
    }
};

} // namespace

TEST_F (ExtObjects, ACommandThatCannotBeSentIsShownInTheHostsWindow)
{
    setenv ("LANG", "C", 1);
    resetMenuTranslations ();
    m_library.setState ("/a.txt", "synced");
    // The menu comes from the caches; the commands go to a client that is
    // not running.
    AppletConnection absent ("\\\\.\\pipe\\ext_obj_absent_" + std::to_string (getpid ()), fakeNow);
    ShownMessages window;
    for (const DWORD mask : {DWORD (0), CMIC_MASK_FLAG_NO_UI}) {
        ShellExt *ext = new ShellExt (ShellExt::kContextMenuKind,
                                      ShellExtServices{&m_caches, {&absent, &absent}});
        ext->AddRef ();
        ITEMIDLIST folder{wide (m_library.path ("/a.txt"))};
        ASSERT_EQ (ext->Initialize (&folder, nullptr, nullptr), S_OK);
        HMENU menu = CreateMenu ();
        ASSERT_GT (ext->QueryContextMenu (menu, 0, 100, 200, CMF_NORMAL) & 0xFFFF, 3);
        CMINVOKECOMMANDINFO info{};
        info.fMask = mask;
        info.hwnd = &window;
        info.lpVerb = reinterpret_cast<const char *> (uintptr_t (3));
        EXPECT_EQ (ext->InvokeCommand (&info), S_OK);
        ext->Release ();
        DestroyMenu (menu);
        // Sent on its own thread: its outcome comes a moment later.
        for (int i = 0; i < 300 && window.count () == 0; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        g_now += AppletConnection::kRetryHoldOffMs;
    }
    // Once: the host that asked for no user interface is not shown it.
    ASSERT_EQ (window.count (), 1u);
    EXPECT_EQ (window.texts[0],
               "Tindervale: The command could not be sent to Tindervale. Make sure the "
               "Tindervale client is running, then try again.");
}

TEST_F (ExtObjects, AChosenItemSendsItsCommandWithTheFullPath)
{
    setenv ("LANG", "C", 1);
    resetMenuTranslations ();
    m_library.setState ("/a.txt", "synced");
    ShellExt *ext = nullptr;
    const std::vector<std::string> items = menuOf (m_library.path ("/a.txt"), nullptr, &ext);
    ASSERT_EQ (items.size (), 4u);

    CMINVOKECOMMANDINFO info{};
    info.lpVerb = reinterpret_cast<const char *> (uintptr_t (0));
    EXPECT_EQ (ext->InvokeCommand (&info), S_OK);
    info.lpVerb = reinterpret_cast<const char *> (uintptr_t (5));
    EXPECT_EQ (ext->InvokeCommand (&info), S_FALSE);
    info.lpVerb = "lock";
    EXPECT_EQ (ext->InvokeCommand (&info), E_INVALIDARG);
    info.lpVerb = reinterpret_cast<const char *> (uintptr_t (3));
    EXPECT_EQ (ext->InvokeCommand (&info), S_OK);
    ext->Release ();
    const std::string expected = "lock-file\t" + m_library.path ("/a.txt");
    for (int i = 0; i < 500 && m_library.requests ("lock-file") == 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_EQ (m_library.allRequests ().back (), expected);
    EXPECT_EQ (m_library.requests ("lock-file") + m_library.requests ("get-share-link") +
                   m_library.requests ("get-internal-link") + m_library.requests ("show-history"),
               1);
}

TEST_F (ExtObjects, SeveralSelectedItemsOrNoneGiveNoMenu)
{
    struct Selection : IDataObject {
        std::vector<std::u16string> paths;
        HRESULT QueryInterface (REFIID, void **) override { return E_NOINTERFACE; }
        ULONG AddRef () override { return 1; }
        ULONG Release () override { return 1; }
        UINT ItemCount () override { return UINT (paths.size ()); }
        UINT ItemPath (UINT i, LPWSTR buffer, UINT size) override
        {
            if (!buffer)
                return UINT (paths[i].size () + 1);
            if (size <= paths[i].size ())
                return 0;
            paths[i].copy (buffer, paths[i].size ());
            buffer[paths[i].size ()] = 0;
            return UINT (paths[i].size ());
        }
    } selection;
    ShellExt *ext = make (ShellExt::kContextMenuKind);
    EXPECT_EQ (ext->Initialize (nullptr, &selection, nullptr), E_INVALIDARG);
    selection.paths = {wide (m_library.path ("/a.txt")), wide (m_library.path ("/sub"))};
    EXPECT_EQ (ext->Initialize (nullptr, &selection, nullptr), S_FALSE);
    EXPECT_EQ (ext->selectedPath (), "");
    selection.paths.pop_back ();
    selection.paths[0] += u"/";
    EXPECT_EQ (ext->Initialize (nullptr, &selection, nullptr), S_OK);
    EXPECT_EQ (ext->selectedPath (), m_library.path ("/a.txt"));
    ext->Release ();
}

TEST_F (ExtObjects, MenusAreFreedWithTheirObjects)
{
    const int before = LiveMenuCount ();
    // Overlay objects and menus never shown.
    for (int kind = 0; kind <= 9; ++kind)
        make (kind)->Release ();
    EXPECT_EQ (LiveMenuCount (), before);
    // A shown submenu belongs to the host's menu, which frees it.
    m_library.setState ("/a.txt", "synced");
    ShellExt *ext = nullptr;
    EXPECT_FALSE (menuOf (m_library.path ("/a.txt"), nullptr, &ext).empty ());
    ext->Release ();
    EXPECT_EQ (LiveMenuCount (), before);
}

TEST_F (ExtObjects, OverlayInfoAndPriorities)
{
    ShellExt *ext = make (8);
    char16_t file[4096];
    int index = -1;
    DWORD flags = 0;
    ASSERT_EQ (ext->GetOverlayInfo (file, 4096, &index, &flags), S_OK);
    EXPECT_EQ (index, 7);
    EXPECT_EQ (flags, ISIOI_ICONFILE | ISIOI_ICONINDEX);
    EXPECT_EQ (wideToUtf8 (file), getThisDllPath ());
    // A buffer too small gets nothing written.
    file[0] = u'x';
    EXPECT_EQ (ext->GetOverlayInfo (file, 2, &index, &flags), S_FALSE);
    EXPECT_EQ (file[0], u'x');
    int priority = 0;
    ext->GetPriority (&priority);
    EXPECT_EQ (priority, 2);
    ext->Release ();
}

} // namespace

TEST_F (ExtObjects, DefaultOnlyMenusGetNothingAndARefusedInsertionUsesOneId)
{
    m_library.setState ("/a.txt", "synced");
    const int before = LiveMenuCount ();
    ITEMIDLIST file{wide (m_library.path ("/a.txt"))};
    // The host asks for its default entry only: nothing is added.
    ShellExt *ext = make (ShellExt::kContextMenuKind);
    ASSERT_EQ (ext->Initialize (&file, nullptr, nullptr), S_OK);
    HMENU menu = CreateMenu ();
    EXPECT_EQ (ext->QueryContextMenu (menu, 0, 100, 200, CMF_DEFAULTONLY), MAKE_HRESULT_IDS (0));
    EXPECT_EQ (GetMenuItemCount (menu), 0);
    ext->Release ();
    DestroyMenu (menu);
    // A host menu that takes no entry: one id used, the submenu stays the
    // object's and goes with it.
    ext = make (ShellExt::kContextMenuKind);
    ASSERT_EQ (ext->Initialize (&file, nullptr, nullptr), S_OK);
    EXPECT_EQ (ext->QueryContextMenu (nullptr, 0, 100, 200, CMF_NORMAL), MAKE_HRESULT_IDS (1));
    ext->Release ();
    EXPECT_EQ (LiveMenuCount (), before);
}

TEST_F (ExtObjects, TheHelpTextIsCutToTheBuffer)
{
    // GetCommandString's request types: help text in UTF-16 or in bytes.
    constexpr UINT kHelpTextW = 0x0005;
    constexpr UINT kHelpTextA = 0x0001;
    const std::u16string full = u"This is Tindervale help string.";
    struct Case {
        UINT type;
        UINT size;
        std::u16string text;
    };
    const Case cases[] = {
        {kHelpTextW, 64, full},   {kHelpTextW, UINT (full.size () + 1), full},
        {kHelpTextW, 5, u"This"}, {kHelpTextW, 1, u""},
        {kHelpTextA, 64, full},   {kHelpTextA, 5, u"This"},
        {kHelpTextA, 1, u""},
    };
    ShellExt *ext = make (ShellExt::kContextMenuKind);
    for (const Case &c : cases) {
        // The buffer's bytes past `size` characters stay as they were.
        char16_t wideBuffer[80];
        char narrowBuffer[80];
        std::fill (std::begin (wideBuffer), std::end (wideBuffer), u'#');
        std::fill (std::begin (narrowBuffer), std::end (narrowBuffer), '#');
        const bool isWide = c.type == kHelpTextW;
        LPSTR buffer = isWide ? reinterpret_cast<LPSTR> (wideBuffer) : narrowBuffer;
        EXPECT_EQ (ext->GetCommandString (1, c.type, nullptr, buffer, c.size), S_OK);
        std::u16string got;
        for (UINT i = 0; i < c.size; ++i) {
            const char16_t ch = isWide ? wideBuffer[i] : char16_t (narrowBuffer[i]);
            if (ch == 0)
                break;
            got += ch;
        }
        EXPECT_EQ (got, c.text) << "type " << c.type << ", size " << c.size;
        EXPECT_EQ (isWide ? wideBuffer[c.size] : char16_t (narrowBuffer[c.size]), u'#')
            << "type " << c.type << ", size " << c.size;
    }
    // No buffer, or one of no size: nothing written.
    EXPECT_EQ (ext->GetCommandString (1, kHelpTextW, nullptr, nullptr, 10), S_OK);
    char untouched = '#';
    EXPECT_EQ (ext->GetCommandString (1, kHelpTextA, nullptr, &untouched, 0), S_OK);
    EXPECT_EQ (untouched, '#');
    ext->Release ();
}

TEST_F (ExtObjects, ADriveLibrarysCommandGoesToTheDrivesPipeWithTheFullPath)
{
    setenv ("LANG", "C", 1);
    resetMenuTranslations ();
    char pattern[] = "/tmp/tv-ext-drive-XXXXXX";
    const std::string driveLibrary = mkdtemp (pattern);
    mkdir ((driveLibrary + "/docs").c_str (), 0700);
    const std::string drivePipe = "\\\\.\\pipe\\ext_obj_drive_" + std::to_string (getpid ());
    exttest::FakeClient drive (drivePipe, [&driveLibrary] (const std::string &request) {
        return exttest::FakeClient::frame (request == "list-repos"
                                               ? "internal-link-unsupported\n/mnt/Drive\n" +
                                                     driveLibrary + "\n"
                                               : "");
    });
    ShellExt *ext = nullptr;
    // A folder of the drive's library: no private share, no internal link.
    const std::vector<std::string> items = menuOf (driveLibrary + "/docs", nullptr, &ext);
    EXPECT_EQ (items, std::vector<std::string> ({"get share link", "get upload link"}));
    CMINVOKECOMMANDINFO info{};
    info.lpVerb = reinterpret_cast<const char *> (uintptr_t (2));
    EXPECT_EQ (ext->InvokeCommand (&info), S_OK);
    ext->Release ();
    const std::string expected = "get-upload-link\t" + driveLibrary + "/docs";
    auto sent = [&drive, &expected] {
        for (const std::string &request : drive.requests ())
            if (request == expected)
                return true;
        return false;
    };
    for (int i = 0; i < 500 && !sent (); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_TRUE (sent ());
    EXPECT_EQ (m_library.requests ("get-upload-link"), 0);
    rmdir ((driveLibrary + "/docs").c_str ());
    rmdir (driveLibrary.c_str ());
}
