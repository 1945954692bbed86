/*
 * The context menu's texts in the user's language: English, Chinese
 * ("zh"), German ("de") or French ("fr"), chosen by the two-letter code of
 * the user's language (platform/shell-api.h); any other language shows
 * English.
 *
 *     const std::string &shown = menuText ("get share link");
 *
 * The process's map is built on first use and kept; texts are UTF-8.
 */
#ifndef TV_EXT_MENU_TRANSLATIONS_H
#define TV_EXT_MENU_TRANSLATIONS_H

#include <map>
#include <string>

namespace lumivar {

// English text to shown text for `language`; empty for English and every
// language without a column.
std::map<std::string, std::string> menuTranslationsFor (const std::string &language);

// The process's map, of the user's language at its first use.
const std::map<std::string, std::string> &getMenuTranslations ();

// `english` as the process's map shows it (itself when untranslated).
std::string menuText (const std::string &english);

// Builds the process's map anew at its next use; for tests that switch
// languages.
void resetMenuTranslations ();

} // namespace lumivar

#endif
