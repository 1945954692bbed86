// Commit records: the id, the JSON text in both directions.
#include "commit.h"

#include <string.h>
#include <time.h>

#include <memory>

#include "log.h"
#include "utils.h"

namespace {

using JsonPtr = std::unique_ptr<json_t, decltype (&json_decref)>;

// A NULL string never has a length, so optional fields that are required by a check fail it when
// absent.
gboolean has_length (const char *s, size_t len)
{
    return s && strlen (s) == len;
}

// The id is the lowercase hex SHA-1 over the commit's identity fields, so two commits built from
// the same fields get the same id. A NULL creator_name adds no bytes, while "" adds one NUL, so
// the two give different ids.
void compute_commit_id (LumvCommit *commit)
{
    std::unique_ptr<GChecksum, decltype (&g_checksum_free)> sum (g_checksum_new (G_CHECKSUM_SHA1),
                                                                 g_checksum_free);
    // Fixed-size fields go in whole, with their NUL.
    g_checksum_update (sum.get (), reinterpret_cast<const guchar *> (commit->root_id), 41);
    g_checksum_update (sum.get (), reinterpret_cast<const guchar *> (commit->creator_id), 41);
    if (commit->creator_name)
        g_checksum_update (sum.get (), reinterpret_cast<const guchar *> (commit->creator_name),
                           strlen (commit->creator_name) + 1);
    g_checksum_update (sum.get (), reinterpret_cast<const guchar *> (commit->desc),
                       strlen (commit->desc) + 1);
    // Big-endian bytes keep the id independent of host byte order.
    guint64 ctime_be = GUINT64_TO_BE ((guint64)commit->ctime);
    g_checksum_update (sum.get (), reinterpret_cast<const guchar *> (&ctime_be), sizeof (ctime_be));
    // g_checksum_get_string gives 40 hex characters, which fill commit_id with its terminating
    // NUL.
    g_strlcpy (commit->commit_id, g_checksum_get_string (sum.get ()), sizeof (commit->commit_id));
}

// Adds members in call order (the JSON library keeps insertion order);
// remembers a text that could not become a JSON string.
struct JsonWriter {
    // Takes ownership of nothing; the caller keeps `obj` and decides whether to return or free it.
    json_t *obj;
    // Only the first failing key is kept, so the warning names the earliest bad member.
    const char *bad_key = nullptr;

    // A NULL value leaves the member out entirely, unlike str_or_null, which writes JSON null.
    void str (const char *key, const char *value)
    {
        if (value)
            add (key, json_string (value));
    }
    void str_or_null (const char *key, const char *value)
    {
        add (key, value ? json_string (value) : json_null ());
    }
    void integer (const char *key, json_int_t value) { add (key, json_integer (value)); }
    void add (const char *key, json_t *value)
    {
        // json_string yields NULL for text that is not valid UTF-8, which is what makes a member
        // fail here. json_object_set_new takes the value's reference even when it fails.
        if (!value || json_object_set_new (obj, key, value) < 0) {
            if (!bad_key)
                bad_key = key;
        }
    }
};

const char *str_member (json_t *obj, const char *key)
{
    return json_object_get_string_member (obj, key);
}

// An integer member as an int; FALSE when it does not fit.
gboolean int_member (json_t *obj, const char *key, int *out)
{
    // Range check: a stored 2147483648 does not fit an int, so the caller sees FALSE instead of a
    // wrapped value.
    json_int_t v = json_object_get_int_member (obj, key);
    if (v < G_MININT || v > G_MAXINT)
        return FALSE;
    *out = (int)v;
    return TRUE;
}

// The password check value must have the length its version gives it.
gboolean enc_members_ok (int enc_version, const char *verifier, const char *key, const char *salt)
{
    // Lengths per version: 1 needs a 32-character verifier; 2 needs a 64-character verifier and a
    // 96-character key; 3 and 4 also need a 64-character salt.
    switch (enc_version) {
    case 0:
        return TRUE;
    case 1:
        return has_length (verifier, 32);
    case 2:
        return has_length (verifier, 64) && has_length (key, 96);
    case 3:
    case 4:
        return has_length (verifier, 64) && has_length (key, 96) && has_length (salt, 64);
    default:
        // Also reached with -1, which lumv_commit_from_json_object uses for an enc_version that
        // does not fit an int.
        lumivar_warning ("Unknown encryption version %d.\n", enc_version);
        return FALSE;
    }
}

} // namespace

