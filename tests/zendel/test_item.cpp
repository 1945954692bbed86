/*
 * Implements a GObject type whose properties cover the value kinds the JSON conversion handles,
 * plus one double, "ratio", that the tests expect it to skip. It also has a narrow-range int,
 * "percent", limited to 0..100. set_property and get_property map each property id to a field of
 * the instance struct. finalize frees the two string fields, and class_init installs all eight
 * properties.
 */
#include "test_item.h"

G_DEFINE_TYPE (TestItem, test_item, G_TYPE_OBJECT)

enum {
    // GObject property ids must be nonzero, so PROP_0 only holds the zero slot.
    PROP_0,
    PROP_NAME,
    PROP_COUNT,
    PROP_SIZE,
    PROP_FLAG,
    PROP_REPO_ID,
    PROP_LEVEL,
    PROP_PERCENT,
    PROP_RATIO,
};

static void test_item_set_property (GObject *object, guint id, const GValue *v, GParamSpec *spec)
{
    TestItem *item = TEST_ITEM (object);
    switch (id) {
    case PROP_NAME:
        // The previous string is freed before the copy, so setting a name twice does not leak.
        g_free (item->name);
        item->name = g_value_dup_string (v);
        break;
    case PROP_COUNT:
        item->count = g_value_get_int (v);
        break;
    case PROP_SIZE:
        item->size = g_value_get_int64 (v);
        break;
    case PROP_FLAG:
        item->flag = g_value_get_boolean (v);
        break;
    case PROP_REPO_ID:
        g_free (item->repo_id);
        item->repo_id = g_value_dup_string (v);
        break;
    case PROP_LEVEL:
        item->level = g_value_get_uint (v);
        break;
    case PROP_PERCENT:
        item->percent = g_value_get_int (v);
        break;
    case PROP_RATIO:
        item->ratio = g_value_get_double (v);
        break;
    default:
        // An id that has no case here gets GLib's standard warning.
        G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, spec);
    }
}

static void test_item_get_property (GObject *object, guint id, GValue *v, GParamSpec *spec)
{
    TestItem *item = TEST_ITEM (object);
    switch (id) {
    case PROP_NAME:
        g_value_set_string (v, item->name);
        break;
    case PROP_COUNT:
        g_value_set_int (v, item->count);
        break;
    case PROP_SIZE:
        g_value_set_int64 (v, item->size);
        break;
    case PROP_FLAG:
        g_value_set_boolean (v, item->flag);
        break;
    case PROP_REPO_ID:
        g_value_set_string (v, item->repo_id);
        break;
    case PROP_LEVEL:
        g_value_set_uint (v, item->level);
        break;
    case PROP_PERCENT:
        g_value_set_int (v, item->percent);
        break;
    case PROP_RATIO:
        g_value_set_double (v, item->ratio);
        break;
    default:
        G_OBJECT_WARN_INVALID_PROPERTY_ID (object, id, spec);
    }
}

static void test_item_finalize (GObject *object)
{
    TestItem *item = TEST_ITEM (object);
    g_free (item->name);
    g_free (item->repo_id);
    // Chaining to the parent finalize is required after freeing the strings, or the GObject itself
    // is not released.
    G_OBJECT_CLASS (test_item_parent_class)->finalize (object);
}

static void test_item_class_init (TestItemClass *klass)
{
    GObjectClass *oc = G_OBJECT_CLASS (klass);
    oc->set_property = test_item_set_property;
    oc->get_property = test_item_get_property;
    oc->finalize = test_item_finalize;
    // G_PARAM_STATIC_STRINGS fits because every name and blurb below is a string literal.
    const GParamFlags rw = GParamFlags (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property (oc, PROP_NAME,
                                     g_param_spec_string ("name", "name", "name", NULL, rw));
    g_object_class_install_property (
        oc, PROP_COUNT, g_param_spec_int ("count", "count", "count", G_MININT, G_MAXINT, 0, rw));
    g_object_class_install_property (
        oc, PROP_SIZE, g_param_spec_int64 ("size", "size", "size", G_MININT64, G_MAXINT64, 0, rw));
    g_object_class_install_property (oc, PROP_FLAG,
                                     g_param_spec_boolean ("flag", "flag", "flag", FALSE, rw));
    // The canonical name uses '-'; GLib also accepts "repo_id" when setting, since it treats '_'
    // and '-' as the same in property names.
    g_object_class_install_property (
        oc, PROP_REPO_ID, g_param_spec_string ("repo-id", "repo-id", "repo-id", NULL, rw));
    g_object_class_install_property (
        oc, PROP_LEVEL, g_param_spec_uint ("level", "level", "level", 0, G_MAXUINT, 0, rw));
    // GLib validates values against this 0..100 range, which lets a JSON value like 101 be
    // refused.
    g_object_class_install_property (
        oc, PROP_PERCENT, g_param_spec_int ("percent", "percent", "percent", 0, 100, 0, rw));
    g_object_class_install_property (oc, PROP_RATIO,
                                     g_param_spec_double ("ratio", "ratio", "ratio", 0, 1, 0, rw));
}

// Instance memory starts zeroed, so strings start NULL and numbers start 0, which are the defaults
// the JSON tests expect.
static void test_item_init (TestItem *item) {}
