/*
 * Stand-ins of operations that other parts of the sync engine provide and
 * that are not in the tree yet. Each declaration is the real one; when the
 * module that owns it arrives, its header replaces the declaration here
 * and its definition replaces the stand-in in sync-standins.cpp.
 *
 * Until then: uploads cannot start (-1 with an error) and a held-back
 * file cannot be written yet (-1).
 */
#ifndef LUMV_SYNC_STANDINS_H
#define LUMV_SYNC_STANDINS_H

#include <glib.h>

#include "fs-mgr.h"
#include "http-tx-mgr.h"

struct LumvRepo;
struct LumvCrypt;

/* The upload of a library (http-upload.h). */
int http_tx_manager_start_upload (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                  const char *host, const char *token, int protocol_version,
                                  int fileserver_direct, GError **error);

/* The checkout of one file of a synced library (checkout-files.h). */
int checkout_file_with_block_fetch (struct LumvRepo *repo, const char *file_id,
                                    const char *file_path, guint32 mode, gint64 mtime,
                                    struct LumvCrypt *crypt, const char *in_repo_path,
                                    const char *conflict_head_id, gboolean force_conflict,
                                    gboolean *conflicted, const char *email,
                                    CheckoutBlockAux *aux);

#endif