LumvCommit *lumv_commit_new (const char *commit_id, const char *repo_id, const char *root_id,
                             const char *creator_name, const char *creator_id, const char *desc,
                             gint64 ctime)
{
    g_return_val_if_fail (repo_id != NULL, NULL);
    g_return_val_if_fail (root_id != NULL && creator_id != NULL, NULL);
    g_return_val_if_fail (desc != NULL, NULL);

    LumvCommit *commit = g_new0 (LumvCommit, 1);
    // The creator holds the only reference; lumv_commit_unref frees the commit when the count
    // reaches zero.
    commit->ref = 1;
    g_strlcpy (commit->repo_id, repo_id, sizeof (commit->repo_id));
    g_strlcpy (commit->root_id, root_id, sizeof (commit->root_id));
    g_strlcpy (commit->creator_id, creator_id, sizeof (commit->creator_id));
    commit->creator_name = g_strdup (creator_name);
    commit->desc = g_strdup (desc);
    // A ctime of 0 means "now", so an explicit zero time cannot be kept.
    commit->ctime = ctime != 0 ? ctime : (gint64)time (NULL);
    // The id is computed last, because compute_commit_id reads every field copied above.
    if (commit_id)
        g_strlcpy (commit->commit_id, commit_id, sizeof (commit->commit_id));
    else
        compute_commit_id (commit);
    return commit;
}

void lumv_commit_ref (LumvCommit *commit)
{
    if (commit)
        g_atomic_int_inc (&commit->ref);
}

void lumv_commit_unref (LumvCommit *commit)
{
    // g_atomic_int_dec_and_test returns TRUE only for the call that takes the count to zero, so
    // exactly one caller frees.
    if (!commit || !g_atomic_int_dec_and_test (&commit->ref))
        return;
    g_free (commit->desc);
    g_free (commit->creator_name);
    g_free (commit->parent_id);
    g_free (commit->second_parent_id);
    g_free (commit->repo_name);
    g_free (commit->repo_desc);
    g_free (commit->repo_category);
    g_free (commit->device_name);
    g_free (commit->client_version);
    g_free (commit->magic);
    g_free (commit->random_key);
    g_free (commit->salt);
    g_free (commit->pwd_hash);
    g_free (commit->pwd_hash_algo);
    g_free (commit->pwd_hash_params);
    g_free (commit);
}

json_t *lumv_commit_to_json_object (LumvCommit *commit)
{
    g_return_val_if_fail (commit != NULL, NULL);
    // Member order below is the order in the stored text.
    JsonWriter w{json_object ()};

    w.str ("commit_id", commit->commit_id);
    w.str ("root_id", commit->root_id);
    w.str ("repo_id", commit->repo_id);
    w.str ("creator_name", commit->creator_name);
    w.str ("creator", commit->creator_id);
    w.str ("description", commit->desc);
    w.integer ("ctime", commit->ctime);
    w.str_or_null ("parent_id", commit->parent_id);
    w.str_or_null ("second_parent_id", commit->second_parent_id);
    w.str ("repo_name", commit->repo_name);
    w.str ("repo_desc", commit->repo_desc);
    w.str_or_null ("repo_category", commit->repo_category);
    w.str ("device_name", commit->device_name);
    w.str ("client_version", commit->client_version);
    // "encrypted" is written as the string "true", which is the only value
    // lumv_commit_from_json_object accepts as encrypted.
    if (commit->encrypted) {
        w.str ("encrypted", "true");
        w.integer ("enc_version", commit->enc_version);
        // A password hash replaces the magic as the password check.
        if (commit->enc_version > 0 && !commit->pwd_hash)
            w.str ("magic", commit->magic);
        // The key and salt follow the thresholds enc_members_ok checks: key from version 2, salt
        // from version 3.
        if (commit->enc_version > 1)
            w.str ("key", commit->random_key);
        if (commit->enc_version > 2)
            w.str ("salt", commit->salt);
        if (commit->pwd_hash) {
            w.str ("pwd_hash", commit->pwd_hash);
            w.str ("pwd_hash_algo", commit->pwd_hash_algo);
            w.str ("pwd_hash_params", commit->pwd_hash_params);
        }
    }
    if (commit->no_local_history)
        w.integer ("no_local_history", 1);
    // Version 0 and the false flags are left out of the text.
    if (commit->version != 0)
        w.integer ("version", commit->version);
    if (commit->conflict)
        w.integer ("conflict", 1);
    if (commit->new_merge)
        w.integer ("new_merge", 1);
    if (commit->repaired)
        w.integer ("repaired", 1);

    // The object is freed rather than returned partial, so a stored commit always has every member
    // it was meant to have.
    if (w.bad_key) {
        lumivar_warning ("Commit %s: member %s is not valid UTF-8.\n", commit->commit_id,
                         w.bad_key);
        json_decref (w.obj);
        return NULL;
    }
    return w.obj;
}

