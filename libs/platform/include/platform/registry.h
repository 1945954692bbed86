/*
 * The registry: typed values under keys, one tree per root.
 *
 * The client keeps a few values the Windows way (its settings key, the value
 * that starts it with the session, its URL-scheme keys, values an installer
 * or an administrator preconfigures). Here each root is one INI-like file
 * whose sections are the keys, written as the Windows path:
 *
 *   HKEY_CURRENT_USER  = $XDG_CONFIG_HOME/tindervale/registry.ini
 *                        (XDG_CONFIG_HOME defaults to ~/.config), mode 0600;
 *   HKEY_LOCAL_MACHINE = /etc/tindervale/registry.ini, or the file that the
 *                        environment variable TINDERVALE_MACHINE_REGISTRY
 *                        names; mode 0644 so that every user reads it. Only
 *                        an administrator can write it, as on Windows.
 *
 *   [HKEY_CURRENT_USER\Software\Tindervale]
 *   "ShellExtDisabled"=dword:00000001
 *   "PreconfigureDirectory"="/srv/sync"
 *   "Cache"=expand:"%HOME%/cache"
 *   @="the key's default value"
 *   "Blob"=hex(b):01,00,00,00,00,00,00,00
 *
 * A value is `"name"=` (or `@=` for the unnamed default value, or a bare
 * name) followed by `"text"` (string), `expand:"text"` (expandable string),
 * `dword:` and up to 8 hex digits (number), `hex:` and bytes (binary) or
 * `hex(T):` and bytes (any other type T, in hex). Quoted texts escape `\\`,
 * `\"`, `\n`, `\r`, `\t` and `\xHH`. Lines that are none of these (comments
 * starting with ';' or '#', mistakes of a hand edit) are kept as they are
 * and never read as values.
 *
 * Key and value names compare without regard to ASCII letter case and keep
 * the case they were first written with. A key exists when it has a section
 * or a key below it does. Writers of one file take an exclusive lock on
 * "registry.ini.lock" next to it, read the file, change it and replace it
 * whole (temporary file + rename), so two processes writing at once never
 * lose each other's values and a reader never sees half a file. Nothing is
 * cached: every call reads the file, so values survive the process.
 *
 * Key paths are given below the root with backslashes ("Software\Tindervale");
 * empty components are ignored and an empty path is the root itself.
 * Functions return 0 on success and -1 on failure, with a readable reason in
 * `err` when it is given. Any thread may call any function.
 */
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <cstdint>
#include <string>

namespace platform {

enum class RegRoot {
    CurrentUser,  /* HKEY_CURRENT_USER */
    LocalMachine, /* HKEY_LOCAL_MACHINE */
};

/* Value types, numbered as the Windows registry numbers them. Every other
 * number is kept and reported as it was written. */
enum RegType : uint32_t {
    kRegNone = 0,
    kRegSz = 1,
    kRegExpandSz = 2,
    kRegBinary = 3,
    kRegDword = 4,
    kRegDwordBigEndian = 5,
    kRegMultiSz = 7,
    kRegQword = 11,
};

struct RegValue {
    uint32_t type = kRegNone;
    /* kRegSz and kRegExpandSz: the UTF-8 text. kRegDword: 4 bytes, least
     * significant first. Any other type: its bytes. */
    std::string data;

    static RegValue string (const std::string &text) { return {kRegSz, text}; }
    static RegValue expand_string (const std::string &text) { return {kRegExpandSz, text}; }
    static RegValue dword (uint32_t n);

    /* kRegSz or kRegExpandSz. */
    bool is_text () const { return type == kRegSz || type == kRegExpandSz; }
    /* The number held in exactly 4 bytes, least significant first, whatever
     * the type; false for any other size. */
    bool to_dword (uint32_t *out) const;
};

/* "HKEY_CURRENT_USER" or "HKEY_LOCAL_MACHINE". */
const char *reg_root_name (RegRoot root);

/* The file that holds the root's tree. */
std::string reg_file_path (RegRoot root);

/* Creates the key (with its parents). 0 also when it exists. */
int reg_create_key (RegRoot root, const std::string &key, std::string *err = nullptr);

/* True when the key exists. */
bool reg_key_exists (RegRoot root, const std::string &key);

/* Writes value `name` of `key`, creating the key; an existing value of that
 * name (in any letter case) is replaced and keeps its stored name. */
int reg_set_value (RegRoot root, const std::string &key, const std::string &name,
                   const RegValue &value, std::string *err = nullptr);

/* Reads value `name` of `key` into `out`. -1 when the key or the value is
 * missing or the file cannot be read. */
int reg_get_value (RegRoot root, const std::string &key, const std::string &name, RegValue *out);

/* Reads value `name` of `key` from the user's root, else from the
 * machine's: the user's value wins (preconfiguration works this way).
 * `found_in`, when given, tells which root held it. -1 when neither has it. */
int reg_get_value_user_first (const std::string &key, const std::string &name, RegValue *out,
                              RegRoot *found_in = nullptr);

/* Deletes value `name` of `key`. -1 when there was no such value. */
int reg_delete_value (RegRoot root, const std::string &key, const std::string &name,
                      std::string *err = nullptr);

/* Deletes `key` with every key and value below it. -1 when the key does not
 * exist; the root itself cannot be deleted. */
int reg_delete_tree (RegRoot root, const std::string &key, std::string *err = nullptr);

} // namespace platform

#endif
