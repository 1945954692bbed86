/*
 * WatchedFiles: the files the file manager shows, by path, with the emblem
 * each was last given, so that the module answers a file it has seen at
 * once and knows which of the files it shows a change names.
 *
 *     WatchedFiles files;
 *     WatchedFiles::Entry &entry = files.watch (file, path, isFolder);
 *     if (entry.answered) ...entry.emblem
 *     if (WatchedFiles::Entry *shown = files.find (path)) ...
 *     for (const auto &[path, entry] : files.entries ()) ...
 *
 * A file is not held: it is dropped when the file manager lets it go (a
 * weak reference). Past `limit` files the one asked about longest ago is
 * dropped too: its emblem is forgotten and its changes are not followed
 * until the file manager asks about it again. Main thread only.
 */
#ifndef TV_EXT_NAUTILUS_WATCHED_FILES_H
#define TV_EXT_NAUTILUS_WATCHED_FILES_H

// glib's own headers first: under C++ they hold templates.
#include <gio/gio.h>
#include <glib-object.h>
extern "C" {
#include <nautilus-extension.h>
}

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace exthost {

class WatchedFiles {
public:
    static constexpr size_t kDefaultLimit = 10000;

    struct Entry {
        // The file manager's; not held.
        NautilusFileInfo *file = nullptr;
        std::string emblem;
        // False until the first answer came: `emblem` means nothing yet.
        bool answered = false;
        bool isFolder = false;
        // When it was last watched: the lowest is dropped first.
        uint64_t order = 0;
    };

    explicit WatchedFiles (size_t limit = kDefaultLimit);
    ~WatchedFiles ();
    WatchedFiles (const WatchedFiles &) = delete;
    WatchedFiles &operator= (const WatchedFiles &) = delete;

    // The entry of `path`, made when missing, shown by `file` now and the
    // newest; its emblem is kept.
    Entry &watch (NautilusFileInfo *file, const std::string &path, bool isFolder);
    // The entry of `path`; null when it is not watched.
    Entry *find (const std::string &path);
    const std::map<std::string, Entry> &entries () const { return m_entries; }
    // Drops every entry.
    void clear ();

private:
    using Iterator = std::map<std::string, Entry>::iterator;

    // The weak reference's notice: `self` is the WatchedFiles.
    static void fileGone (gpointer self, GObject *where);
    void unwatch (Iterator entry, bool fileAlive);

    const size_t m_limit;
    std::map<std::string, Entry> m_entries;
    std::map<uint64_t, std::string> m_byOrder;
    std::map<NautilusFileInfo *, std::string> m_byFile;
    // 0 is no order: a new entry's.
    uint64_t m_nextOrder = 1;
};

} // namespace exthost

#endif
