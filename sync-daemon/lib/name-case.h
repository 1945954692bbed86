/*
 * The one rule for names that are the same but for letter case.
 *
 * Worktrees keep the rules of the Windows file system on any system (see
 * path-utils.h), so names compare as it compares them: character by
 * character, each mapped through the simple (one to one) upper-case table.
 * Consequences that callers may rely on:
 *   - no character expands or merges: "ß" is not "SS", "ﬁ" is not "FI";
 *   - no normalisation: "é" as one character is not "e" followed by a
 *     combining acute accent, and combining marks compare as they are;
 *   - final and medial sigma, "ς" and "σ", both map to "Σ": the same;
 *   - dotless "ı" maps to "I", so it is the same as "i"; dotted "İ" maps to
 *     itself and is neither "i" nor "I";
 *   - characters outside the Basic Multilingual Plane compare exactly
 *     (Windows maps UTF-16 code units, and a surrogate has no case).
 * A name that is not valid UTF-8 is never the same as a valid one; two
 * invalid names are the same only when their bytes are.
 *
 * Every test of letter case in the daemon (case conflicts on disk, the
 * scan, the change events, the index, the change set and the checkout)
 * goes through this rule, so all of them agree on which names clash.
 * Paths compare component by component: '/' maps to itself.
 */
#ifndef LUMV_NAME_CASE_H
#define LUMV_NAME_CASE_H

#include <glib.h>

#include <string>
#include <string_view>

/* The case key of `name`: two names are the same but for letter case
 * exactly when their keys are equal, so it keys the hash tables that find
 * a name in any letter case. */
std::string lumv_name_case_key (std::string_view name);

/* The same as a new string (g_free), for GHashTable keys. */
char *lumv_name_case_key_dup (std::string_view name);

/* TRUE when `a` and `b` are the same but for letter case (identical names
 * included). */
gboolean lumv_names_equal_ignoring_case (std::string_view a, std::string_view b);

#endif
