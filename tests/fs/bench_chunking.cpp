// Indexing throughput beside plain SHA-1 throughput of the same data.
//
// Usage: fs-index-bench [size in MiB (default 1024)] [folder (default: a new
// one under /tmp)]. Generates a file of pseudo-random bytes, hashes the data
// with OpenSSL's SHA-1 in memory, then indexes the file into a block store
// (content-defined chunks of the default sizes, plain library, blocks and
// file object written) and prints both rates and their ratio.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <openssl/evp.h>

#include "block-mgr.h"
#include "cdc.h"
#include "commit-mgr.h"
#include "fileops.h"
#include "fs-mgr.h"
#include "lumivar-session.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since (Clock::time_point t0)
{
    return std::chrono::duration<double> (Clock::now () - t0).count ();
}

void fill (std::vector<unsigned char> &buf, guint64 &state)
{
    for (size_t i = 0; i + 8 <= buf.size (); i += 8) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        memcpy (&buf[i], &state, 8);
    }
}

int remove_tree (const char *path)
{
    std::string cmd = "rm -rf '" + std::string (path) + "'";
    return system (cmd.c_str ());
}

} // namespace

int main (int argc, char **argv)
{
    const size_t mib = argc > 1 ? strtoul (argv[1], NULL, 10) : 1024;
    std::string top;
    if (argc > 2) {
        top = argv[2];
    } else {
        char tmpl[] = "/tmp/fs-index-bench-XXXXXX";
        if (!mkdtemp (tmpl)) {
            perror ("mkdtemp");
            return 1;
        }
        top = tmpl;
    }
    const std::string file = top + "/input.bin";
    const size_t piece = 64u << 20;
    const size_t total = mib << 20;

    // Generate the file; hash the same bytes in memory, timing the hash only.
    EVP_MD_CTX *ctx = EVP_MD_CTX_new ();
    EVP_DigestInit_ex (ctx, EVP_sha1 (), NULL);
    int fd = open (file.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror (file.c_str ());
        return 1;
    }
    std::vector<unsigned char> buf (piece);
    guint64 state = 0x9e3779b97f4a7c15ULL;
    double sha_seconds = 0;
    for (size_t done = 0; done < total; done += piece) {
        size_t n = std::min (piece, total - done);
        buf.resize (n);
        fill (buf, state);
        auto t0 = Clock::now ();
        EVP_DigestUpdate (ctx, buf.data (), n);
        sha_seconds += seconds_since (t0);
        if (write (fd, buf.data (), n) != (ssize_t)n) {
            perror ("write");
            return 1;
        }
    }
    unsigned char digest[20];
    unsigned int dlen = 0;
    auto t0 = Clock::now ();
    EVP_DigestFinal_ex (ctx, digest, &dlen);
    sha_seconds += seconds_since (t0);
    EVP_MD_CTX_free (ctx);
    close (fd);

    // A session with block, commit and fs stores of its own.
    cdc_init ();
    LumivarSession *session = LUMIVAR_SESSION (g_object_new (LUMIVAR_TYPE_SESSION, nullptr));
    session->lumv_dir = g_strdup ((top + "/data").c_str ());
    session->tmp_file_dir = g_strdup ((top + "/data/tmpfiles").c_str ());
    mkdir_with_parents (session->tmp_file_dir);
    session->block_mgr = lumv_block_manager_new (session, session->lumv_dir);
    session->fs_mgr = lumv_fs_manager_new (session, session->lumv_dir);

    // Three runs: the first stores every block, the second finds them all
    // stored (what re-indexing an edited file mostly meets), the third only
    // computes the file id (as comparing a worktree file with an id does).
    struct Run {
        const char *label;
        gboolean write_data;
        double seconds;
    } runs[] = {{"index, new blocks", TRUE, 0}, {"index, blocks stored", TRUE, 0},
                {"file id only", FALSE, 0}};
    for (auto &r : runs) {
        /* Written-back pages of the run before would compete with this one. */
        sync ();
        unsigned char id[20];
        gint64 size = 0;
        t0 = Clock::now ();
        int ret = lumv_fs_manager_index_blocks (session->fs_mgr, "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60",
                                                1, file.c_str (), id, &size, NULL, r.write_data, TRUE,
                                                NULL);
        r.seconds = seconds_since (t0);
        if (ret < 0) {
            fprintf (stderr, "indexing failed\n");
            return 1;
        }
    }

    double mb = (double)total / 1e6;
    printf ("data: %zu MiB, default chunk sizes, plain library\n", mib);
    printf ("%-22s %8.1f MB/s (%.3f s)\n", "SHA-1 (OpenSSL)", mb / sha_seconds, sha_seconds);
    for (const auto &r : runs)
        printf ("%-22s %8.1f MB/s (%.3f s)  ratio to SHA-1: %.2f\n", r.label, mb / r.seconds,
                r.seconds, sha_seconds / r.seconds);

    lumv_fs_manager_free (session->fs_mgr);
    lumv_block_manager_free (session->block_mgr);
    g_object_unref (session);
    if (argc <= 2)
        remove_tree (top.c_str ());
    return 0;
}
