// Indexing one large file (chunk, hash, store blocks and the file object)
// against OpenSSL over the same bytes: SHA-1 for a plain library, AES-256-CBC
// then SHA-1 for an encrypted one (encryption version 4).
//
// Usage: bench-index [--mib N] [--dir D] [--enc] [--repeat R]
//
// The input file D/input-<N>.bin holds seeded pseudo-random bytes and is
// made once (kept for the next run). The reference hashes (and encrypts) the
// file's bytes held in memory, as the daemon's chunker sees them, with the
// chunk size the chunker uses on average; only that work is timed. The
// figure is lumv_fs_manager_index_blocks into an empty block store on the
// same disk as the file, so every block is new and written (what a first
// commit of the file does). Because those writes are part of indexing, a
// second reference adds writing the same bytes as files of the same size to
// the same disk; both ratios are printed, the first is the goal's.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include "bench_common.h"
#include "block-mgr.h"
#include "cdc.h"
#include "crypt.h"
#include "fileops.h"
#include "fs-mgr.h"
#include "lumivar-session.h"

using namespace tvbench;

namespace {

const char *const REPO_ID = "0b6a9d3e-5f41-4c2a-9e77-1d2c3b4a5f60";
/* The chunker's average chunk with the default settings. */
const size_t CHUNK = 8u << 20;
const size_t PIECE = 64u << 20;

struct Options {
    size_t mib = 1024;
    std::string dir;
    bool enc = false;
    int repeat = 3;
    bool only_index = false; /* for profiling: one indexing into new blocks */
};

/* Makes the input file unless it is there with the right size. */
int make_input (const std::string &path, size_t total)
{
    struct stat st;
    if (stat (path.c_str (), &st) == 0 && (size_t)st.st_size == total)
        return 0;
    std::string tmp = path + ".tmp";
    int fd = open (tmp.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) {
        perror (tmp.c_str ());
        return -1;
    }
    std::vector<unsigned char> buf (PIECE);
    uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (size_t done = 0; done < total; done += PIECE) {
        size_t n = std::min (PIECE, total - done);
        fill_random (buf.data (), n, state);
        if (write (fd, buf.data (), n) != (ssize_t)n) {
            perror ("write");
            close (fd);
            return -1;
        }
    }
    close (fd);
    return rename (tmp.c_str (), path.c_str ());
}

/* The reference work on one chunk: (encrypt and) hash; with `out_dir`, also
 * write what was hashed to a new file there. Returns the seconds spent. */
double reference_chunk (const unsigned char *data, size_t len, bool enc, const unsigned char *key,
                        const unsigned char *iv, std::vector<unsigned char> &cipher,
                        const std::string &out_dir, int index)
{
    double t0 = now ();
    const unsigned char *hashed = data;
    size_t hashed_len = len;
    if (enc) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new ();
        int n1 = 0, n2 = 0;
        EVP_EncryptInit_ex (c, EVP_aes_256_cbc (), NULL, key, iv);
        EVP_EncryptUpdate (c, cipher.data (), &n1, data, (int)len);
        EVP_EncryptFinal_ex (c, cipher.data () + n1, &n2);
        EVP_CIPHER_CTX_free (c);
        hashed = cipher.data ();
        hashed_len = (size_t)(n1 + n2);
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    EVP_Digest (hashed, hashed_len, md, &md_len, EVP_sha1 (), NULL);
    if (!out_dir.empty ()) {
        std::string path = out_dir + fmt ("/%06d", index);
        int fd = open (path.c_str (), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || write (fd, hashed, hashed_len) != (ssize_t)hashed_len) {
            perror (path.c_str ());
            exit (1);
        }
        close (fd);
    }
    return now () - t0;
}

/* The reference over the whole file: reads it piece by piece (not timed)
 * and times the work on each chunk. */
double reference (const std::string &input, size_t total, bool enc, const std::string &out_dir)
{
    static const unsigned char key[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                          12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                          23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
    static const unsigned char iv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};
    std::vector<unsigned char> buf (PIECE);
    std::vector<unsigned char> cipher (CHUNK + 32);
    int fd = open (input.c_str (), O_RDONLY);
    if (fd < 0) {
        perror (input.c_str ());
        exit (1);
    }
    if (!out_dir.empty ())
        mkdir (out_dir.c_str (), 0755);
    double seconds = 0;
    int index = 0;
    for (size_t done = 0; done < total; done += PIECE) {
        size_t n = std::min (PIECE, total - done);
        if (pread (fd, buf.data (), n, (off_t)done) != (ssize_t)n) {
            perror ("pread");
            exit (1);
        }
        for (size_t off = 0; off < n; off += CHUNK)
            seconds += reference_chunk (buf.data () + off, std::min (CHUNK, n - off), enc, key, iv,
                                        cipher, out_dir, index++);
    }
    close (fd);
    return seconds;
}

LumivarSession *make_session (const std::string &data)
{
    LumivarSession *session = LUMIVAR_SESSION (g_object_new (LUMIVAR_TYPE_SESSION, nullptr));
    session->lumv_dir = g_strdup (data.c_str ());
    session->tmp_file_dir = g_strdup ((data + "/tmpfiles").c_str ());
    mkdir_with_parents (session->tmp_file_dir);
    session->block_mgr =
        lumv_block_manager_new (lumv_fs_real (), session->lumv_dir, session->tmp_file_dir);
    session->fs_mgr = lumv_fs_manager_new (lumv_fs_real (), session->lumv_dir);
    session->fs_mgr->block_mgr = session->block_mgr;
    return session;
}

void free_session (LumivarSession *session)
{
    lumv_fs_manager_free (session->fs_mgr);
    session->fs_mgr = NULL;
    lumv_block_manager_free (session->block_mgr);
    session->block_mgr = NULL;
    g_object_unref (session);
}

/* One indexing of the file into the session's stores; seconds. */
double index_once (LumivarSession *session, const std::string &input, LumvCrypt *crypt)
{
    unsigned char id[20];
    gint64 size = 0;
    double t0 = now ();
    int ret = lumv_fs_manager_index_blocks (session->fs_mgr, REPO_ID, 1, input.c_str (), id, &size,
                                            crypt, TRUE, TRUE, NULL);
    double t = now () - t0;
    if (ret < 0) {
        fprintf (stderr, "indexing failed\n");
        exit (1);
    }
    return t;
}

} // namespace

