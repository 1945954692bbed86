/*
 * Writes freedesktop desktop entries: desktop_entry_text turns ordered key/value pairs into a
 * [Desktop Entry] group with escaped values, desktop_exec_line builds a quoted Exec line, and
 * desktop_entry_value reads one key back. Autostart entries live under config_home()/autostart and
 * URL-scheme handlers under data_home()/applications, each named by its app id. Registering a
 * scheme rewrites the entry, and reruns the desktop helpers, only when the text would change.
 */
#include "platform/desktop-entry.h"

#include "platform/files.h"
#include "platform/spawn.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace platform {

namespace {

const char kGroup[] = "[Desktop Entry]";

// Only a leading space is written as \s, so a reader that trims whitespace keeps it: " a b"
// becomes "\sa b".
std::string escape_value (const std::string &value)
{
    std::string out;
    for (size_t i = 0; i < value.size (); ++i) {
        char c = value[i];
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case ' ':
            out += i == 0 ? "\\s" : " ";
            break;
        default:
            out += c;
        }
    }
    return out;
}

/* One Exec argument in double quotes, with the characters that stay
 * special inside them escaped and '%' doubled. */
std::string quote_arg (const std::string &arg)
{
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    return out + "\"";
}

std::string trim (const std::string &s)
{
    // Also strips '\r', so lines of a file with CRLF endings still compare equal; an all-blank
    // string gives an empty one.
    size_t b = s.find_first_not_of (" \t\r");
    if (b == std::string::npos)
        return {};
    return s.substr (b, s.find_last_not_of (" \t\r") - b + 1);
}

int write_entry (const std::string &dir, const std::string &path, const DesktopFields &fields,
                 std::string *err)
{
    // The folder is made private (0700) while the entry itself is 0644.
    if (make_dirs (dir, 0700, err) < 0)
        return -1;
    return write_file_atomic (path, desktop_entry_text (fields), 0644, err);
}

} // namespace

std::string desktop_entry_text (const DesktopFields &fields)
{
    std::string out = std::string (kGroup) + "\n";
    for (const auto &[key, value] : fields)
        out += key + "=" + escape_value (value) + "\n";
    return out;
}

std::string desktop_exec_line (const std::string &program, const std::vector<std::string> &args,
                               const std::vector<std::string> &codes)
{
    std::string line = quote_arg (program);
    for (const auto &arg : args)
        line += " " + quote_arg (arg);
    // Field codes such as %u are appended unquoted so the launcher still substitutes them.
    for (const auto &code : codes)
        line += " " + code;
    return line;
}

bool desktop_entry_value (const std::string &text, const std::string &key, std::string *value)
{
    bool in_group = false;
    size_t i = 0;
    while (i < text.size ()) {
        size_t nl = text.find ('\n', i);
        std::string line =
            trim (text.substr (i, nl == std::string::npos ? std::string::npos : nl - i));
        i = nl == std::string::npos ? text.size () : nl + 1;
        // A line starting with '[' opens a group; keys are read only inside [Desktop Entry], so a
        // key of the same name in an action group is ignored.
        if (!line.empty () && line[0] == '[') {
            in_group = line == kGroup;
            continue;
        }
        size_t eq = line.find ('=');
        // The first match wins; keys compare with exact case, and the value is trimmed but not
        // unescaped.
        if (in_group && eq != std::string::npos && trim (line.substr (0, eq)) == key) {
            *value = trim (line.substr (eq + 1));
            return true;
        }
    }
    return false;
}

std::string autostart_entry_path (const std::string &app_id)
{
    return config_home () + "/autostart/" + app_id + ".desktop";
}

int autostart_enable (const std::string &app_id, const std::string &name,
                      const std::string &program, std::string *err)
{
    DesktopFields fields = {
        {"Type", "Application"},
        {"Name", name},
        {"Exec", desktop_exec_line (program, {})},
        {"Terminal", "false"},
    };
    return write_entry (config_home () + "/autostart", autostart_entry_path (app_id), fields, err);
}

int autostart_disable (const std::string &app_id, std::string *err)
{
    std::string path = autostart_entry_path (app_id);
    // An entry that does not exist also fails, with the unlink error in err.
    if (unlink (path.c_str ()) < 0) {
        if (err)
            *err = "cannot remove " + path + ": " + strerror (errno);
        return -1;
    }
    return 0;
}

bool autostart_enabled (const std::string &app_id)
{
    std::string text, hidden, type;
    if (read_file (autostart_entry_path (app_id), &text) < 0 ||
        !desktop_entry_value (text, "Type", &type))
        return false;
    // Enabled means the file reads and has a Type key, and Hidden is not "true"; Hidden=false, or
    // no Hidden at all, counts as enabled.
    return !(desktop_entry_value (text, "Hidden", &hidden) && hidden == "true");
}

std::string url_handler_entry_path (const std::string &app_id)
{
    return data_home () + "/applications/" + app_id + ".desktop";
}

int url_scheme_write_entry (const std::string &scheme, const std::string &app_id,
                            const std::string &name, const std::string &program,
                            const std::vector<std::string> &args, bool *changed, std::string *err)
{
    std::string mime = "x-scheme-handler/" + scheme;
    DesktopFields fields = {
        {"Type", "Application"},
        {"Name", name},
        {"Exec", desktop_exec_line (program, args, {"%u"})},
        {"Terminal", "false"},
        {"NoDisplay", "true"},
        {"MimeType", mime + ";"},
    };
    std::string old;
    // Compares the whole text that would be written, so any difference in name, program, arguments
    // or field order counts as a change; a missing or unreadable file also counts as changed.
    if (read_file (url_handler_entry_path (app_id), &old) == 0 &&
        old == desktop_entry_text (fields)) {
        *changed = false;
        return 0;
    }
    *changed = true;
    return write_entry (data_home () + "/applications", url_handler_entry_path (app_id), fields,
                        err);
}

void url_scheme_refresh_handlers (const std::string &scheme, const std::string &app_id,
                                  std::string *err)
{
    const std::vector<std::vector<std::string>> helpers = {
        {"update-desktop-database", data_home () + "/applications"},
        {"xdg-mime", "default", app_id + ".desktop", "x-scheme-handler/" + scheme},
    };
    for (const auto &argv : helpers) {
        int code = 0;
        int rc = spawn_and_wait (argv, &code, true);
        // ENOENT means the helper is not installed; it is skipped without a message.
        if (rc == ENOENT)
            continue;
        // Both helpers always run; a later failure overwrites an earlier message, and a helper
        // ended by a signal (code -1) counts as failed.
        if (err && (rc != 0 || code != 0))
            *err = argv[0] + " failed";
    }
}

int url_scheme_register (const std::string &scheme, const std::string &app_id,
                         const std::string &name, const std::string &program,
                         const std::vector<std::string> &args, std::string *err)
{
    bool changed = false;
    if (url_scheme_write_entry (scheme, app_id, name, program, args, &changed, err) < 0)
        return -1;
    // Helpers run only when the entry changed; their failures leave a message in err but the
    // result stays 0.
    if (changed)
        url_scheme_refresh_handlers (scheme, app_id, err);
    return 0;
}

} // namespace platform
