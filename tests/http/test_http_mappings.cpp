// Mappings, URL building, reply parsers and the trace filter: no network.
#include "http-queries.h"
#include "http-request.h"
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

namespace {

// Checks, without any network, the pure helpers the request code relies on. These are the mappings
// from HTTP statuses and libcurl codes to sync error ids, percent-escaping and URL assembly,
// permission path normalisation, the two JSON reply parsers and the masked trace writer. Each test
// drives a helper with a table of inputs and expected outputs. The parser tests pair one good
// reply with a list of broken ones. Returned strings are released with g_free and parsed lists
// with their element free functions, so each case also exercises the ownership callers depend on.
TEST (HttpMappings, StatusToSyncError)
{
    struct Row {
        int status, id;
    } rows[] = {
        {400, 28}, {401, 28}, {403, 10}, {404, 21}, {408, 32}, {443, 12},
        {444, 24}, {445, 25}, {446, 28}, {447, 32}, {500, 21}, {501, 28},
        {502, 13}, {503, 13}, {504, 13}, {505, 28}, {302, 28},
    };
    // The mapping is many-to-one. 400, 401, 446, 501, 505 and 302 all give 28, and 502 to 504 all
    // give 13, so the streamed status is what names a failing row.
    for (const Row &r : rows)
        EXPECT_EQ (http_status_to_sync_error (r.status), r.id) << "status " << r.status;
}

TEST (HttpMappings, CurlCodeToSyncError)
{
    struct Row {
        int code, id;
    } rows[] = {
        {CURLE_COULDNT_RESOLVE_PROXY, 14},
        {CURLE_COULDNT_RESOLVE_HOST, 15},
        {CURLE_COULDNT_CONNECT, 16},
        {CURLE_OPERATION_TIMEDOUT, 19},
        {CURLE_SSL_CONNECT_ERROR, 17},
        {CURLE_SSL_CERTPROBLEM, 17},
        {CURLE_PEER_FAILED_VERIFICATION, 17},
        {CURLE_SSL_CACERT_BADFILE, 17},
        {CURLE_SSL_ISSUER_ERROR, 17},
        {CURLE_GOT_NOTHING, 18},
        {CURLE_SEND_ERROR, 18},
        {CURLE_RECV_ERROR, 18},
        {CURLE_SEND_FAIL_REWIND, 20},
        {CURLE_ABORTED_BY_CALLBACK, 13},
        {CURLE_TOO_MANY_REDIRECTS, 13},
        {CURLE_WRITE_ERROR, 13},
    };
    // Several certificate and handshake codes share 17, and the send and receive failures share
    // 18, so the streamed code is what names a failing row.
    for (const Row &r : rows)
        EXPECT_EQ (curl_error_to_sync_error (r.code), r.id) << "libcurl code " << r.code;
    /* The numbers the protocol's peers know these codes by. */
    EXPECT_EQ (curl_error_to_sync_error (60), 17);
    EXPECT_EQ (curl_error_to_sync_error (65), 20);
    EXPECT_EQ (curl_error_to_sync_error (42), 13);
}

TEST (HttpUrls, EscapeAndBuild)
{
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"a b/c.docx", "a%20b%2Fc.docx"},
        {"AZaz09-._~", "AZaz09-._~"},
        {"\xc3\xa9t\xc3\xa9", "%C3%A9t%C3%A9"},
        {"100%&x=1?#", "100%25%26x%3D1%3F%23"},
        {"", ""},
    };
    // Each escaped string is newly allocated and freed here. The empty input must give an empty
    // string rather than NULL, or EXPECT_STREQ fails. Only letters, digits and "-._~" survive.
    // Space, "/", "%", "&", "=", "?", "#" and each byte of a multi-byte UTF-8 character become %XX
    // with upper-case hex.
    for (const Row &r : rows) {
        char *e = http_url_escape (r.in);
        EXPECT_STREQ (e, r.out);
        g_free (e);
    }

    // With 0 the builder puts an extra path segment between the host and the formatted path; with
    // 1 it joins them directly. The path is printf-style, here with "lib" for %s.
    char *a = http_build_url ("https://h:1", 0, "repo/%s/commit/HEAD", "lib");
    char *b = http_build_url ("https://h:1", 1, "repo/%s/commit/HEAD", "lib");
    EXPECT_STREQ (a, "https://h:1/lumvhttp/repo/lib/commit/HEAD");
    EXPECT_STREQ (b, "https://h:1/repo/lib/commit/HEAD");
    g_free (a);
    g_free (b);
}