int main (int argc, char **argv)
{
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--mib" && i + 1 < argc)
            o.mib = strtoul (argv[++i], NULL, 10);
        else if (a == "--dir" && i + 1 < argc)
            o.dir = argv[++i];
        else if (a == "--enc")
            o.enc = true;
        else if (a == "--repeat" && i + 1 < argc)
            o.repeat = atoi (argv[++i]);
        else if (a == "--only-index")
            o.only_index = true;
        else {
            fprintf (
                stderr,
                "usage: bench-index [--mib N] [--dir D] [--enc] [--repeat R] [--only-index]\n");
            return 2;
        }
    }
    bool own_dir = o.dir.empty ();
    if (own_dir)
        o.dir = make_temp_dir ("tv-bench-index");
    mkdir_with_parents (o.dir.c_str ());
    quiet_logs ();
    cdc_init ();

    const size_t total = o.mib << 20;
    const std::string input = o.dir + fmt ("/input-%zu.bin", o.mib);
    if (make_input (input, total) < 0)
        return 1;

    unsigned char key[32], iv[16];
    for (int i = 0; i < 32; i++)
        key[i] = (unsigned char)(i * 7 + 1);
    for (int i = 0; i < 16; i++)
        iv[i] = (unsigned char)(i * 5 + 3);
    LumvCrypt *crypt = o.enc ? lumv_crypt_new (4, key, iv) : NULL;

    const std::string data = o.dir + "/data";
    const std::string ref_out = o.dir + "/reference-out";
    if (o.only_index) {
        remove_tree (data);
        LumivarSession *session = make_session (data);
        printf ("indexing into new blocks: %.3f s\n", index_once (session, input, crypt));
        free_session (session);
        remove_tree (data);
        return 0;
    }
    std::vector<double> refs, refs_disk, news, stored;
    for (int r = 0; r < o.repeat; r++) {
        refs.push_back (reference (input, total, o.enc, ""));

        remove_tree (data);
        LumivarSession *session = make_session (data);
        news.push_back (index_once (session, input, crypt));
        stored.push_back (index_once (session, input, crypt));
        free_session (session);
        remove_tree (data);

        remove_tree (ref_out);
        refs_disk.push_back (reference (input, total, o.enc, ref_out));
        remove_tree (ref_out);
    }
    lumv_crypt_free (crypt);
    if (own_dir)
        remove_tree (o.dir);

    const double mb = (double)total / 1e6;
    const double fig = best (news), ref = best (refs), ref_disk = best (refs_disk);
    const char *what = o.enc ? "AES-256-CBC+SHA-1" : "SHA-1";
    printf ("INFO %s: re-index with every block stored %.3f s (%.0f MB/s, ratio %.2f); "
            "%s plus writing the same bytes to files on the same disk %.3f s (ratio %.2f)\n",
            o.enc ? "index-enc" : "index-plain", best (stored), mb / best (stored),
            ref / best (stored), what, ref_disk, ref_disk / fig);
    double ratio = ref / fig;
    print_result (o.enc ? "index-enc" : "index-plain", fmt ("%.3f s (%.0f MB/s)", fig, mb / fig),
                  fmt ("%s %.3f s (%.0f MB/s)", what, ref, mb / ref), fmt ("%.2f", ratio), ">= 1.0",
                  ratio >= 1.0 ? "ok" : "MISSED");
    return 0;
}
