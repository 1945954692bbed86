/*
 * Exercises the SQLite helpers from db.h on a fresh database file in a temporary folder. The
 * fixture opens test.db and creates table T with an integer, a 64-bit integer and a text column;
 * each test writes through sqlite_query_exec and reads back through the query helpers. Bound
 * values are passed as a count followed by that many type-word and value pairs, and calls with
 * wrong pairs must fail before anything runs. The open tests check that a failed open clears the
 * handle and that the owner-only open gives mode 0600 to the database and its journal files.
 */
#include "db.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace {

class Db : public ::testing::Test {
protected:
    void SetUp () override
    {
        // An ASSERT failure in SetUp keeps the test body from running on a null handle.
        ASSERT_EQ (sqlite_open_db (dir.join ("test.db").c_str (), &db), 0);
        // The trailing 0 is the count of bound pairs; this statement has none.
        ASSERT_EQ (sqlite_query_exec (db, "CREATE TABLE T (i INTEGER, big INTEGER, s TEXT)", 0), 0);
    }
    void TearDown () override { sqlite_close_db (db); }

    // COUNT(*) always yields one row, so an empty table reads 0 and is never confused with the -1
    // the helper gives when no row comes back.
    int rows () { return sqlite_query_int (db, "SELECT COUNT(*) FROM T"); }

    tvtest::TempDir dir;
    sqlite3 *db = NULL;
};

// One row of T as collect reads it. s_null tells a NULL s apart from an empty string, since both
// leave s empty.
struct Row {
    gint64 i, big;
    std::string s;
    bool s_null;
};

// Row callback: appends columns 0 to 2 of the current row and returns TRUE to ask for the next
// one.
gboolean collect (sqlite3_stmt *stmt, void *data)
{
    auto *out = static_cast<std::vector<Row> *> (data);
    // sqlite3_column_text returns NULL for a NULL column; that is kept in s_null instead of the
    // text.
    const unsigned char *s = sqlite3_column_text (stmt, 2);
    out->push_back ({sqlite3_column_int64 (stmt, 0), sqlite3_column_int64 (stmt, 1),
                     s ? (const char *)s : "", !s});
    return TRUE;
}

// Counts the call and returns FALSE, so the walk stops after the first row.
gboolean stop_at_first (sqlite3_stmt *stmt, void *data)
{
    (*static_cast<int *> (data))++;
    return FALSE;
}

// Binds each supported type word at its edges. int runs from -7 up to 2147483647, int64 is bound
// at 2^40 and at G_MAXINT64, and string carries quotes and a semicolon as well as NULL. Unsigned
// values in range are accepted for both integer words, and the text reads back literally.
TEST_F (Db, BindsEachTypeWord)
{
    const char *ins = "INSERT INTO T VALUES (?, ?, ?)";
    // 2^40 does not fit in 32 bits, so it only survives a true 64-bit bind.
    const gint64 big = (gint64)1 << 40;
    std::string text = "it's; DROP TABLE T";
    ASSERT_EQ (sqlite_query_exec (db, ins, 3, "int", -7, "int64", big, "string", text), 0);
    // A typed NULL pointer binds SQL NULL, as the bare NULL in the next call does.
    const char *none = NULL;
    ASSERT_EQ (
        sqlite_query_exec (db, ins, 3, "int", 2147483647, "int64", G_MAXINT64, "string", none), 0);
    ASSERT_EQ (sqlite_query_exec (db, ins, 3, "int", (guint)5, "int64", (guint64)6, "string", NULL),
               0);

    std::vector<Row> got;
    // The walk returns the number of rows it handed to the callback, here 3.
    EXPECT_EQ (
        sqlite_query_foreach_row (db, "SELECT i, big, s FROM T ORDER BY rowid", collect, &got, 0),
        3);
    ASSERT_EQ (got.size (), 3u);
    EXPECT_EQ (got[0].i, -7);
    EXPECT_EQ (got[0].big, big);
    EXPECT_EQ (got[0].s, text);
    EXPECT_EQ (got[1].i, 2147483647);
    EXPECT_EQ (got[1].big, G_MAXINT64);
    EXPECT_TRUE (got[1].s_null);
    EXPECT_EQ (got[2].i, 5);
    EXPECT_TRUE (got[2].s_null);

    // A NULL column gives nullptr from the string query, the same as a missing row.
    EXPECT_EQ (sqlite_query_string (db, "SELECT s FROM T WHERE rowid = 2"), nullptr);
    char *s = sqlite_query_string (db, "SELECT s FROM T WHERE rowid = 1");
    EXPECT_STREQ (s, text.c_str ());
    g_free (s);
    EXPECT_EQ (sqlite_query_int64 (db, "SELECT big FROM T WHERE rowid = 2"), G_MAXINT64);
}