TEST (HttpQueries, PermPathNormalisation)
{
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"/", "/"},       {"docs/", "/docs"}, {"/docs", "/docs"}, {"", "/"},
        {"a/b/", "/a/b"}, {"/a/b/", "/a/b"},  {"a", "/a"},
    };
    // Normalisation adds a leading slash and drops a trailing one. So "docs/" and "/docs" both
    // give "/docs", and "" and "/" both give the root "/".
    for (const Row &r : rows) {
        char *p = http_normalize_perm_path (r.in);
        EXPECT_STREQ (p, r.out) << "path '" << r.in << "'";
        g_free (p);
    }
}

// Ids in the 36-character 8-4-4-4-12 hex form. The parser rejects ids of another length or with
// non-hex characters.
#define ID1 "0b1d2c4e-1111-4a5b-8c9d-0123456789ab"
#define ID2 "0b1d2c4e-2222-4a5b-8c9d-0123456789ab"

TEST (HttpQueries, FolderPermsReply)
{
    const std::string good =
        "[{\"repo_id\": \"" ID1
        "\", \"ts\": 7, \"user_perms\": [{\"path\": \"docs/\", \"permission\": \"r\"}],"
        " \"group_perms\": [{\"path\": \"\", \"permission\": \"rw\"}]},"
        " {\"repo_id\": \"" ID2 "\", \"ts\": 9, \"user_perms\": [], \"group_perms\": []}]";
    // The list comes back in reply order. Paths pass through the same normalisation as above, so
    // "docs/" returns as "/docs" and "" as "/".
    GList *results = nullptr;
    ASSERT_TRUE (http_parse_folder_perms_reply (good.data (), good.size (), &results));
    ASSERT_EQ (g_list_length (results), 2u);
    RepoFolderPerms *first = static_cast<RepoFolderPerms *> (results->data);
    EXPECT_STREQ (first->repo_id, ID1);
    EXPECT_EQ (first->timestamp, 7);
    FolderPermEntry *u = static_cast<FolderPermEntry *> (first->user_perms->data);
    FolderPermEntry *g = static_cast<FolderPermEntry *> (first->group_perms->data);
    EXPECT_STREQ (u->path, "/docs");
    EXPECT_STREQ (u->permission, "r");
    EXPECT_STREQ (g->path, "/");
    EXPECT_STREQ (static_cast<RepoFolderPerms *> (results->next->data)->repo_id, ID2);
    g_list_free_full (results, (GDestroyNotify)repo_folder_perms_free);

    /* Not an array: success without results. */
    ASSERT_TRUE (http_parse_folder_perms_reply ("{}", 2, &results));
    EXPECT_EQ (results, nullptr);

    /* Any bad element discards everything. */
    const std::string valid_first =
        "{\"repo_id\": \"" ID2 "\", \"ts\": 1, \"user_perms\": [], \"group_perms\": []}, ";
    // Rejected in turn: non-JSON, empty text, missing repo_id, a short id, a numeric id, a non-hex
    // id, missing or textual ts, missing user_perms or group_perms, user_perms as an object, and
    // perm entries lacking path or permission or holding numbers.
    const char *bad[] = {
        "not json",
        "",
        "[{\"ts\": 1, \"user_perms\": [], \"group_perms\": []}]",
        "[{\"repo_id\": \"short\", \"ts\": 1, \"user_perms\": [], \"group_perms\": []}]",
        "[{\"repo_id\": 5, \"ts\": 1, \"user_perms\": [], \"group_perms\": []}]",
        "[{\"repo_id\": \"zzzzzzzz-1111-4a5b-8c9d-0123456789ab\", \"ts\": 1, \"user_perms\": [], "
        "\"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"user_perms\": [], \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": \"1\", \"user_perms\": [], \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"user_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"user_perms\": {}, \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1
        "\", \"ts\": 1, \"user_perms\": [{\"permission\": \"r\"}], \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"user_perms\": [{\"path\": 3, \"permission\": "
        "\"r\"}], \"group_perms\": []}]",
        "[{\"repo_id\": \"" ID1
        "\", \"ts\": 1, \"user_perms\": [], \"group_perms\": [{\"path\": \"a\"}]}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"user_perms\": [], \"group_perms\": [{\"path\": "
        "\"a\", \"permission\": 1}]}]",
    };
    // Each broken element is placed second, behind a valid one, so the check proves a partly built
    // list is dropped rather than returned. For example "[{\"ts\": 1, ...}]" becomes "[{valid},
    // {\"ts\": 1, ...}]", while "not json" and "" pass unchanged.
    for (const char *b : bad) {
        std::string text = b;
        if (text.size () > 1 && text[0] == '[')
            text = "[" + valid_first + text.substr (1);
        // A non-null sentinel in the out-parameter shows that the parser itself writes NULL on
        // failure rather than leaving the caller's value.
        results = reinterpret_cast<GList *> (0x1);
        EXPECT_FALSE (http_parse_folder_perms_reply (text.data (), text.size (), &results)) << text;
        EXPECT_EQ (results, nullptr) << text;
    }
}

