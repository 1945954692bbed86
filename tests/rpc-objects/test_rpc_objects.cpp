// The RPC object types: the property contract the client relies on, defaults,
// when a change is notified, text ownership and the library id member.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "lumivar-rpc-objects.h"

namespace {

// A property name paired with the GType of its value.
struct Prop {
    const char *name;
    GType kind;
};

// One object type's contract. Each property's id is its position in props plus 1.
struct TypeRow {
    const char *type_name;
    GType (*get_type) ();
    std::vector<Prop> props; // in id order, ids from 1
};

// Short aliases for the four value kinds used in the contract table.
const GType S = G_TYPE_STRING, I = G_TYPE_INT, L = G_TYPE_INT64, B = G_TYPE_BOOLEAN;

// What the client and the daemon agree on: names, ids and kinds.
const std::vector<TypeRow> &contract ()
{
    // Built on the first call and shared by every test. Inserting or reordering a property shifts
    // the ids that TypesAndPropertiesMatchTheContract checks.
    static const std::vector<TypeRow> rows = {
        {"LumivarRepo",
         lumivar_repo_get_type,
         {{"id", S},
          {"name", S},
          {"desc", S},
          {"version", I},
          {"last-modify", I},
          {"size", L},
          {"file-count", L},
          {"head-cmmt-id", S},
          {"root", S},
          {"repo-id", S},
          {"repo-name", S},
          {"repo-desc", S},
          {"last-modified", I},
          {"encrypted", B},
          {"magic", S},
          {"enc-version", I},
          {"random-key", S},
          {"salt", S},
          {"worktree", S},
          {"relay-id", S},
          {"last-sync-time", I},
          {"auto-sync", B},
          {"worktree-invalid", B},
          {"is-virtual", B},
          {"origin-repo-id", S},
          {"origin-repo-name", S},
          {"origin-path", S},
          {"is-original-owner", B},
          {"virtual-perm", S},
          {"store-id", S},
          {"is-corrupted", B},
          {"repaired", B},
          {"share-type", S},
          {"permission", S},
          {"user", S},
          {"group-id", I},
          {"is-shared", B}}},
        {"LumivarTask",
         lumivar_task_get_type,
         {{"ttype", S},
          {"repo-id", S},
          {"state", S},
          {"rt-state", S},
          {"block-total", L},
          {"block-done", L},
          {"fs-objects-total", I},
          {"fs-objects-done", I},
          {"rate", I}}},
        {"LumivarCloneTask",
         lumivar_clone_task_get_type,
         {{"state", S}, {"error", I}, {"repo-id", S}, {"repo-name", S}, {"worktree", S}}},
        {"LumivarSyncTask",
         lumivar_sync_task_get_type,
         {{"force-upload", B}, {"repo-id", S}, {"state", S}, {"error", I}}},
        {"LumivarEncryptionInfo",
         lumivar_encryption_info_get_type,
         {{"repo-id", S},
          {"passwd", S},
          {"enc-version", I},
          {"magic", S},
          {"pwd-hash", S},
          {"random-key", S},
          {"salt", S}}},
        {"LumivarDiffEntry",
         lumivar_diff_entry_get_type,
         {{"status", S}, {"name", S}, {"new-name", S}}},
        {"LumivarFileSyncError",
         lumivar_file_sync_error_get_type,
         {{"id", I},
          {"repo-id", S},
          {"repo-name", S},
          {"path", S},
          {"err-id", I},
          {"timestamp", L}}},
        {"LumivarSessionInfo", lumivar_session_info_get_type, {{"datadir", S}}},
    };
    return rows;
}

// LumivarRepo members that replace and notify even when unchanged.
bool always_notifies (const TypeRow &t, const std::string &name)
{
    // Only these five LumivarRepo properties notify when the same value is written again. Every
    // other property in the table notifies only on a real change, as
    // WritingByNameStoresAndNotifiesOnChange checks.
    return std::string (t.type_name) == "LumivarRepo" &&
           (name == "id" || name == "name" || name == "desc" || name == "worktree" ||
            name == "relay-id");
}

// Counts "notify" emissions per property name.
struct NotifyCounter {
    // Keyed by pspec->name, the canonical dash form, so writes through '_' names are counted under
    // the '-' name.
    std::map<std::string, int> counts;
    int total = 0;

