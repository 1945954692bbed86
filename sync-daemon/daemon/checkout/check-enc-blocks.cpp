// The check of encrypted libraries whose blocks may have been encrypted
// with an all-zero key.
#include "repo-checkout.h"

#include <string.h>

#include <atomic>
#include <string>

#include "branch-mgr.h"
#include "commit-mgr.h"
#include "crypt.h"
#include "fileops.h"
#include "fs-mgr.h"
#include "http-download.h"
#include "index.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "utils.h"

namespace {

// check_enc_blocks_thread reads both values once, when it starts; the delay is in seconds, and the
// setter stores a negative one as 0.
std::atomic<bool> check_enabled{false};
std::atomic<int> check_delay{60};

// This appends each piece to the std::string passed as `userp`. It returns 0 rather than a
// size*nmemb that would wrap size_t: with size 2, any nmemb above G_MAXSIZE / 2 is refused.
size_t collect (char *ptr, size_t size, size_t nmemb, void *userp)
{
    if (size != 0 && nmemb > G_MAXSIZE / size)
        return 0;
    static_cast<std::string *> (userp)->append (ptr, size * nmemb);
    return size * nmemb;
}

// This is true only when lumv_decrypt succeeds. Data longer than G_MAXINT is refused because its
// length is passed as an int. The plaintext is not used: it is cleansed and freed at once.
bool decrypts (const std::string &data, LumvCrypt *crypt)
{
    char *out = nullptr;
    int len = 0;
    if (data.size () > (size_t)G_MAXINT ||
        lumv_decrypt (&out, &len, data.data (), (int)data.size (), crypt) < 0)
        return false;
    OPENSSL_cleanse (out, (size_t)len);
    g_free (out);
    return true;
}

// The flag is set on the in-memory repo and also saved as the library property "empty-enc-key".
void mark_empty_enc_key (LumvRepo *repo)
{
    repo->empty_enc_key = TRUE;
    lumv_repo_manager_save_property (lumv->repo_mgr, repo->id, "empty-enc-key", "true");
}

/* The first block of file `file_id` from the server decrypts with the
 * all-zero key and not with the library's. */
bool first_block_has_zero_key (LumvRepo *repo, const char *file_id, LumvCrypt *crypt)
{
    // A missing file or a file with no blocks gives false, since there is no block to test.
    LumvFile *file = lumv_fs_manager_get_file (lumv->fs_mgr, repo->id, repo->version, file_id);
    if (!file || file->n_blocks == 0) {
        lumv_file_unref (file);
        return false;
    }
    std::string block_id = file->blk_sha1s[0];
    // This is the file size rounded down to a multiple of 16, plus one 16-byte cipher block of
    // padding. For example, 100 bytes gives 96 + 16 = 112.
    gint64 max_size = (file->file_size / 16) * 16 + 16;
    lumv_file_unref (file);

    const char *host = lumv_repo_get_text (&repo->effective_host);
    const char *token = lumv_repo_get_text (&repo->token);
    std::string data;
    int error_id = 0;
    if (!host || http_tx_manager_fetch_block (lumv->http_tx_mgr, repo->id, block_id.c_str (), host,
                                              token, repo->fileserver_direct, max_size, nullptr,
                                              &error_id, collect, &data) < 0)
        return false;
    // A block that the library's own key decrypts is sound. Only a failure with that key, followed
    // by success with the all-zero key, gives true.
    if (decrypts (data, crypt))
        return false;
    unsigned char key[LUMV_ENC_KEY_LEN] = {0};
    unsigned char iv[LUMV_ENC_IV_LEN] = {0};
    LumvCrypt *zero = lumv_crypt_new (crypt->version, key, iv);
    bool zero_works = zero && decrypts (data, zero);
    lumv_crypt_free (zero);
    if (zero_works)
        g_warning ("Failed to compare block_id %s, block is corrupted.\n", block_id.c_str ());
    return zero_works;
}

} // namespace

// A negative delay is stored as 0.
void check_enc_blocks_set_enabled (gboolean enabled, int delay_seconds)
{
    check_enabled.store (enabled != FALSE);
    check_delay.store (delay_seconds < 0 ? 0 : delay_seconds);
}