char *lumv_commit_to_data (LumvCommit *commit, gsize *len)
{
    g_return_val_if_fail (commit != NULL, NULL);
    JsonPtr obj (lumv_commit_to_json_object (commit), json_decref);
    if (!obj)
        return NULL;
    char *text = json_dumps (obj.get (), 0);
    if (!text)
        return NULL;
    // json_dumps gives malloc memory; the copy lets callers release the text with g_free. The
    // length excludes the NUL.
    char *data = g_strdup (text);
    free (text);
    if (len)
        *len = strlen (data);
    return data;
}

LumvCommit *lumv_commit_from_json_object (const char *commit_id, json_t *object)
{
    g_return_val_if_fail (object != NULL, NULL);

    const char *root_id = str_member (object, "root_id");
    const char *repo_id = str_member (object, "repo_id");
    const char *creator = str_member (object, "creator");
    const char *desc = str_member (object, "description");
    gint64 ctime = json_object_get_int_member (object, "ctime");
    // Only a present member is read, so an absent creator_name stays NULL and keeps the id
    // computation that omits it.
    const char *creator_name = json_object_has_member (object, "creator_name")
                                   ? str_member (object, "creator_name")
                                   : NULL;
    const char *parent_id = str_member (object, "parent_id");
    const char *second_parent_id = str_member (object, "second_parent_id");
    const char *repo_name = str_member (object, "repo_name");
    const char *repo_desc = str_member (object, "repo_desc");
    const char *repo_category = str_member (object, "repo_category");
    const char *device_name = str_member (object, "device_name");
    const char *client_version = str_member (object, "client_version");

    const char *encrypted = str_member (object, "encrypted");
    gboolean is_encrypted = g_strcmp0 (encrypted, "true") == 0;
    int enc_version = 0;
    const char *magic = NULL, *pwd_hash = NULL, *pwd_hash_algo = NULL, *pwd_hash_params = NULL;
    const char *random_key = NULL, *salt = NULL;
    // An encrypted commit without enc_version keeps version 0 and reads no key material, which
    // version 0 does not need.
    if (is_encrypted && json_object_has_member (object, "enc_version")) {
        if (!int_member (object, "enc_version", &enc_version))
            enc_version = -1;
        magic = str_member (object, "magic");
        pwd_hash = str_member (object, "pwd_hash");
        pwd_hash_algo = str_member (object, "pwd_hash_algo");
        pwd_hash_params = str_member (object, "pwd_hash_params");
        if (enc_version >= 2)
            random_key = str_member (object, "key");
        if (enc_version >= 3)
            salt = str_member (object, "salt");
    }

    int version = 0;
    // A version that does not fit an int rejects the whole commit.
    if (!int_member (object, "version", &version))
        return NULL;
    gboolean no_local_history = json_object_get_int_member (object, "no_local_history") != 0;
    gboolean new_merge = json_object_get_int_member (object, "new_merge") != 0;
    gboolean conflict = json_object_get_int_member (object, "conflict") != 0;
    gboolean repaired = json_object_get_int_member (object, "repaired") != 0;

    // Ids become paths and keys elsewhere: refuse a commit that is not sound.
    if (!is_uuid_valid (repo_id) || !is_object_id_valid (root_id) || !has_length (creator, 40))
        return NULL;
    if ((parent_id && !is_object_id_valid (parent_id)) ||
        (second_parent_id && !is_object_id_valid (second_parent_id)))
        return NULL;
    // A password hash replaces the magic in the commit kept (below), so it
    // is the check value that must be sound: a commit stored again without
    // its magic must load again.
    if (!enc_members_ok (enc_version, pwd_hash ? pwd_hash : magic, random_key, salt))
        return NULL;

    // The creator name is stored lowercased (ASCII only), so the loaded commit may differ from the
    // text in case.
    char *lower_name = creator_name ? g_ascii_strdown (creator_name, -1) : NULL;
    LumvCommit *commit =
        lumv_commit_new (commit_id, repo_id, root_id, lower_name, creator, desc ? desc : "", ctime);
    g_free (lower_name);
    if (!commit)
        return NULL;

    commit->parent_id = g_strdup (parent_id);
    commit->second_parent_id = g_strdup (second_parent_id);
    // Name and description default to "", while category, device and client version stay NULL when
    // absent, so str_or_null writes the category back as null.
    commit->repo_name = g_strdup (repo_name ? repo_name : "");
    commit->repo_desc = g_strdup (repo_desc ? repo_desc : "");
    commit->repo_category = g_strdup (repo_category);
    commit->device_name = g_strdup (device_name);
    commit->client_version = g_strdup (client_version);

    commit->encrypted = is_encrypted;
    if (is_encrypted) {
        commit->enc_version = enc_version;
        // The magic is dropped when a password hash is present, matching what
        // lumv_commit_to_json_object writes.
        if (enc_version >= 1 && !pwd_hash)
            commit->magic = g_strdup (magic);
        if (enc_version >= 2)
            commit->random_key = g_strdup (random_key);
        if (enc_version >= 3)
            commit->salt = g_strdup (salt);
        if (pwd_hash) {
            commit->pwd_hash = g_strdup (pwd_hash);
            commit->pwd_hash_algo = g_strdup (pwd_hash_algo);
            commit->pwd_hash_params = g_strdup (pwd_hash_params);
        }
    }
    commit->no_local_history = no_local_history;
    commit->version = version;
    commit->new_merge = new_merge;
    commit->conflict = conflict;
    commit->repaired = repaired;
    return commit;
}

