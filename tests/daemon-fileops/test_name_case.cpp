#include "name-case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST (NameCase, ComparesAsWindowsDoes)
{
    struct {
        const char *a, *b;
        bool same;
    } rows[] = {
        {"readme.TXT", "README.txt", true},
        {"Docs/a.txt", "docs/A.TXT", true},
        {"a.txt", "b.txt", false},
        {"a", "a ", false},
        {"", "", true},
        // One character to one character: no expansion, no merge.
        {"stra\u00dfe", "STRASSE", false},
        {"stra\u00dfe", "STRA\u00dfE", true},
        {"\u00df", "\u1e9e", false}, // ß has no one-character upper case
        {"\ufb01le", "FILE", false}, // the ligature stays one character
        // Turkish i: dotless ı upper-cases to I, dotted İ only to itself.
        {"i", "I", true},
        {"\u0131", "I", true},
        {"\u0131", "i", true},
        {"\u0130", "i", false},
        {"\u0130", "I", false},
        {"\u0130", "\u0130", true},
        // Greek sigma: final and medial both upper-case to Σ.
        {"\u03c2", "\u03c3", true},
        {"\u03bf\u03b4\u03bf\u03c2", "\u039f\u0394\u039f\u03a3", true},
        // Combining marks compare as they are, without normalisation.
        {"\u00e9", "e\u0301", false},
        {"\u00e9", "\u00c9", true},
        {"e\u0301", "E\u0301", true},
        // Outside the Basic Multilingual Plane nothing changes case.
        {"\U00010428", "\U00010400", false},
        // Invalid UTF-8 equals only the same bytes, never a valid name.
        {"\xff", "\xff", true},
        {"a\xff", "A\xff", false},
        {"\xe9", "\u00e9", false},
        {"\xc3", "\u00c3", false},
        {"caf\xc3", "CAF\xc3", false},
    };
    for (const auto &r : rows) {
        EXPECT_EQ (lumv_names_equal_ignoring_case (r.a, r.b) != FALSE, r.same)
            << "'" << r.a << "' / '" << r.b << "'";
        // The key agrees with the comparison, so hash lookups find the same.
        char *a = lumv_name_case_key_dup (r.a);
        EXPECT_EQ (a == lumv_name_case_key (r.b), r.same) << "'" << r.a << "' / '" << r.b << "'";
        g_free (a);
    }
}

} // namespace
