// Fetching the blocks of a checked-out file, and the resume point of a
// partly written large file.
#include "checkout-files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "crypt.h"
#include "fileops.h"
#include "fs-mgr.h"
#include "http-download.h"
#include "index.h"
#include "http-tx-task.h"
#include "log.h"
#include "lumivar-session.h"
#include "repo-mgr.h"
#include "sha1-hasher.h"
#include "sync-error.h"
#include "utils.h"

#undef DEBUG_FLAG
#define DEBUG_FLAG LUMIVAR_DEBUG_TRANSFER

namespace {

/* The stream of a temporary file that names the file version it holds. */
const char *FILE_ID_STREAM = "user.file-id";

/* File id -> sizes of its blocks, as the server gave them. Maps are small
 * (eight bytes a block) and asked for only to resume large files. */
std::shared_mutex block_map_lock;
std::map<std::string, std::vector<gint64>> block_map_cache;

/* Bytes of a plain block gathered before they are written: the file is
 * written in pieces of this size whatever sizes the network hands over,
 * with fewer calls. */
const size_t kWritePiece = 1 << 20;

/* Where one block goes while it arrives. */
struct BlockSink {
    LumvFs *fs;
    int fd;
    bool buffer; // keep the bytes (encrypted blocks are decrypted whole)
    std::string data;
    gint64 written = 0;
    bool failed = false;
    bool write_failed = false; // the disk, not the transfer
};

LumvFs *layer_of (CheckoutBlockAux *aux)
{
    return aux->fs ? aux->fs : lumv_fs_real ();
}

/* Writes what a plain block gathered: whole pieces, or everything at
 * the end. FALSE when the disk refused. */
bool write_pending (BlockSink *sink, bool all)
{
    size_t n = all ? sink->data.size () : sink->data.size () - sink->data.size () % kWritePiece;
    if (n == 0)
        return true;
    if (lumv_fs_writen (sink->fs, sink->fd, sink->data.data (), n) != (gssize)n) {
        g_warning ("Failed to write block to file: %s.\n", strerror (errno));
        sink->failed = true;
        sink->write_failed = true;
        return false;
    }
    sink->data.erase (0, n);
    sink->written += (gint64)n;
    return true;
}

size_t receive_block (char *ptr, size_t size, size_t nmemb, void *userp)
{
    BlockSink *sink = static_cast<BlockSink *> (userp);
    if (size != 0 && nmemb > G_MAXSIZE / size)
        return 0;
    size_t n = size * nmemb;
    try {
        sink->data.append (ptr, n);
    } catch (const std::bad_alloc &) {
        g_warning ("Not enough memory.\n");
        sink->failed = true;
        return 0;
    }
    if (!sink->buffer && sink->data.size () >= kWritePiece && !write_pending (sink, false))
        return 0;
    return n;
}

/* Decrypts the received block with the library's key, else with an
 * all-zero key of the same version; `*zero_key` tells which worked. */
bool decrypt_block (const std::string &in, LumvCrypt *crypt, char **out, int *out_len,
                    bool *zero_key)
{
    *zero_key = false;
    if (in.size () > (size_t)G_MAXINT)
        return false;
    if (lumv_decrypt (out, out_len, in.data (), (int)in.size (), crypt) == 0)
        return true;
    unsigned char key[LUMV_ENC_KEY_LEN] = {0};
    unsigned char iv[LUMV_ENC_IV_LEN] = {0};
    LumvCrypt *zero = lumv_crypt_new (crypt->version, key, iv);
    int rc = zero ? lumv_decrypt (out, out_len, in.data (), (int)in.size (), zero) : -1;
    lumv_crypt_free (zero);
    if (rc == 0) {
        *zero_key = true;
        return true;
    }
    return false;
}

HttpTxManager *tx_manager (CheckoutBlockAux *aux)
{
    if (aux->task && aux->task->manager)
        return aux->task->manager;
    return lumv ? lumv->http_tx_mgr : nullptr;
}

/* The block sizes of file `file_id`: cached, or asked from the server and
 * cached when the count matches the file's. */
bool get_block_map (const char *repo_id, const LumvFile *file, CheckoutBlockAux *aux,
                    std::vector<gint64> &sizes)
{
    {
        std::shared_lock<std::shared_mutex> guard (block_map_lock);
        auto it = block_map_cache.find (file->file_id);
        if (it != block_map_cache.end ()) {
            sizes = it->second;
            return true;
        }
    }
    HttpTxManager *mgr = tx_manager (aux);
    gint64 *map = nullptr;
    int n = 0;
    if (!mgr || !aux->host ||
        http_tx_manager_get_block_map (mgr, repo_id, file->file_id, aux->host, aux->token,
                                       aux->fileserver_direct, &map, &n) < 0)
        return false;
    if (n < 0 || (guint32)n != file->n_blocks) {
        g_warning ("Block number return from server does not matchlumivar object. File-id is "
                   "%s.Returned %d, expect %d\n",
                   file->file_id, n, (int)file->n_blocks);
        g_free (map);
        return false;
    }
    sizes.assign (map, map + n);
    g_free (map);
    std::unique_lock<std::shared_mutex> guard (block_map_lock);
    block_map_cache[file->file_id] = sizes;
    return true;
}

/* TRUE when `len` bytes of `fd` at its current position hash to `block_id`. */
bool block_matches (LumvFs *fs, int fd, gint64 len, const char *block_id)
{
    LumvSha1 sha;
    std::vector<char> buf (65536);
    while (len > 0) {
        size_t want = (size_t)MIN ((gint64)buf.size (), len);
        gssize n = lumv_fs_readn (fs, fd, buf.data (), want);
        if (n != (gssize)want)
            return false;
        sha.update (buf.data (), want);
        len -= (gint64)want;
    }
    unsigned char digest[LUMV_RAW_ID_LEN];
    char hex[LUMV_OBJECT_ID_LEN + 1];
    sha.finish (digest);
    rawdata_to_hex (digest, hex, LUMV_RAW_ID_LEN);
    return strcmp (hex, block_id) == 0;
}

} // namespace

