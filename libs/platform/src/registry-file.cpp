/*
 * Reads and writes a text form of registry keys: bracketed key paths, each followed by name=data
 * lines. parse turns the text into a Document made of a preamble and ordered sections; each
 * section holds typed value lines and keeps any other line verbatim. Key paths and value names are
 * matched ignoring ASCII case, so repeated keys and repeated values merge into one. format writes
 * a Document back: blank lines are dropped on reading, and one is put before each section. Data is
 * a quoted string, expand: with a quoted string, dword: with up to eight hex digits, hex: with
 * comma-separated bytes, or hex(type): with bytes.
 */
#include "registry-file.h"

#include <cstdio>

namespace platform::regfile {

namespace {

const char kHex[] = "0123456789abcdef";

int hex_digit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Strips spaces, tabs and carriage returns from both ends; an all-blank string gives an empty one.
std::string trim (const std::string &s)
{
    size_t b = s.find_first_not_of (" \t\r");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of (" \t\r");
    return s.substr (b, e - b + 1);
}

// Only s is folded, so prefix must be given in lowercase.
bool starts_with_ci (const std::string &s, const std::string &prefix)
{
    return s.size () >= prefix.size () && fold (s.substr (0, prefix.size ())) == prefix;
}

// Backslash, quote, newline, CR and tab get letter escapes. Other control bytes and 0x7f become \x
// with two hex digits, so byte 27 gives "\x1b". Bytes from 0x80 up are copied as they are.
std::string quote (const std::string &text)
{
    std::string out = "\"";
    for (unsigned char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7f) {
                out += "\\x";
                out += kHex[c >> 4];
                out += kHex[c & 15];
            } else {
                out += char (c);
            }
        }
    }
    return out + "\"";
}

/* Reads a quoted text starting at s[*pos] == '"'; leaves *pos after the
 * closing quote. */
bool unquote (const std::string &s, size_t *pos, std::string *out)
{
    // A backslash at the very end or a missing closing quote makes the text invalid.
    size_t i = *pos + 1;
    std::string text;
    while (i < s.size () && s[i] != '"') {
        char c = s[i++];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (i >= s.size ())
            return false;
        char e = s[i++];
        switch (e) {
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        case 'x': {
            // \x needs exactly two hex digits of either case; fewer fail the whole value.
            int hi = i < s.size () ? hex_digit (s[i]) : -1;
            int lo = i + 1 < s.size () ? hex_digit (s[i + 1]) : -1;
            if (hi < 0 || lo < 0)
                return false;
            text += char (hi * 16 + lo);
            i += 2;
            break;
        }
        default:
            text += e; /* \\, \" and anything else stand for themselves */
        }
    }
    if (i >= s.size ())
        return false;
    *pos = i + 1;
    *out = std::move (text);
    return true;
}

// Two lowercase digits per byte, joined by commas: bytes 0xAB and 0x01 give "ab,01", and no bytes
// give an empty string.
std::string hex_bytes (const std::string &bytes)
{
    std::string out;
    for (size_t i = 0; i < bytes.size (); ++i) {
        if (i)
            out += ',';
        out += kHex[(unsigned char)bytes[i] >> 4];
        out += kHex[(unsigned char)bytes[i] & 15];
    }
    return out;
}

/* 1 to `max_digits` hex digits, nothing else. */
bool parse_hex_number (const std::string &digits, size_t max_digits, uint32_t *out)
{
    // The digit limit keeps the result in range: 8 digits fill a uint32_t, and 2 fill a byte.
    if (digits.empty () || digits.size () > max_digits)
        return false;
    uint32_t n = 0;
    for (char c : digits) {
        int d = hex_digit (c);
        if (d < 0)
            return false;
        n = n * 16 + uint32_t (d);
    }
    *out = n;
    return true;
}

