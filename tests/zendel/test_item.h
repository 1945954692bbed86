/*
 * A small object type for the tests: one property of each kind that
 * travels, one that does not (a double) and one with a narrow range.
 */
#ifndef ZENDEL_TEST_ITEM_H
#define ZENDEL_TEST_ITEM_H

#include <glib-object.h>

G_BEGIN_DECLS

#define TEST_TYPE_ITEM (test_item_get_type ())
G_DECLARE_FINAL_TYPE (TestItem, test_item, TEST, ITEM, GObject)

struct _TestItem {
    GObject parent;
    char *name;    /* "name", string */
    int count;     /* "count", int */
    gint64 size;   /* "size", int64 */
    gboolean flag; /* "flag", boolean */
    char *repo_id; /* "repo-id", string */
    guint level;   /* "level", uint */
    int percent;   /* "percent", int 0..100 */
    double ratio;  /* "ratio", double: never on the wire */
};

G_END_DECLS

#endif