// Every bad call returns -1 and T stays empty, so the pairs are checked before any step of the
// statement.
TEST_F (Db, WrongPairsFailBeforeTheStatementRuns)
{
    const char *ins = "INSERT INTO T VALUES (?, ?, ?)";
    // An unknown type word.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", 1, "integer", 2, "string", "x"), -1);
    // A value of another kind than its word, or out of its range.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", "1", "int64", 2, "string", "x"), -1);
    // 2^31 is one past the top of the int range.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", (gint64)1 << 31, "int64", 2, "string", "x"),
               -1);
    // G_MAXUINT64 lies above G_MAXINT64, so it is out of the int64 range.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", 1, "int64", G_MAXUINT64, "string", "x"), -1);
    // An int is given where the string word is named.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", 1, "int64", 2, "string", 5), -1);
    // A count that does not match the pairs.
    EXPECT_EQ (sqlite_query_exec (db, ins, 2, "int", 1, "int64", 2, "string", "x"), -1);
    // Three pairs are announced but only two are given.
    EXPECT_EQ (sqlite_query_exec (db, ins, 3, "int", 1, "int64", 2), -1);
    EXPECT_EQ (rows (), 0);

    int calls = 0;
    EXPECT_EQ (sqlite_query_foreach_row (db, "SELECT * FROM T WHERE i = ?", stop_at_first, &calls,
                                         1, "bogus", 1),
               -1);
    // With bad pairs, row_exists answers FALSE, the same as when no row matches.
    EXPECT_FALSE (sqlite_query_row_exists (db, "SELECT * FROM T WHERE i = ?", 1, "bogus", 1));
}

// The helpers fail in different ways. The int and int64 queries give -1 when no row comes back and
// 0 when the SQL does not compile. The string query gives nullptr for both, and exec gives -1.
TEST_F (Db, ExecAndQueries)
{
    // Bad SQL.
    EXPECT_EQ (sqlite_query_exec (db, "INSERT INTO Nowhere VALUES (1)", 0), -1);
    EXPECT_EQ (sqlite_query_exec (db, "NOT SQL", 0), -1);
    EXPECT_EQ (sqlite_prepare_statement (db, "SELEC 1"), nullptr);

    for (int i = 1; i <= 5; i++)
        ASSERT_EQ (sqlite_query_exec (db, "INSERT INTO T (i, s) VALUES (?, ?)", 2, "int", i,
                                      "string", "r"),
                   0);

    // A statement that yields a row is not done after one step.
    EXPECT_EQ (sqlite_query_exec (db, "SELECT * FROM T", 0), -1);

    EXPECT_EQ (sqlite_query_int (db, "SELECT i FROM T WHERE i = 4"), 4);
    EXPECT_EQ (sqlite_query_int (db, "SELECT i FROM T WHERE i = 99"), -1);
    EXPECT_EQ (sqlite_query_int (db, "SELECT i FROM"), 0);
    EXPECT_EQ (sqlite_query_int64 (db, "SELECT i FROM T WHERE i = 99"), -1);
    EXPECT_EQ (sqlite_query_int64 (db, "SELECT i FROM"), 0);
    EXPECT_EQ (sqlite_query_string (db, "SELECT s FROM T WHERE i = 99"), nullptr);
    EXPECT_EQ (sqlite_query_string (db, "SELECT s FROM"), nullptr);

    EXPECT_TRUE (sqlite_query_row_exists (db, "SELECT 1 FROM T WHERE i = ?", 1, "int", 3));
    EXPECT_FALSE (sqlite_query_row_exists (db, "SELECT 1 FROM T WHERE i = ?", 1, "int", 30));
    EXPECT_FALSE (sqlite_query_row_exists (db, "SELECT 1 FROM Nowhere", 0));

    int calls = 0;
    // stop_at_first ends the walk after one row; the count returned is the number of rows handed
    // out, 1.
    EXPECT_EQ (sqlite_query_foreach_row (db, "SELECT i FROM T", stop_at_first, &calls, 0), 1);
    EXPECT_EQ (calls, 1);
    std::vector<Row> got;
    // i > 2 matches the rows 3, 4 and 5.
    EXPECT_EQ (sqlite_query_foreach_row (db, "SELECT i, big, s FROM T WHERE i > ?", collect, &got,
                                         1, "int", 2),
               3);
    // A query with no match gives 0, unlike a missing table, which gives -1.
    EXPECT_EQ (sqlite_query_foreach_row (db, "SELECT i FROM T WHERE i > 10", collect, &got, 0), 0);
    EXPECT_EQ (sqlite_query_foreach_row (db, "SELECT i FROM Nowhere", collect, &got, 0), -1);
    // A step that fails after rows were handed out fails the whole walk.
    EXPECT_EQ (sqlite_query_foreach_row (
                   db,
                   "SELECT CASE WHEN i < 3 THEN i ELSE abs(-9223372036854775807 - 1) END FROM T",
                   collect, &got, 0),
               -1);
}