struct CheckoutLocalBlocks {
    LumvFs *fs;
    int fd;
    /* Block id -> offset and size in the file. */
    std::map<std::string, std::pair<gint64, gint64>> where;
};

CheckoutLocalBlocks *checkout_local_blocks_new (const char *repo_id, int version,
                                                const CacheEntry *old_entry,
                                                const LumvFile *new_file, const char *file_path,
                                                CheckoutBlockAux *aux)
{
    g_return_val_if_fail (repo_id && old_entry && new_file && file_path && aux, nullptr);
    LumvFs *fs = layer_of (aux);
    LumvStat st;
    if (new_file->n_blocks < 2 || lumv_fs_stat (fs, file_path, &st) < 0 || !S_ISREG (st.st_mode) ||
        cache_entry_match_stat (old_entry, &st, 0) != 0)
        return nullptr;
    char old_id[LUMV_OBJECT_ID_LEN + 1];
    rawdata_to_hex (old_entry->sha1, old_id, 20);
    LumvFile *old = lumv_fs_manager_get_file (lumv->fs_mgr, repo_id, version, old_id);
    if (!old)
        return nullptr;
    std::vector<gint64> sizes;
    CheckoutLocalBlocks *lb = nullptr;
    if (old->n_blocks >= 2 && old->file_size == (gint64)st.st_size &&
        get_block_map (repo_id, old, aux, sizes)) {
        std::map<std::string, bool> wanted;
        for (guint32 i = 0; i < new_file->n_blocks; i++)
            wanted[new_file->blk_sha1s[i]] = true;
        lb = new CheckoutLocalBlocks;
        lb->fs = fs;
        gint64 offset = 0;
        for (guint32 i = 0; i < old->n_blocks; i++) {
            if (wanted.count (old->blk_sha1s[i]))
                lb->where.emplace (old->blk_sha1s[i], std::make_pair (offset, sizes[i]));
            offset += sizes[i];
        }
        lb->fd = lb->where.empty () || offset != (gint64)st.st_size
                     ? -1
                     : lumv_fs_open_file (fs, file_path, O_RDONLY);
        if (lb->fd < 0) {
            delete lb;
            lb = nullptr;
        }
    }
    lumv_file_unref (old);
    return lb;
}

void checkout_local_blocks_free (CheckoutLocalBlocks *lb)
{
    if (!lb)
        return;
    lumv_fs_close (lb->fs, lb->fd);
    delete lb;
}

