/*
 * Helpers of the index tests: captured log lines, the invariants every
 * index must keep, and small constructors.
 */
#ifndef TV_INDEX_TEST_UTIL_H
#define TV_INDEX_TEST_UTIL_H

#include "index.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <string.h>

#include <string>
#include <vector>

namespace indextest {

/* Collects the messages logged while it lives. */
class LogCapture {
public:
    LogCapture () { m_old = g_log_set_default_handler (&LogCapture::handler, this); }
    ~LogCapture () { g_log_set_default_handler (m_old, NULL); }
    bool contains (const std::string &text) const
    {
        for (const auto &m : messages)
            if (m.find (text) != std::string::npos)
                return true;
        return false;
    }
    std::vector<std::string> messages;

private:
    static void handler (const gchar *, GLogLevelFlags, const gchar *message, gpointer data)
    {
        static_cast<LogCapture *> (data)->messages.push_back (message);
    }
    GLogFunc m_old;
};

/* Names in array order. */
inline std::vector<std::string> names (const IndexState &is)
{
    std::vector<std::string> out;
    for (guint32 i = 0; i < is.count; i++)
        out.emplace_back (is.entries[i]->name, is.entries[i]->ce_namelen);
    return out;
}

/* Strict name order, every entry findable by position search and by both
 * hashes, and no hash key left for an entry that is gone. */
inline void expect_consistent (IndexState &is)
{
    for (guint32 i = 0; i < is.count; i++) {
        const CacheEntry *ce = is.entries[i];
        ASSERT_EQ (strlen (ce->name), ce->ce_namelen);
        if (i > 0) {
            const CacheEntry *prev = is.entries[i - 1];
            std::string a (prev->name, prev->ce_namelen), b (ce->name, ce->ce_namelen);
            EXPECT_TRUE (a < b || (a == b && ce_stage (prev) < ce_stage (ce))) << a << " / " << b;
        }
        EXPECT_EQ (index_find_position (&is, ce->name, ce->ce_flags), (int)i) << ce->name;
        EXPECT_EQ (index_lookup_name (&is, ce->name, 0, FALSE), ce) << ce->name;
        EXPECT_NE (index_lookup_name (&is, ce->name, 0, TRUE), nullptr) << ce->name;
    }
    if (is.hashes_initialized) {
        EXPECT_LE (g_hash_table_size (is.name_hash), is.count);
    }
}

/* A regular-file entry with a file id derived from its name. */
inline CacheEntry *file_entry (const std::string &name, guint32 mode = CE_MODE_FILE,
                               const char *modifier = "m")
{
    CacheEntry *ce = cache_entry_new (name.c_str ());
    ce->ce_mode = mode;
    if (mode != CE_MODE_DIR)
        for (size_t i = 0; i < 20; i++)
            ce->sha1[i] = (unsigned char)(name.size () + i + (unsigned char)name[0]);
    ce->modifier = mode == CE_MODE_DIR ? NULL : g_strdup (modifier);
    return ce;
}

/* An index holding `entries` (plain files, or folders for names ending in
 * '/' which is dropped). */
inline void fill (IndexState &is, const std::vector<std::string> &entries)
{
    for (const auto &n : entries) {
        bool dir = !n.empty () && n.back () == '/';
        CacheEntry *ce =
            file_entry (dir ? n.substr (0, n.size () - 1) : n, dir ? CE_MODE_DIR : CE_MODE_FILE);
        ASSERT_EQ (index_add_cache_entry (&is, ce, INDEX_ADD_OK_TO_ADD | INDEX_ADD_OK_TO_REPLACE),
                   0)
            << n;
    }
}

inline struct stat file_stat (time_t mtime, off_t size, mode_t type = S_IFREG)
{
    struct stat st;
    memset (&st, 0, sizeof (st));
    st.st_mode = type;
    st.st_mtime = mtime;
    st.st_ctime = mtime - 10;
    st.st_size = size;
    return st;
}

/* `body` followed by its SHA-1: a file whose trailer is right. */
inline std::string seal (const std::string &body)
{
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest (body.data (), body.size (), d, &n, EVP_sha1 (), NULL);
    return body + std::string ((const char *)d, n);
}

inline void put_be32 (std::string &s, guint32 v)
{
    for (int i = 3; i >= 0; i--)
        s.push_back ((char)((v >> (8 * i)) & 0xff));
}

} // namespace indextest

#endif