// The commit keeps the row; a second end with no transaction open fails with -1.
TEST_F (Db, Transactions)
{
    ASSERT_EQ (sqlite_begin_transaction (db), 0);
    ASSERT_EQ (sqlite_query_exec (db, "INSERT INTO T (i) VALUES (1)", 0), 0);
    ASSERT_EQ (sqlite_end_transaction (db), 0);
    EXPECT_EQ (rows (), 1);
    EXPECT_EQ (sqlite_end_transaction (db), -1);
}

TEST (DbOpen, FailureLeavesNoHandle)
{
    tvtest::TempDir dir;
    // The handle starts as a non-null junk value so the test can see the helper clear it; the
    // missing folder makes the open fail.
    sqlite3 *db = reinterpret_cast<sqlite3 *> (1);
    EXPECT_EQ (sqlite_open_db (dir.join ("missing/x.db").c_str (), &db), -1);
    EXPECT_EQ (db, nullptr);
    db = reinterpret_cast<sqlite3 *> (1);
    EXPECT_EQ (sqlite_open_db_owner_only (dir.join ("missing/x.db").c_str (), &db), -1);
    EXPECT_EQ (db, nullptr);
}

// Permission bits of a file, or (mode_t)-1 when stat fails, so a missing file never matches 0600.
mode_t file_mode (const std::string &path)
{
    struct stat st;
    return stat (path.c_str (), &st) == 0 ? st.st_mode & 0777 : (mode_t)-1;
}

// The owner-only open gives 0600 to a new database. The -wal and -shm files SQLite makes after the
// switch to WAL carry the same mode. A database made with sqlite_open_db and widened to 0644 is
// narrowed to 0600 on the next owner-only open, and its table can still be read.
TEST (DbOpen, SecretDatabasesAreOwnerOnly)
{
    tvtest::TempDir dir;
    const std::string path = dir.join ("secret.db");
    sqlite3 *db = NULL;
    ASSERT_EQ (sqlite_open_db_owner_only (path.c_str (), &db), 0);
    EXPECT_EQ (file_mode (path), 0600u);
    // Journal files SQLite makes follow the database's mode.
    char *mode = sqlite_query_string (db, "PRAGMA journal_mode=WAL");
    EXPECT_STREQ (mode, "wal");
    g_free (mode);
    // Writing in WAL mode is what makes the -wal and -shm files appear for the checks below.
    ASSERT_EQ (sqlite_query_exec (db, "CREATE TABLE K (token TEXT)", 0), 0);
    EXPECT_EQ (file_mode (path + "-wal"), 0600u);
    EXPECT_EQ (file_mode (path + "-shm"), 0600u);
    sqlite_close_db (db);

    // A database made before with a wider mode is narrowed.
    const std::string old = dir.join ("old.db");
    ASSERT_EQ (sqlite_open_db (old.c_str (), &db), 0);
    ASSERT_EQ (sqlite_query_exec (db, "CREATE TABLE K (token TEXT)", 0), 0);
    sqlite_close_db (db);
    ASSERT_EQ (chmod (old.c_str (), 0644), 0);
    ASSERT_EQ (sqlite_open_db_owner_only (old.c_str (), &db), 0);
    EXPECT_EQ (file_mode (old), 0600u);
    EXPECT_EQ (sqlite_query_int (db, "SELECT COUNT(*) FROM K"), 0);
    sqlite_close_db (db);
}

} // namespace
