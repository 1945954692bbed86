// Stand-ins until their modules arrive (sync-standins.h).
#include "sync-standins.h"

#include "lumivar-error.h"

int http_tx_manager_start_upload (HttpTxManager *mgr, const char *repo_id, int repo_version,
                                  const char *host, const char *token, int protocol_version,
                                  int fileserver_direct, GError **error)
{
    // Every call fails with -1 and a LUMIVAR_ERR_GENERAL error in LUMIVAR_DOMAIN. No argument is
    // read, so no upload ever begins.
    g_set_error (error, LUMIVAR_DOMAIN, LUMIVAR_ERR_GENERAL, "Upload is not available");
    return -1;
}

int checkout_file_with_block_fetch (struct LumvRepo *repo, const char *file_id,
                                    const char *file_path, guint32 mode, gint64 mtime,
                                    struct LumvCrypt *crypt, const char *in_repo_path,
                                    const char *conflict_head_id, gboolean force_conflict,
                                    gboolean *conflicted, const char *email,
                                    CheckoutBlockAux *aux)
{
    // Every call returns -1 without writing file_path or setting *conflicted. A caller must
    // therefore treat the file as not yet written.
    return -1;
}