bool parse_hex_bytes (const std::string &s, std::string *out)
{
    std::string bytes;
    // Blanks around each item are allowed, and an empty input gives zero bytes. A trailing comma
    // ends the list, so "01," gives one byte, but an empty item between commas, as in "01,,02",
    // fails.
    std::string t = trim (s);
    size_t i = 0;
    while (i < t.size ()) {
        size_t comma = t.find (',', i);
        std::string item =
            trim (t.substr (i, comma == std::string::npos ? std::string::npos : comma - i));
        uint32_t v;
        if (!parse_hex_number (item, 2, &v))
            return false;
        bytes += char (v);
        if (comma == std::string::npos)
            break;
        i = comma + 1;
    }
    *out = std::move (bytes);
    return true;
}

bool parse_data (const std::string &s, RegValue *value)
{
    std::string t = trim (s);
    std::string text;
    size_t pos = 0;
    // A plain quoted string must end the data exactly; anything after the closing quote fails.
    if (!t.empty () && t[0] == '"') {
        if (!unquote (t, &pos, &text) || pos != t.size ())
            return false;
        *value = RegValue::string (text);
        return true;
    }
    if (starts_with_ci (t, "expand:")) {
        pos = 7;
        if (pos >= t.size () || t[pos] != '"' || !unquote (t, &pos, &text) || pos != t.size ())
            return false;
        *value = RegValue::expand_string (text);
        return true;
    }
    if (starts_with_ci (t, "dword:")) {
        uint32_t n;
        if (!parse_hex_number (trim (t.substr (6)), 8, &n))
            return false;
        *value = RegValue::dword (n);
        return true;
    }
    if (starts_with_ci (t, "hex:")) {
        value->type = kRegBinary;
        return parse_hex_bytes (t.substr (4), &value->data);
    }
    if (starts_with_ci (t, "hex(")) {
        size_t close = t.find ("):");
        uint32_t type;
        // The type between "hex(" and "):" has up to eight hex digits, so "hex(7):41,00" gives
        // type 7 with bytes 0x41 and 0x00.
        if (close == std::string::npos || !parse_hex_number (t.substr (4, close - 4), 8, &type))
            return false;
        value->type = type;
        return parse_hex_bytes (t.substr (close + 2), &value->data);
    }
    return false;
}

bool parse_value_line (const std::string &line, Line *out)
{
    std::string t = trim (line);
    std::string name;
    size_t pos = 0;
    // Comment lines starting with ';' or '#' are not values; parse keeps them as raw lines.
    if (t.empty () || t[0] == ';' || t[0] == '#')
        return false;
    // "@" names the default value, stored with an empty name. A quoted name may hold escapes, and
    // an unquoted name runs to the first '=' with blanks trimmed.
    if (t[0] == '@') {
        pos = 1;
    } else if (t[0] == '"') {
        if (!unquote (t, &pos, &name))
            return false;
    } else {
        pos = t.find ('=');
        if (pos == std::string::npos)
            return false;
        name = trim (t.substr (0, pos));
    }
    while (pos < t.size () && (t[pos] == ' ' || t[pos] == '\t'))
        ++pos;
    if (pos >= t.size () || t[pos] != '=')
        return false;
    RegValue value;
    if (!parse_data (t.substr (pos + 1), &value))
        return false;
    out->is_value = true;
    out->name = std::move (name);
    out->value = std::move (value);
    return true;
}

std::string format_value (const Line &line)
{
    // An empty name is written as "@", so a quoted empty name that was read in comes back out as
    // the default value.
    std::string out = line.name.empty () ? "@" : quote (line.name);
    out += '=';
    const RegValue &v = line.value;
    uint32_t n;
    if (v.type == kRegSz) {
        out += quote (v.data);
    } else if (v.type == kRegExpandSz) {
        out += "expand:" + quote (v.data);
    } else if (v.type == kRegDword && v.to_dword (&n)) {
        char buf[16];
        snprintf (buf, sizeof (buf), "dword:%08x", n);
        out += buf;
    } else if (v.type == kRegBinary) {
        out += "hex:" + hex_bytes (v.data);
    } else {
        char buf[24];
        // Holds the longest header, "hex(ffffffff):", with room to spare.
        snprintf (buf, sizeof (buf), "hex(%x):", v.type);
        out += buf + hex_bytes (v.data);
    }
    return out;
}

} // namespace

std::string fold (const std::string &s)
{
    std::string out = s;
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = char (c - 'A' + 'a');
    return out;
}

