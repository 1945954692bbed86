/*
 * Environment references in configured texts.
 */
#ifndef PLATFORM_ENVIRONMENT_H
#define PLATFORM_ENVIRONMENT_H

#include <string>

namespace platform {

/* Expands the %NAME% references of `text` (UTF-8) into `*out` with the
 * values of the environment variables they name, as Windows expands
 * environment strings: a reference to a variable that is not set, and a '%'
 * without a closing one, stay in the text as written. False, with `*out`
 * untouched, when the expansion fails. */
bool expand_environment_strings (const std::string &text, std::string *out);

} // namespace platform

#endif