    explicit NotifyCounter (gpointer object)
    {
        // The handler is never disconnected, so the counter must not be destroyed while the object
        // can still emit notify.
        g_signal_connect (object, "notify", G_CALLBACK (on_notify), this);
    }
    static void on_notify (GObject *, GParamSpec *pspec, gpointer data)
    {
        auto *self = static_cast<NotifyCounter *> (data);
        self->counts[pspec->name]++;
        self->total++;
    }
    // Returns the total since the last take and resets both total and counts. Read counts before
    // calling it.
    int take ()
    {
        int n = total;
        total = 0;
        counts.clear ();
        return n;
    }
};

// Holds one reference and drops it at scope end.
template <typename T> struct Ref {
    T *p;
    explicit Ref (T *o) : p (o) {}
    ~Ref () { g_object_unref (p); }
    Ref (const Ref &) = delete;
    Ref &operator= (const Ref &) = delete;
    T *operator->() const { return p; }
    // This conversion lets a Ref be passed directly to C functions expecting T*.
    operator T * () const { return p; }
};

// A GValue of `kind` holding a value different from the default.
void sample_value (GValue *v, GType kind, int variant)
{
    // Variant 0 and variant 1 give two different non-default values, except for booleans, where
    // both are TRUE. The strings include a non-ASCII UTF-8 byte pair to test byte-exact storage,
    // and the numbers are the extremes of each range.
    g_value_init (v, kind);
    if (kind == G_TYPE_STRING)
        g_value_set_string (v, variant ? "second" : "first \xc3\xa9");
    else if (kind == G_TYPE_INT)
        g_value_set_int (v, variant ? G_MININT : G_MAXINT);
    else if (kind == G_TYPE_INT64)
        g_value_set_int64 (v, variant ? G_MININT64 : G_MAXINT64);
    else
        g_value_set_boolean (v, TRUE);
}

bool values_equal (const GValue *a, const GValue *b)
{
    return g_param_values_cmp (nullptr, a, b) == 0;
}

// Replaces every '-' with '_', for example "head-cmmt-id" becomes "head_cmmt_id". GObject resolves
// both spellings to one property.
std::string underscored (const char *name)
{
    std::string s (name);
    for (char &c : s)
        if (c == '-')
            c = '_';
    return s;
}

TEST (RpcObjects, TypesAndPropertiesMatchTheContract)
{
    // For each type this checks the registered name, a direct GObject parent, and the property
    // count. For each property it checks id, kind, nick and blurb, read-write without construct
    // flags, and the full numeric range.
    for (const TypeRow &t : contract ()) {
        SCOPED_TRACE (t.type_name);
        GType type = t.get_type ();
        EXPECT_STREQ (g_type_name (type), t.type_name);
        EXPECT_EQ (g_type_parent (type), G_TYPE_OBJECT);

        GObjectClass *klass = G_OBJECT_CLASS (g_type_class_ref (type));
        guint n = 0;
        GParamSpec **specs = g_object_class_list_properties (klass, &n);
        // Asserting the count first keeps t.props[i] in range in the loop below.
        ASSERT_EQ (n, t.props.size ());
        for (guint i = 0; i < n; i++) {
            const Prop &p = t.props[i];
            // The property is found by the table's name rather than from specs, and its id must
            // equal position plus 1.
            GParamSpec *spec = g_object_class_find_property (klass, p.name);
            ASSERT_NE (spec, nullptr) << p.name;
            EXPECT_EQ (spec->param_id, i + 1) << p.name;
            EXPECT_EQ (spec->value_type, p.kind) << p.name;
            EXPECT_STREQ (g_param_spec_get_nick (spec), p.name);
            EXPECT_STREQ (g_param_spec_get_blurb (spec), p.name);
            EXPECT_EQ (spec->flags & G_PARAM_READWRITE, G_PARAM_READWRITE) << p.name;
            EXPECT_EQ (spec->flags & (G_PARAM_CONSTRUCT | G_PARAM_CONSTRUCT_ONLY), 0u) << p.name;
            if (p.kind == G_TYPE_INT) {
                EXPECT_EQ (G_PARAM_SPEC_INT (spec)->minimum, G_MININT);
                EXPECT_EQ (G_PARAM_SPEC_INT (spec)->maximum, G_MAXINT);
            } else if (p.kind == G_TYPE_INT64) {
                EXPECT_EQ (G_PARAM_SPEC_INT64 (spec)->minimum, G_MININT64);
                EXPECT_EQ (G_PARAM_SPEC_INT64 (spec)->maximum, G_MAXINT64);
            }
        }
        // g_free releases only the array; the param specs belong to the class.
        g_free (specs);
        g_type_class_unref (klass);
    }
}

TEST (RpcObjects, NewObjectHoldsDefaults)
{
    for (const TypeRow &t : contract ()) {
        SCOPED_TRACE (t.type_name);
        // A fresh object of each type must report every string property as null, except
        // LumivarRepo's id, and every number or boolean as zero.
        Ref<GObject> obj (G_OBJECT (g_object_new (t.get_type (), nullptr)));
        for (const Prop &p : t.props) {
            GValue v = G_VALUE_INIT;
            g_value_init (&v, p.kind);
            g_object_get_property (obj, p.name, &v);
            if (p.kind == G_TYPE_STRING) {
                // The library id is a fixed member: the empty text, never null.
                if (std::string (t.type_name) == "LumivarRepo" && std::string (p.name) == "id")
                    EXPECT_STREQ (g_value_get_string (&v), "");
                else
                    EXPECT_EQ (g_value_get_string (&v), nullptr) << p.name;
            } else {
                GValue zero = G_VALUE_INIT;
                g_value_init (&zero, p.kind);
                EXPECT_TRUE (values_equal (&v, &zero)) << p.name;
            }
            g_value_unset (&v);
        }
    }

    // Checks the same defaults through the typed getters and the struct fields.
    Ref<LumivarRepo> repo (lumivar_repo_new ());
    EXPECT_STREQ (lumivar_repo_get_id (repo), "");
    EXPECT_EQ (lumivar_repo_get_name (repo), nullptr);
    EXPECT_EQ (lumivar_repo_get_version (repo), 0);
    EXPECT_EQ (lumivar_repo_get_group_id (repo), 0);
    EXPECT_FALSE (lumivar_repo_get_encrypted (repo));
    EXPECT_FALSE (lumivar_repo_get_is_shared (repo));
    EXPECT_EQ (lumivar_repo_get_size (repo), 0);
    EXPECT_EQ (repo->name, nullptr);
    EXPECT_EQ (repo->desc, nullptr);
    EXPECT_EQ (repo->worktree, nullptr);
    EXPECT_EQ (repo->relay_id, nullptr);
    // id is a fixed character array inside the struct, so iterating it checks every byte is zero.
    for (char c : repo->id)
        EXPECT_EQ (c, '\0');
}

// Every property of every type, written and read by name: the value survives
// (extremes of the numeric ranges included), '_' names reach the same
// property, and a change notifies once while rewriting the same value
// notifies only for LumivarRepo's always-replaced members.
TEST (RpcObjects, WritingByNameStoresAndNotifiesOnChange)
{
    for (const TypeRow &t : contract ()) {
        for (const Prop &p : t.props) {
            SCOPED_TRACE (std::string (t.type_name) + "." + p.name);
            // A fresh object per property keeps earlier writes from affecting the notification
            // counts. The same object is reused for both variants.
            Ref<GObject> obj (G_OBJECT (g_object_new (t.get_type (), nullptr)));
            NotifyCounter notes (obj);

            for (int variant = 0; variant < 2; variant++) {
                GValue in = G_VALUE_INIT, out = G_VALUE_INIT;
                sample_value (&in, p.kind, variant);
                g_value_init (&out, p.kind);

                // The second round writes through the '_' form of the name.
                std::string name = variant ? underscored (p.name) : std::string (p.name);
                g_object_set_property (obj, name.c_str (), &in);
                // first counts the notifications from the first write, and all of them must be for
                // p.name.
                int first = notes.total;
                EXPECT_EQ (notes.counts[p.name], first);
                g_object_set_property (obj, name.c_str (), &in);
                // take returns both writes' total, so subtracting first leaves the second write's
                // count; it also resets the counter for the next variant.
                int second = notes.take () - first;

                g_object_get_property (obj, p.name, &out);
                EXPECT_TRUE (values_equal (&in, &out));
                // Variant 1 writes TRUE onto the TRUE left by variant 0, so neither write is a
                // change.
                if (p.kind == G_TYPE_BOOLEAN && variant == 1) {
                    EXPECT_EQ (first, 0); // TRUE again is no change
                    EXPECT_EQ (second, 0);
                } else {
                    EXPECT_EQ (first, 1);
                    EXPECT_EQ (second, always_notifies (t, p.name) ? 1 : 0);
                }
                g_value_unset (&in);
                g_value_unset (&out);
            }
        }
    }
}

TEST (RpcObjects, EncVersionAliasesAddressOneProperty)
{
    // Both types expose enc-version. Sequence: set 3 through enc_version (change, notify 1), set 3
    // through enc-version (no change), set 4 (notify 2), giving a count of 2.
    for (GType type : {lumivar_repo_get_type (), lumivar_encryption_info_get_type ()}) {
        SCOPED_TRACE (g_type_name (type));
        Ref<GObject> obj (G_OBJECT (g_object_new (type, nullptr)));
        NotifyCounter notes (obj);
        gint a = -1, b = -1;

        g_object_set (obj, "enc_version", 3, nullptr);
        g_object_get (obj, "enc-version", &a, "enc_version", &b, nullptr);
        EXPECT_EQ (a, 3);
        EXPECT_EQ (b, 3);
        g_object_set (obj, "enc-version", 3, nullptr);
        g_object_set (obj, "enc-version", 4, nullptr);
        g_object_get (obj, "enc_version", &a, nullptr);
        EXPECT_EQ (a, 4);
        EXPECT_EQ (notes.counts["enc-version"], 2);
    }
    Ref<LumivarRepo> repo (lumivar_repo_new ());
    // One g_object_set call can mix several underscore-form names.
    g_object_set (repo, "enc_version", 2, "head_cmmt_id", "abc", "last_sync_time", 9, nullptr);
    EXPECT_EQ (lumivar_repo_get_enc_version (repo), 2);
    EXPECT_STREQ (lumivar_repo_get_head_cmmt_id (repo), "abc");
    EXPECT_EQ (lumivar_repo_get_last_sync_time (repo), 9);
}

// The typed setters follow the same rules as writing by name.
TEST (RpcObjects, SettersNotifyOnlyOnChangeExceptRepoMembers)
{
    Ref<LumivarTask> task (lumivar_task_new ());
    NotifyCounter tn (task);
    // Writing 0 onto the default 0 is no change and does not notify.
    lumivar_task_set_fs_objects_done (task, 0);
    EXPECT_EQ (tn.take (), 0);
    lumivar_task_set_fs_objects_done (task, 5);
    lumivar_task_set_fs_objects_done (task, 5);
    EXPECT_EQ (tn.counts["fs-objects-done"], 1);
    EXPECT_EQ (tn.take (), 1);
    lumivar_task_set_rt_state (task, "data");
    lumivar_task_set_rt_state (task, "data");
    EXPECT_EQ (tn.counts["rt-state"], 1);
    EXPECT_EQ (tn.take (), 1);
    lumivar_task_set_block_total (task, G_MAXINT64);
    EXPECT_EQ (lumivar_task_get_block_total (task), G_MAXINT64);

    Ref<LumivarRepo> repo (lumivar_repo_new ());
    NotifyCounter rn (repo);
    // name is an always-replaced LumivarRepo member, so the second identical write still notifies,
    // giving 2. The null-over-null and empty-over-empty writes notify once each.
    lumivar_repo_set_name (repo, "Docs");
    lumivar_repo_set_name (repo, "Docs");
    lumivar_repo_set_relay_id (repo, nullptr); // null to null still notifies
    lumivar_repo_set_id (repo, "");
    EXPECT_EQ (rn.counts["name"], 2);
    EXPECT_EQ (rn.counts["relay-id"], 1);
    EXPECT_EQ (rn.counts["id"], 1);
    EXPECT_STREQ (repo->name, "Docs");
    // The typed getter returns the stored pointer itself, not a copy.
    EXPECT_EQ (lumivar_repo_get_name (repo), repo->name);
    rn.take ();

    // Any non-zero boolean is TRUE: 2 after TRUE is no change.
    lumivar_repo_set_encrypted (repo, TRUE);
    lumivar_repo_set_encrypted (repo, 2);
    EXPECT_EQ (lumivar_repo_get_encrypted (repo), TRUE);
    // Only the first write notifies. The stored value reads back as exactly TRUE, so 2 is
    // normalised on store.
    EXPECT_EQ (rn.take (), 1);
}

TEST (RpcObjects, NullStringRoundTrips)
{
    Ref<LumivarDiffEntry> diff (lumivar_diff_entry_new ());
    NotifyCounter dn (diff);
    // Null after "mov" notifies, and null after null does not, for a total of 2.
    lumivar_diff_entry_set_status (diff, "mov");
    lumivar_diff_entry_set_status (diff, nullptr);
    EXPECT_EQ (lumivar_diff_entry_get_status (diff), nullptr);
    lumivar_diff_entry_set_status (diff, nullptr);
    EXPECT_EQ (dn.take (), 2);

    // An empty text is not null.
    lumivar_diff_entry_set_status (diff, "");
    EXPECT_STREQ (lumivar_diff_entry_get_status (diff), "");
    EXPECT_EQ (dn.take (), 1);

    Ref<LumivarRepo> repo (lumivar_repo_new ());
    lumivar_repo_set_worktree (repo, "/w");
    // One g_object_set call clears both worktree and magic to null.
    g_object_set (repo, "worktree", nullptr, "magic", nullptr, nullptr);
    EXPECT_EQ (lumivar_repo_get_worktree (repo), nullptr);
    EXPECT_EQ (repo->worktree, nullptr);
    // w starts non-null so the test can see g_object_get overwrite it with null.
    gchar *w = (gchar *)"x";
    g_object_get (repo, "worktree", &w, nullptr);
    EXPECT_EQ (w, nullptr);
}

TEST (RpcObjects, RepoIdKeepsAtMost36Characters)
{
    const std::string uuid = "0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5";
    ASSERT_EQ (uuid.size (), 36u);
    struct Row {
        const char *name;
        const char *value; // null stands for null
        std::string expected;
    };
    const std::string longer = uuid + "abcd";
    // The id is cut at 36 bytes. If the cut would split a multi-byte UTF-8 character, the whole
    // character is dropped, leaving cut35's 35 bytes. Null stores the empty text.
    const std::string cut35 = uuid.substr (0, 35);
    const std::string with_accent = cut35 + "\xc3\xa9"
                                            "tail"; // 'é' spans bytes 36-37
    const Row rows[] = {
        {"library id", uuid.c_str (), uuid},
        {"40 characters", longer.c_str (), uuid},
        {"short", "abc", "abc"},
        {"empty", "", ""},
        {"null", nullptr, ""},
        {"character split by the cut", with_accent.c_str (), cut35},
        {"multi-byte before the cut", "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE (r.name);
        // A fresh buffer per row: a short value must not be read past its end.
        std::string owned = r.value ? r.value : "";
        std::vector<char> buf (owned.begin (), owned.end ());
        buf.push_back ('\0');
        const char *value = r.value ? buf.data () : nullptr;

        // Each row is applied through the typed setter and then by name, and both must give the
        // same result.
        for (int by_name = 0; by_name < 2; by_name++) {
            Ref<LumivarRepo> repo (lumivar_repo_new ());
            // A different id is set before the counter is attached, so each write below is a
            // change and must notify exactly once.
            lumivar_repo_set_id (repo, "ffffffff-ffff-ffff-ffff-ffffffffffff");
            NotifyCounter notes (repo);
            if (by_name)
                g_object_set (repo, "id", value, nullptr);
            else
                lumivar_repo_set_id (repo, value);
            EXPECT_EQ (std::string (lumivar_repo_get_id (repo)), r.expected);
            // The getter returns the struct's own array.
            EXPECT_EQ (lumivar_repo_get_id (repo), repo->id);
            EXPECT_EQ (notes.counts["id"], 1);
        }
    }
}

// Setting a member from its own current value must not read freed or
// overwritten memory (the sanitizer build checks this).
TEST (RpcObjects, RepoMembersCanBeSetFromTheirOwnValue)
{
    Ref<LumivarRepo> repo (lumivar_repo_new ());
    lumivar_repo_set_id (repo, "0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
    // The source here is the member itself, and in the next call an overlapping suffix of it
    // starting 9 bytes in. The result "4a5b-..." shows the overlapping copy is handled.
    lumivar_repo_set_id (repo, repo->id);
    EXPECT_STREQ (repo->id, "0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
    lumivar_repo_set_id (repo, repo->id + 9);
    EXPECT_STREQ (repo->id, "4a5b-6c7d-8e9f-a0b1c2d3e4f5");

    lumivar_repo_set_name (repo, "Photos");
    lumivar_repo_set_name (repo, lumivar_repo_get_name (repo));
    EXPECT_STREQ (repo->name, "Photos");
    lumivar_repo_set_desc (repo, "a long description");
    // Setting desc from desc + 2 drops the first two characters, leaving "long description".
    lumivar_repo_set_desc (repo, repo->desc + 2);
    EXPECT_STREQ (repo->desc, "long description");
}

TEST (RpcObjects, ReadingByNameGivesCopies)
{
    Ref<LumivarRepo> repo (lumivar_repo_new ());
    lumivar_repo_set_id (repo, "0c1d2e3f-4a5b-6c7d-8e9f-a0b1c2d3e4f5");
    lumivar_repo_set_name (repo, "Docs");
    lumivar_repo_set_magic (repo, "m");
    gchar *id = nullptr, *name = nullptr, *magic = nullptr;
    // g_object_get returns newly allocated copies that the caller must g_free. The differing
    // pointers show they are not the stored members.
    g_object_get (repo, "id", &id, "name", &name, "magic", &magic, nullptr);
    EXPECT_STREQ (id, repo->id);
    EXPECT_NE (id, repo->id);
    EXPECT_STREQ (name, "Docs");
    EXPECT_NE (name, repo->name);
    EXPECT_STREQ (magic, "m");
    EXPECT_NE (magic, lumivar_repo_get_magic (repo));
    g_free (id);
    g_free (name);
    g_free (magic);

    // The stored text stays valid while the caller's copy lives on after the
    // object is gone.
    LumivarFileSyncError *err = lumivar_file_sync_error_new ();
    lumivar_file_sync_error_set_path (err, "a/b.txt");
    gchar *path = nullptr;
    g_object_get (err, "path", &path, nullptr);
    // The copy is still valid after the object holding the original is finalised.
    g_object_unref (err);
    EXPECT_STREQ (path, "a/b.txt");
    g_free (path);
}

// Failed argument checks: captured criticals name the function.
struct CriticalCapture {
    std::vector<std::string> messages;
    guint handler;
    CriticalCapture ()
    {
        // Records criticals logged under the default (null) domain until the destructor removes
        // the handler.
        handler = g_log_set_handler (nullptr, G_LOG_LEVEL_CRITICAL, on_log, this);
    }
    ~CriticalCapture () { g_log_remove_handler (nullptr, handler); }
    static void on_log (const gchar *, GLogLevelFlags, const gchar *message, gpointer data)
    {
        static_cast<CriticalCapture *> (data)->messages.push_back (message);
    }
};

TEST (RpcObjects, NullObjectIsAFailedCheck)
{
    // Each call with a null object logs one critical and returns null, 0 or FALSE. Exactly five
    // messages must arrive, in call order, each naming its function and containing "self != NULL".
    CriticalCapture cap;
    EXPECT_EQ (lumivar_task_get_rt_state (nullptr), nullptr);
    EXPECT_EQ (lumivar_repo_get_id (nullptr), nullptr);
    EXPECT_EQ (lumivar_file_sync_error_get_timestamp (nullptr), 0);
    EXPECT_EQ (lumivar_sync_task_get_force_upload (nullptr), FALSE);
    lumivar_task_set_fs_objects_done (nullptr, 3);
    ASSERT_EQ (cap.messages.size (), 5u);
    const char *functions[] = {
        "lumivar_task_get_rt_state", "lumivar_repo_get_id", "lumivar_file_sync_error_get_timestamp",
        "lumivar_sync_task_get_force_upload", "lumivar_task_set_fs_objects_done"};
    for (size_t i = 0; i < 5; i++) {
        EXPECT_NE (cap.messages[i].find (functions[i]), std::string::npos) << cap.messages[i];
        EXPECT_NE (cap.messages[i].find ("self != NULL"), std::string::npos) << cap.messages[i];
    }
}

// _construct builds a subtype whose inherited properties work as in the base.
TEST (RpcObjects, ConstructMakesSubtypes)
{
    GTypeQuery q;
    // The query supplies the base class and instance sizes. The subtype keeps the class size and
    // adds one gint64 to the instance.
    g_type_query (lumivar_clone_task_get_type (), &q);
    // Being static, the registration runs once per process; registering the same type name a
    // second time would fail.
    static GType sub = g_type_register_static_simple (
        lumivar_clone_task_get_type (), "TestCloneTaskSub", q.class_size, nullptr,
        q.instance_size + sizeof (gint64), nullptr, GTypeFlags (0));
    // Constructing through the subtype yields an object of that type whose inherited properties
    // default, set and read as in the base.
    Ref<LumivarCloneTask> task (lumivar_clone_task_construct (sub));
    EXPECT_EQ (G_OBJECT_TYPE (task.p), sub);
    EXPECT_EQ (lumivar_clone_task_get_error (task), 0);
    lumivar_clone_task_set_worktree (task, "/w");
    g_object_set (task, "error", 4, nullptr);
    EXPECT_STREQ (lumivar_clone_task_get_worktree (task), "/w");
    EXPECT_EQ (lumivar_clone_task_get_error (task), 4);
}

} // namespace