// Splits on backslashes and drops empty pieces, so repeated, leading and trailing separators
// vanish: "\A\\B\" becomes "A\B". The loop runs to size() inclusive so the final piece is taken.
std::string normalise (const std::string &path)
{
    std::string out;
    size_t i = 0;
    while (i <= path.size ()) {
        size_t sep = path.find ('\\', i);
        if (sep == std::string::npos)
            sep = path.size ();
        if (sep > i)
            out += (out.empty () ? "" : "\\") + path.substr (i, sep - i);
        i = sep + 1;
    }
    return out;
}

std::string full_path (RegRoot root, const std::string &key)
{
    return normalise (std::string (reg_root_name (root)) + "\\" + key);
}

// Works line by line, ending lines at \n and dropping a trailing \r. Non-blank lines before the
// first key go to the preamble verbatim, and blank lines are dropped everywhere. Any non-blank
// line that is neither a section header nor a value is kept raw in the current section.
Document parse (const std::string &text)
{
    Document doc;
    size_t i = 0;
    while (i < text.size ()) {
        size_t nl = text.find ('\n', i);
        std::string line = text.substr (i, nl == std::string::npos ? std::string::npos : nl - i);
        i = nl == std::string::npos ? text.size () : nl + 1;
        if (!line.empty () && line.back () == '\r')
            line.pop_back ();

        std::string t = trim (line);
        if (t.size () >= 2 && t.front () == '[' && t.back () == ']') {
            std::string path = normalise (t.substr (1, t.size () - 2));
            // A key written twice (in any case) is one key: later lines join it.
            Section *same = find_section (doc, path);
            // The existing section is moved to the end because the lines that follow always go to
            // the last section. Its first spelling of the path is kept.
            if (same) {
                Section moved = std::move (*same);
                doc.sections.erase (doc.sections.begin () + (same - doc.sections.data ()));
                doc.sections.push_back (std::move (moved));
            } else {
                doc.sections.push_back (Section{path, {}});
            }
            continue;
        }
        if (doc.sections.empty ()) {
            if (!t.empty ())
                doc.preamble.push_back (line);
            continue;
        }
        Line parsed;
        if (parse_value_line (line, &parsed)) {
            Section &section = doc.sections.back ();
            // A repeated value keeps its first position and name spelling but takes the data read
            // last.
            Line *existing = find_value (section, parsed.name);
            if (existing)
                existing->value = std::move (parsed.value); /* the last one read wins */
            else
                section.lines.push_back (std::move (parsed));
        } else if (!t.empty ()) {
            Line raw;
            raw.raw = line;
            doc.sections.back ().lines.push_back (std::move (raw));
        }
    }
    return doc;
}

std::string format (const Document &doc)
{
    std::string out;
    for (const auto &line : doc.preamble)
        out += line + "\n";
    for (const auto &section : doc.sections) {
        // A blank line separates each section from whatever was written before it.
        if (!out.empty ())
            out += "\n";
        out += "[" + section.path + "]\n";
        for (const auto &line : section.lines)
            out += (line.is_value ? format_value (line) : line.raw) + "\n";
    }
    return out;
}

// The returned pointer points into doc.sections and stays valid only until that vector changes.
Section *find_section (Document &doc, const std::string &path)
{
    std::string want = fold (path);
    for (auto &section : doc.sections)
        if (fold (section.path) == want)
            return &section;
    return nullptr;
}

Line *find_value (Section &section, const std::string &name)
{
    std::string want = fold (name);
    for (auto &line : section.lines)
        if (line.is_value && fold (line.name) == want)
            return &line;
    return nullptr;
}

// True for the key itself or for any key beneath it, compared ignoring case: a section "HKCU\A\B"
// makes "hkcu\a" exist, while "HKCU\AB" does not.
bool key_exists (const Document &doc, const std::string &path)
{
    std::string want = fold (path);
    for (const auto &section : doc.sections) {
        std::string have = fold (section.path);
        if (have == want ||
            (have.size () > want.size () && have.compare (0, want.size (), want) == 0 &&
             have[want.size ()] == '\\'))
            return true;
    }
    return false;
}

} // namespace platform::regfile