TEST (HttpQueries, LockedFilesReply)
{
    const std::string good =
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 3, \"locked_files\": "
        "[{\"path\": \"a b/c.docx\", \"by_me\": 1}, {\"path\": \"x\", \"by_me\": 0}]}]";
    GList *results = nullptr;
    ASSERT_TRUE (http_parse_locked_files_reply (good.data (), good.size (), &results));
    ASSERT_EQ (g_list_length (results), 1u);
    RepoLockedFiles *l = static_cast<RepoLockedFiles *> (results->data);
    EXPECT_STREQ (l->repo_id, ID1);
    EXPECT_EQ (l->timestamp, 3);
    EXPECT_EQ (g_hash_table_size (l->locked_files), 2u);
    // by_me is kept as the hash value through GINT_TO_POINTER. A by_me of 0 is therefore a NULL
    // value that lookup cannot tell from a missing key, so "x" is checked with
    // g_hash_table_contains.
    EXPECT_EQ (GPOINTER_TO_INT (g_hash_table_lookup (l->locked_files, "a b/c.docx")), 1);
    EXPECT_TRUE (g_hash_table_contains (l->locked_files, "x"));
    g_list_free_full (results, (GDestroyNotify)repo_locked_files_free);

    const std::string valid_first = "{\"repo_id\": \"" ID2 "\", \"ts\": 1, \"locked_files\": []}, ";
    // Rejected: missing ts, a 37-character id, missing repo_id, missing or non-array locked_files,
    // an entry lacking path or by_me, a boolean by_me, and a by_me beyond the 32-bit int range.
    const char *bad[] = {
        "[{\"repo_id\": \"" ID1 "\", \"locked_files\": []}]",
        "[{\"repo_id\": \"" ID1 "x\", \"ts\": 1, \"locked_files\": []}]",
        "[{\"ts\": 1, \"locked_files\": []}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"locked_files\": \"a\"}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"locked_files\": [{\"by_me\": 1}]}]",
        "[{\"repo_id\": \"" ID1 "\", \"ts\": 1, \"locked_files\": [{\"path\": \"a\"}]}]",
        "[{\"repo_id\": \"" ID1
        "\", \"ts\": 1, \"locked_files\": [{\"path\": \"a\", \"by_me\": true}]}]",
        "[{\"repo_id\": \"" ID1
        "\", \"ts\": 1, \"locked_files\": [{\"path\": \"a\", \"by_me\": 99999999999}]}]",
    };
    // Every row starts with "[", so the valid element is always spliced in front of the broken
    // one.
    for (const char *b : bad) {
        std::string text = "[" + valid_first + std::string (b).substr (1);
        results = reinterpret_cast<GList *> (0x1);
        EXPECT_FALSE (http_parse_locked_files_reply (text.data (), text.size (), &results)) << text;
        EXPECT_EQ (results, nullptr) << text;
    }
}

// The writer prefixes outgoing headers with "> ", incoming ones with "< " and informational text
// with "* ". It replaces credential header values with "<hidden>". Header names match regardless
// of case, as the lower-case authorization line shows, and other headers such as Host pass through
// unchanged.
TEST (HttpTrace, TokensAreHidden)
{
    tvtest::TempDir dir;
    std::string path = dir.join ("trace.log");
    FILE *fp = fopen (path.c_str (), "w");
    ASSERT_NE (fp, nullptr);
    const std::string out =
        "PUT /x HTTP/1.1\r\nHost: h\r\nLumivar-Repo-Token: sekrit1\r\n"
        "authorization: Token sekrit1\r\nProxy-Authorization: Basic c2VrcmV0\r\n\r\n";
    const std::string in = "HTTP/1.1 200 OK\r\nAuthorization: Token sekrit2\r\n";
    const std::string text = "Connected to h\n";
    http_trace_write_masked (fp, CURLINFO_HEADER_OUT, out.data (), out.size ());
    http_trace_write_masked (fp, CURLINFO_HEADER_IN, in.data (), in.size ());
    http_trace_write_masked (fp, CURLINFO_TEXT, text.data (), text.size ());
    fclose (fp);

    std::string log = dir.read ("trace.log");
    EXPECT_EQ (log.find ("sekrit"), std::string::npos) << log;
    // The proxy credential value must disappear as well, even though its masked line is not looked
    // for.
    EXPECT_EQ (log.find ("c2VrcmV0"), std::string::npos) << log;
    EXPECT_NE (log.find ("> Lumivar-Repo-Token: <hidden>"), std::string::npos) << log;
    EXPECT_NE (log.find ("> authorization: <hidden>"), std::string::npos) << log;
    EXPECT_NE (log.find ("< Authorization: <hidden>"), std::string::npos) << log;
    EXPECT_NE (log.find ("> Host: h"), std::string::npos) << log;
    EXPECT_NE (log.find ("* Connected to h"), std::string::npos) << log;
}

} // namespace
