/*
 * Builds the case key that the header's rule describes. A pure ASCII name is upper-cased byte by
 * byte. A name that is not valid UTF-8 keeps its raw bytes. Any other name has each character
 * passed through glib's one-to-one upper-case mapping, except those above U+FFFF. The copy and the
 * comparison are both built on this key.
 */
#include "name-case.h"

#include <algorithm>

std::string lumv_name_case_key (std::string_view name)
{
    std::string key (name);
    // Fast path: without any byte of 0x80 or above, ASCII upper-casing alone gives the key.
    if (std::none_of (key.begin (), key.end (), [] (char c) { return c & 0x80; })) {
        for (char &c : key)
            c = g_ascii_toupper (c);
        return key;
    }
    // Invalid bytes keep the key invalid UTF-8, unlike any valid name's.
    if (!g_utf8_validate (name.data (), (gssize)name.size (), NULL))
        return key;
    key.clear ();
    const char *end = name.data () + name.size ();
    for (const char *p = name.data (); p < end; p = g_utf8_next_char (p)) {
        gunichar c = g_utf8_get_char (p);
        char buf[6];
        // Six bytes is the most g_unichar_to_utf8 writes for one character.
        key.append (buf, g_unichar_to_utf8 (c > 0xFFFF ? c : g_unichar_toupper (c), buf));
    }
    return key;
}

char *lumv_name_case_key_dup (std::string_view name)
{
    std::string key = lumv_name_case_key (name);
    return g_strndup (key.data (), key.size ());
}

gboolean lumv_names_equal_ignoring_case (std::string_view a, std::string_view b)
{
    return lumv_name_case_key (a) == lumv_name_case_key (b);
}
