/*
 * A running SHA-1 over pieces of data, for the ids of fs objects and
 * blocks. One object per computation; not shared between threads.
 */
#ifndef LUMV_SHA1_HASHER_H
#define LUMV_SHA1_HASHER_H

#include <glib.h>
#include <stddef.h>

#include <openssl/evp.h>

class LumvSha1 {
public:
    LumvSha1 ()
    {
        m_ctx = EVP_MD_CTX_new ();
        if (!m_ctx || EVP_DigestInit_ex (m_ctx, EVP_sha1 (), NULL) != 1)
            g_error ("Failed to set up SHA-1.\n");
    }
    ~LumvSha1 () { EVP_MD_CTX_free (m_ctx); }
    LumvSha1 (const LumvSha1 &) = delete;
    LumvSha1 &operator= (const LumvSha1 &) = delete;

    void update (const void *data, size_t len) { EVP_DigestUpdate (m_ctx, data, len); }

    /* The 20-byte digest; the object is spent afterwards. */
    void finish (unsigned char *digest)
    {
        unsigned int len = 0;
        EVP_DigestFinal_ex (m_ctx, digest, &len);
    }

private:
    EVP_MD_CTX *m_ctx;
};

#endif
