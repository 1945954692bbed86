/*
 * Desktop entries: the files through which the desktop starts a program with
 * the session (autostart) and hands it links of its URL scheme.
 *
 *   autostart entry   = $XDG_CONFIG_HOME/autostart/APP.desktop (present and
 *                       not "Hidden=true": the program starts with the
 *                       session);
 *   URL-scheme entry  = $XDG_DATA_HOME/applications/APP.desktop with
 *                       "MimeType=x-scheme-handler/SCHEME;", made the
 *                       scheme's default handler through `xdg-mime` when it
 *                       is installed.
 *
 * Entries are written whole (files.h), mode 0644 in folders made 0700.
 * Functions return 0 on success and -1 on failure, with a readable reason in
 * `err` when it is given.
 */
#ifndef PLATFORM_DESKTOP_ENTRY_H
#define PLATFORM_DESKTOP_ENTRY_H

#include <string>
#include <utility>
#include <vector>

namespace platform {

/* The keys of group "[Desktop Entry]", in the order they are written. */
using DesktopFields = std::vector<std::pair<std::string, std::string>>;

/* The file text: the group line and one "Key=Value" line per field, each
 * value escaped as a string value ("\\", "\n", "\t", "\r", a leading "\s"). */
std::string desktop_entry_text (const DesktopFields &fields);

/* An Exec line running `program` with `args`, each quoted and escaped so
 * that the desktop passes it unchanged (a literal '%' doubled). Field codes
 * such as "%u" go in `codes`, appended unquoted. */
std::string desktop_exec_line (const std::string &program, const std::vector<std::string> &args,
                               const std::vector<std::string> &codes = {});

/* The raw value of `key` in group "[Desktop Entry]" of `text`; false when
 * the group or the key is missing. */
bool desktop_entry_value (const std::string &text, const std::string &key, std::string *value);

/* Autostart entry of `app_id`. */
std::string autostart_entry_path (const std::string &app_id);

/* Makes `program` (absolute path, no arguments) start with the session,
 * under the display name `name`. */
int autostart_enable (const std::string &app_id, const std::string &name,
                      const std::string &program, std::string *err = nullptr);

/* Removes the autostart entry; -1 also when there was none. */
int autostart_disable (const std::string &app_id, std::string *err = nullptr);

/* True when the autostart entry can be read, is a desktop entry and is not
 * hidden. An unreadable entry counts as not enabled. */
bool autostart_enabled (const std::string &app_id);

/* The URL-scheme entry of `app_id`. */
std::string url_handler_entry_path (const std::string &app_id);

/* Writes the URL-scheme entry that runs `program` with `args` and the
 * clicked link ("%u"), then, only when the entry changed, refreshes the
 * desktop's handlers (url_scheme_refresh_handlers). */
int url_scheme_register (const std::string &scheme, const std::string &app_id,
                         const std::string &name, const std::string &program,
                         const std::vector<std::string> &args, std::string *err = nullptr);

/* The first half of url_scheme_register: writes the entry unless it
 * already reads exactly so; `changed` tells which. */
int url_scheme_write_entry (const std::string &scheme, const std::string &app_id,
                            const std::string &name, const std::string &program,
                            const std::vector<std::string> &args, bool *changed,
                            std::string *err = nullptr);

/* The second half: refreshes the desktop's handler cache
 * (`update-desktop-database`) and makes the entry the default handler of
 * x-scheme-handler/`scheme` (`xdg-mime default`), each when installed; a
 * helper that fails is reported in `err`. Waits for both programs, so a
 * program with a window calls it off its GUI thread. */
void url_scheme_refresh_handlers (const std::string &scheme, const std::string &app_id,
                                  std::string *err = nullptr);

} // namespace platform

#endif