int checkout_local_blocks_copy (CheckoutLocalBlocks *lb, const char *block_id, int fd,
                                CheckoutBlockAux *aux, gint64 max_size)
{
    if (!lb)
        return 0;
    auto it = lb->where.find (block_id);
    if (it == lb->where.end ())
        return 0;
    gint64 offset = it->second.first, len = it->second.second;
    if (len <= 0 || (max_size > 0 && len > max_size))
        return 0;
    /* The local file may have changed since its time and size were looked
     * at: only bytes that still hash to the block's id are taken. */
    std::string data;
    try {
        data.resize ((size_t)len);
    } catch (const std::bad_alloc &) {
        return 0;
    }
    if (lumv_fs_lseek (lb->fs, lb->fd, offset, SEEK_SET) != offset ||
        lumv_fs_readn (lb->fs, lb->fd, data.data (), (size_t)len) != (gssize)len)
        return 0;
    unsigned char digest[LUMV_RAW_ID_LEN];
    char hex[LUMV_OBJECT_ID_LEN + 1];
    LumvSha1 sha;
    sha.update (data.data (), data.size ());
    sha.finish (digest);
    rawdata_to_hex (digest, hex, LUMV_RAW_ID_LEN);
    if (strcmp (hex, block_id) != 0)
        return 0;
    if (lumv_fs_writen (layer_of (aux), fd, data.data (), data.size ()) != (gssize)len) {
        g_warning ("Failed to write block to file: %s.\n", strerror (errno));
        if (aux->task)
            http_tx_task_set_error (aux->task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return -1;
    }
    if (aux->task)
        __atomic_fetch_add (&aux->task->bytes_done, len, __ATOMIC_RELAXED);
    return 1;
}

namespace {

/* Fetchers stay this many blocks ahead of the writer at most. */
const guint32 PREFETCH_AHEAD = 4;
const int PREFETCH_THREADS = 2;

} // namespace

struct CheckoutPrefetch {
    std::string repo_id, host, token;
    gboolean fileserver_direct;
    HttpTxTask *task;
    HttpTxManager *mgr;
    std::vector<std::string> ids;
    std::mutex lock;
    std::condition_variable changed;
    guint32 next_take;                                     /* index the writer takes next */
    std::map<guint32, std::pair<bool, std::string>> ready; /* fetched whole?, bytes */
    /* Buffers of blocks already written, fetched into again: a block
     * received into memory that is already mapped costs no page faults. */
    std::vector<std::string> spare;
    bool stop = false;
    std::vector<std::thread> threads;

    std::string take_spare ()
    {
        std::lock_guard<std::mutex> guard (lock);
        if (spare.empty ())
            return std::string ();
        std::string out = std::move (spare.back ());
        spare.pop_back ();
        return out;
    }

    void give_back (std::string &&data)
    {
        std::lock_guard<std::mutex> guard (lock);
        if (spare.size () < (size_t)PREFETCH_THREADS)
            spare.push_back (std::move (data));
    }

    void fetch_every (guint32 from)
    {
        for (guint32 i = from; i < ids.size (); i += PREFETCH_THREADS) {
            {
                std::unique_lock<std::mutex> guard (lock);
                changed.wait (guard, [&] { return stop || i < next_take + PREFETCH_AHEAD; });
                if (stop)
                    return;
            }
            std::string data = take_spare ();
            int error_id = 0;
            bool ok = http_tx_manager_fetch_block_bytes (
                          mgr, repo_id.c_str (), ids[i].c_str (), host.c_str (), token.c_str (),
                          fileserver_direct, 0, task, &error_id, &data) == 0;
            std::lock_guard<std::mutex> guard (lock);
            ready[i] = std::make_pair (ok, std::move (data));
            changed.notify_all ();
            if (!ok)
                return; /* the writer fetches this one itself and learns why */
        }
    }
};

CheckoutPrefetch *checkout_prefetch_start (const char *repo_id, const LumvFile *file,
                                           guint32 first_block, CheckoutBlockAux *aux)
{
    g_return_val_if_fail (repo_id && file && aux, nullptr);
    HttpTxManager *mgr = tx_manager (aux);
    if (!mgr || !aux->host || first_block >= file->n_blocks ||
        file->n_blocks - first_block < PREFETCH_AHEAD)
        return nullptr;
    CheckoutPrefetch *pf = new CheckoutPrefetch;
    pf->repo_id = repo_id;
    pf->host = aux->host;
    pf->token = aux->token ? aux->token : "";
    pf->fileserver_direct = aux->fileserver_direct;
    pf->task = aux->task;
    pf->mgr = mgr;
    pf->next_take = first_block;
    for (guint32 i = 0; i < file->n_blocks; i++)
        pf->ids.push_back (file->blk_sha1s[i]);
    /* Each thread fetches every other block: without all of them the
     * writer would wait for ever for a block nobody fetches, so a thread
     * that cannot start leaves the fetching to the writer. */
    try {
        for (int t = 0; t < PREFETCH_THREADS; t++)
            pf->threads.emplace_back ([pf, first_block, t] { pf->fetch_every (first_block + t); });
    } catch (const std::system_error &e) {
        g_warning ("Failed to start block fetch threads: %s.\n", e.what ());
        checkout_prefetch_free (pf);
        return nullptr;
    }
    return pf;
}

int checkout_prefetch_take (CheckoutPrefetch *pf, const char *block_id, int fd,
                            CheckoutBlockAux *aux, gint64 max_size)
{
    if (!pf)
        return 0;
    std::string data;
    {
        std::unique_lock<std::mutex> guard (pf->lock);
        guint32 i = pf->next_take;
        if (i >= pf->ids.size () || pf->ids[i] != block_id)
            return 0;
        pf->changed.wait (guard, [&] { return pf->ready.count (i) > 0; });
        auto it = pf->ready.find (i);
        bool ok = it->second.first;
        data = std::move (it->second.second);
        pf->ready.erase (it);
        pf->next_take = i + 1;
        pf->changed.notify_all ();
        if (!ok)
            return 0;
    }
    if (max_size > 0 && (gint64)data.size () > max_size)
        return 0;
    LumvFs *fs = layer_of (aux);
    gint64 offset = lumv_fs_lseek (fs, fd, 0, SEEK_CUR);
    if (lumv_fs_writen (fs, fd, data.data (), data.size ()) != (gssize)data.size ()) {
        g_warning ("Failed to write block to file: %s.\n", strerror (errno));
        if (aux->task)
            http_tx_task_set_error (aux->task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return -1;
    }
    /* A large file's bytes go to the disk while later blocks arrive: the
     * flush before the file is placed then waits only for the last ones. */
    lumv_fs_start_flush (fs, fd, offset, (gint64)data.size ());
    if (aux->task)
        __atomic_fetch_add (&aux->task->bytes_done, (gint64)data.size (), __ATOMIC_RELAXED);
    pf->give_back (std::move (data));
    return 1;
}

void checkout_prefetch_free (CheckoutPrefetch *pf)
{
    if (!pf)
        return;
    {
        std::lock_guard<std::mutex> guard (pf->lock);
        pf->stop = true;
        pf->changed.notify_all ();
    }
    for (std::thread &t : pf->threads)
        t.join ();
    delete pf;
}

void checkout_block_map_cache_clear (void)
{
    std::unique_lock<std::shared_mutex> guard (block_map_lock);
    block_map_cache.clear ();
}

gboolean checkout_resume_point (const char *repo_id, const LumvFile *file, const char *file_path,
                                CheckoutBlockAux *aux, int *block_index, gint64 *offset)
{
    g_return_val_if_fail (repo_id && file && file_path && aux && block_index && offset, FALSE);
    *block_index = 0;
    *offset = 0;
    if (file->file_size <= CHECKOUT_RESUME_MIN_SIZE)
        return FALSE;

    LumvFs *fs = layer_of (aux);
    std::string tmp = std::string (file_path) + "~";
    LumvStat st;
    if (lumv_fs_stat (fs, tmp.c_str (), &st) < 0 || !S_ISREG (st.st_mode))
        return FALSE;
    char id[LUMV_OBJECT_ID_LEN + 1];
    gssize n = lumv_fs_read_stream (fs, tmp.c_str (), FILE_ID_STREAM, id, sizeof (id));
    if (n != (gssize)sizeof (id) || id[LUMV_OBJECT_ID_LEN] != '\0' ||
        memcmp (id, file->file_id, LUMV_OBJECT_ID_LEN) != 0)
        return FALSE;

    std::vector<gint64> sizes;
    if (!get_block_map (repo_id, file, aux, sizes))
        return FALSE;

    /* The sizes come from the server and the file from an earlier run:
     * only leading blocks that hash to their ids are kept, so that neither
     * a wrong map nor a damaged file can end up in the result. */
    int fd = lumv_fs_open_file (fs, tmp.c_str (), O_RDONLY);
    if (fd < 0)
        return FALSE;
    gint64 done = 0;
    int k = 0;
    for (guint32 i = 0; i < file->n_blocks; i++) {
        if (sizes[i] <= 0 || sizes[i] > (gint64)st.st_size - done ||
            !block_matches (fs, fd, sizes[i], file->blk_sha1s[i]))
            break;
        done += sizes[i];
        k++;
    }
    lumv_fs_close (fs, fd);
    if (k == 0)
        return FALSE;
    lumivar_debug ("Resume checkout of %s at block %d, offset %lld.\n", file_path, k,
                   (long long)done);
    *block_index = k;
    *offset = done;
    return TRUE;
}

int checkout_fetch_block (const char *repo_id, const char *block_id, int fd, LumvCrypt *crypt,
                          CheckoutBlockAux *aux, gint64 max_size)
{
    g_return_val_if_fail (repo_id && block_id && aux, -1);
    HttpTxTask *task = aux->task;
    HttpTxManager *mgr = tx_manager (aux);
    if (!mgr || !aux->host) {
        if (task)
            http_tx_task_set_error (task, SYNC_ERROR_ID_NOT_ENOUGH_MEMORY);
        return -1;
    }

    BlockSink sink;
    sink.fs = layer_of (aux);
    sink.fd = fd;
    sink.buffer = crypt != nullptr;
    /* A block never holds more than what is left of its file; an encrypted
     * block adds at most one cipher block of padding. */
    gint64 limit = max_size;
    if (limit > 0 && crypt)
        limit = (limit / 16) * 16 + 16;

    int error_id = SYNC_ERROR_ID_NO_ERROR;
    int rc = http_tx_manager_fetch_block (mgr, repo_id, block_id, aux->host, aux->token,
                                          aux->fileserver_direct, limit, task, &error_id,
                                          receive_block, &sink);
    if (rc < 0) {
        if (!task || !http_tx_task_is_canceled (task)) {
            g_warning ("Failed to get block %s from server.\n", block_id);
            /* A full or failing disk is no network error. */
            if (task)
                http_tx_task_set_error (task, sink.write_failed ? SYNC_ERROR_ID_WRITE_LOCAL_DATA
                                                                : error_id);
        }
        return -1;
    }

    if (!crypt && !write_pending (&sink, true)) {
        g_warning ("Failed to fill block %s.\n", block_id);
        if (task)
            http_tx_task_set_error (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
        return -1;
    }
    gint64 plain_len = sink.written;
    if (crypt) {
        char *plain = nullptr;
        int len = 0;
        bool zero_key = false;
        if (!decrypt_block (sink.data, crypt, &plain, &len, &zero_key)) {
            g_warning ("Decrypt block failed.\n");
            g_warning ("Failed to fill block %s.\n", block_id);
            if (task)
                http_tx_task_set_error (task, SYNC_ERROR_ID_LOCAL_DATA_CORRUPT);
            return -1;
        }
        if (zero_key)
            lumv_repo_manager_save_property (lumv->repo_mgr, repo_id, "empty-enc-key", "true");
        bool ok = (max_size <= 0 || (gint64)len <= max_size) &&
                  lumv_fs_writen (sink.fs, fd, plain, (size_t)len) == len;
        OPENSSL_cleanse (plain, (size_t)len);
        g_free (plain);
        if (!ok) {
            g_warning ("Failed to fill block %s.\n", block_id);
            if (task)
                http_tx_task_set_error (task, SYNC_ERROR_ID_WRITE_LOCAL_DATA);
            return -1;
        }
        plain_len = len;
    }
    if (task)
        __atomic_fetch_add (&task->bytes_done, plain_len, __ATOMIC_RELAXED);
    return 0;
}