json_t *lumv_commit_parse_json (char *data, gsize len, json_error_t *error)
{
    g_return_val_if_fail (data != NULL && error != NULL, NULL);
    // A stored text may end in a NUL that is not part of the JSON.
    if (len > 0 && data[len - 1] == '\0')
        len--;
    // Parsed without a trailing NUL, so a text stored with one loads the same as one without.
    json_t *obj = json_loadb (data, len, 0, error);
    if (!obj) {
        // Texts written elsewhere may hold bytes that are not UTF-8, which
        // the parser refuses; those bytes become '?'.
        replace_invalid_utf8 (data, len);
        // The repair edits `data` in place, so the caller's buffer is changed even if this second
        // parse also fails; `error` then holds the second failure.
        obj = json_loadb (data, len, 0, error);
    }
    // An array or scalar is refused here, so callers that expect an object never get one that is
    // not.
    if (obj && !json_is_object (obj)) {
        json_decref (obj);
        g_strlcpy (error->text, "not a JSON object", sizeof (error->text));
        return NULL;
    }
    return obj;
}

LumvCommit *lumv_commit_from_data (const char *commit_id, char *data, gsize len)
{
    g_return_val_if_fail (data != NULL, NULL);
    json_error_t error;
    JsonPtr obj (lumv_commit_parse_json (data, len, &error), json_decref);
    if (!obj) {
        lumivar_warning ("Failed to load commit json: %s.\n", error.text);
        return NULL;
    }
    // A parse failure is logged here; a failed field check returns NULL without a message, except
    // for an unknown encryption version.
    return lumv_commit_from_json_object (commit_id, obj.get ());
}
