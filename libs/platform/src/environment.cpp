/*
 * Replaces each %NAME% with the value of the environment variable NAME, keeping unknown or empty
 * names and an unpaired '%' as written; the result is always true.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace platform {

bool expand_environment_strings (const std::string &text, std::string *out)
{
    std::string result;
    size_t i = 0;
    while (i < text.size ()) {
        if (text[i] != '%') {
            result += text[i++];
            continue;
        }
        size_t close = text.find ('%', i + 1);
        if (close == std::string::npos) {
            result.append (text, i, std::string::npos);
            break;
        }
        std::string name = text.substr (i + 1, close - i - 1);
        // An empty name keeps the first '%' and rescans from the second, so "%%" comes out as
        // "%%".
        const char *value = name.empty () ? nullptr : getenv (name.c_str ());
        if (value) {
            result += value;
            i = close + 1;
        } else {
            /* The closing '%' may open the next reference: "%UNSET%HOME%". */
            result.append (text, i, close - i);
            i = close;
        }
    }
    *out = result;
    return true;
}

} // namespace platform
