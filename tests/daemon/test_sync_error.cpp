/*
 * Checks how sync error ids map to texts and severity levels. One table pins chosen texts and
 * levels, a loop checks every id below N_SYNC_ERROR_ID against the file and network grouping and
 * for non-empty text, and a third test feeds out-of-range ids. Criticals captures the critical
 * messages of the default log domain while it lives, so each out-of-range id gets its own pair of
 * lines.
 */
#include "sync-error.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Criticals {
    std::vector<std::string> lines;
    guint id;
    Criticals () { id = g_log_set_handler (NULL, G_LOG_LEVEL_CRITICAL, handler, this); }
    ~Criticals () { g_log_remove_handler (NULL, id); }
    // Called for each critical message; self is the instance given at registration.
    static void handler (const gchar *, GLogLevelFlags, const gchar *msg, gpointer self)
    {
        static_cast<Criticals *> (self)->lines.push_back (msg);
    }
};

TEST (SyncErrorIds, TextsAndLevels)
{
    // Level 0 marks errors about the library, 1 file-level errors and 2 network errors, the same
    // grouping the next test derives.
    struct Case {
        int id;
        int level;
        const char *text;
    } cases[] = {
        {0, 1, "File is locked by another application"},
        {6, 1, "Path contains invalid characters like '|' or ':'"},
        {10, 0, "Permission denied on server"},
        {13, 2, "Network error"},
        {20, 2, "Unhandled http redirect from server. Please check server cofiguration"},
        {21, 0, "Server error"},
        {27, 1, "Concurrent updates to file. File is saved as conflict file"},
        {28, 0, "Unknown error"},
        {29, 0, "No error"},
        {30, 1,
         "A folder that may contain not-yet-uploaded files is moved to lumivar-recycle-bin folder"},
        {37, 1,
         "Path has character case conflict with existing file or folder. Will not be downloaded"},
        {40, 1,
         "Failed to monitor local folder changes. Please check Linux inotify limits or ignore "
         "rules"},
    };
    for (auto &c : cases) {
        EXPECT_STREQ (sync_error_id_to_str (c.id), c.text) << c.id;
        EXPECT_EQ (sync_error_level (c.id), c.level) << c.id;
    }
}

TEST (SyncErrorIds, LevelsOfEveryId)
{
    // File-level: 0-9, 27, 30, 31, 35, 37, 40; network: 13-20; the rest concern the library.
    const std::vector<int> file_ids = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 27, 30, 31, 35, 37, 40};
    // The expected level is derived from the id: 15 lies in 13..20 and gives 2, 27 is in file_ids
    // and gives 1, 22 is in neither and gives 0.
    for (int id = 0; id < N_SYNC_ERROR_ID; id++) {
        int expected = 0;
        if (id >= 13 && id <= 20)
            expected = 2;
        else if (std::find (file_ids.begin (), file_ids.end (), id) != file_ids.end ())
            expected = 1;
        EXPECT_EQ (sync_error_level (id), expected) << id;
        EXPECT_STRNE (sync_error_id_to_str (id), "") << id;
    }
    // Pins the count, so adding an id fails here until this number and the grouping above are
    // updated.
    EXPECT_EQ (N_SYNC_ERROR_ID, 41);
}

TEST (SyncErrorIds, OutOfRangeIsRefusedWithACheckMessage)
{
    // One id below the range, the first past its end and a far value must each give "Unknown
    // error" and level -1.
    for (int id : {-1, 41, 1000}) {
        Criticals crit;
        EXPECT_STREQ (sync_error_id_to_str (id), "Unknown error") << id;
        EXPECT_EQ (sync_error_level (id), -1) << id;
        // Exactly two critical lines: the text lookup's first, then the level lookup's, each
        // naming its function and the range check that failed.
        ASSERT_EQ (crit.lines.size (), 2u) << id;
        EXPECT_NE (crit.lines[0].find ("(error >= 0 && error < N_SYNC_ERROR_ID)"),
                   std::string::npos)
            << crit.lines[0];
        EXPECT_NE (crit.lines[0].find ("sync_error_id_to_str"), std::string::npos) << crit.lines[0];
        EXPECT_NE (crit.lines[1].find ("sync_error_level"), std::string::npos) << crit.lines[1];
    }
}

} // namespace
