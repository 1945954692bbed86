// Expected commit ids and JSON texts, computed by commit_vectors.py
// independently of the daemon.
#ifndef TV_TEST_COMMIT_VECTORS_H
#define TV_TEST_COMMIT_VECTORS_H

// One test vector: the inputs a commit is built from, with the commit id and JSON text expected
// for them; the table of vectors is in the included commit_vectors.inc.
struct CommitVector {
    const char *name;
    const char *repo_id;
    const char *root_id;
    const char *creator_name;
    const char *creator_id;
    const char *desc;
    long long ctime;
    const char *parent_id;
    const char *second_parent_id;
    const char *repo_name;
    const char *repo_desc;
    const char *repo_category;
    const char *device_name;
    const char *client_version;
    int encrypted;
    int enc_version;
    const char *magic;
    const char *random_key;
    const char *salt;
    const char *pwd_hash;
    const char *pwd_hash_algo;
    const char *pwd_hash_params;
    int no_local_history;
    int version;
    int conflict;
    int new_merge;
    int repaired;
    // commit_id and json are the expected outputs; every field above them is an input.
    const char *commit_id;
    const char *json;
};

#include "commit_vectors.inc"

#endif