// This returns -1 only when the index or the head commit cannot be read. Otherwise it returns 0,
// whether or not a bad file was found.
int check_enc_repo_blocks (LumvRepo *repo)
{
    g_return_val_if_fail (repo != NULL, -1);
    IndexState istate;
    memset (&istate, 0, sizeof (istate));
    std::string index_path = std::string (lumv->repo_mgr->index_dir) + "/" + repo->id;
    if (index_read_from_file (&istate, index_path.c_str (), repo->version) < 0) {
        g_warning ("Failed to load repo index: %s.\n", repo->id);
        return -1;
    }
    LumvBranch *branch = lumv_repo_get_head (repo);
    LumvCommit *head = branch ? lumv_commit_manager_get_commit (lumv->commit_mgr, repo->id,
                                                                repo->version, branch->commit_id)
                              : nullptr;
    lumv_branch_unref (branch);
    if (!head) {
        g_warning ("Failed to get head for repo %s.\n", repo->id);
        discard_index (&istate);
        return -1;
    }

    // The raw key and IV are wiped as soon as `crypt` holds them.
    unsigned char key[LUMV_ENC_KEY_LEN], iv[LUMV_ENC_IV_LEN];
    lumv_repo_get_enc_key (repo, key, iv);
    LumvCrypt *crypt = lumv_crypt_new (repo->enc_version, key, iv);
    OPENSSL_cleanse (key, sizeof (key));
    OPENSSL_cleanse (iv, sizeof (iv));
    const char *wt = lumv_repo_get_text (&repo->worktree);
    std::string worktree = wt ? wt : "";

    // If `crypt` could not be made, no entry is checked. The walk also ends at the first file
    // judged corrupted.
    for (guint32 i = 0; crypt && i < istate.count; i++) {
        CacheEntry *ce = istate.entries[i];
        if (!S_ISREG (ce->ce_mode))
            continue;
        GError *error = nullptr;
        char *file_id = lumv_fs_manager_path_to_file_id (lumv->fs_mgr, repo->id, repo->version,
                                                         head->root_id, ce->name, &error);
        g_clear_error (&error);
        if (!file_id) {
            g_warning ("Failed to get lumivar id by path: %s\n", ce->name);
            continue;
        }
        std::string full = worktree + "/" + ce->name;
        LumvStat st;
        bool corrupted = false;
        if (lumv_stat (full.c_str (), &st) == 0) {
            if (S_ISREG (st.st_mode) && st.st_size > 0) {
                unsigned char sha1[20];
                char hex[41];
                gint64 size = 0;
                bool same = false;
                // The worktree file is re-indexed with content-defined chunking first, then
                // without. Either result matching the head's file id counts as the same file.
                for (gboolean cdc : {(gboolean)TRUE, (gboolean)FALSE}) {
                    if (lumv_fs_manager_index_blocks (lumv->fs_mgr, repo->id, repo->version,
                                                      full.c_str (), sha1, &size, crypt, TRUE, cdc,
                                                      NULL) == 0) {
                        rawdata_to_hex (sha1, hex, 20);
                        if (strcmp (hex, file_id) == 0) {
                            same = true;
                            break;
                        }
                    }
                }
                // A mismatch counts only when the file's mtime still equals the index entry's.
                // This means the file was not edited since checkout, so a different id cannot come
                // from a user's change.
                if (!same && (guint64)st.st_mtime == ce->ce_mtime_sec) {
                    g_warning ("Failed to compare file id for path %s, blocks are corrupted.\n",
                               ce->name);
                    corrupted = true;
                }
            }
        } else if (ce->ce_ctime_sec == 0 && ce->ce_ino == 0 && ce_stage (ce) == 0) {
            // The file is absent from the worktree, and its index entry has zero ctime, inode and
            // stage. In that case the first block is fetched from the server and tested instead.
            corrupted = first_block_has_zero_key (repo, file_id, crypt);
        }
        g_free (file_id);
        // One corrupted file is enough to mark the whole library.
        if (corrupted) {
            mark_empty_enc_key (repo);
            break;
        }
    }

    lumv_crypt_free (crypt);
    lumv_commit_unref (head);
    discard_index (&istate);
    return 0;
}

void *check_enc_blocks_thread (void *)
{
    // When disabled, the thread returns at once. Otherwise it sleeps the delay before listing the
    // libraries.
    if (!check_enabled.load ())
        return NULL;
    g_usleep ((gulong)check_delay.load () * G_USEC_PER_SEC);

    GList *repos = lumv_repo_manager_list_repos (lumv->repo_mgr, -1, -1);
    for (GList *p = repos; p; p = p->next) {
        LumvRepo *repo = (LumvRepo *)p->data;
        char *checked = lumv_repo_manager_get_property (lumv->repo_mgr, repo->id, "check-blocks");
        bool done = checked && strcmp (checked, "true") == 0;
        g_free (checked);
        bool has_key = lumv_repo_has_enc_key (repo);
        const char *host = lumv_repo_get_text (&repo->effective_host);
        // Libraries are skipped when already checked, not encrypted, without a stored key, or with
        // no or an empty effective host.
        if (done || !repo->encrypted || !has_key || !host || !*host)
            continue;
        g_message ("Start to check enc repo blocks for repo %s.\n", repo->id);
        // "check-blocks" is saved only after a run that returned 0, so a library whose check
        // failed is tried again the next time the thread runs.
        if (check_enc_repo_blocks (repo) == 0) {
            g_message ("Finish to check enc repo blocks for repo %s.\n", repo->id);
            lumv_repo_manager_save_property (lumv->repo_mgr, repo->id, "check-blocks", "true");
        }
    }
    lumv_repo_list_free (repos);
    return NULL;
}
