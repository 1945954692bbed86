/*
 * Keeps three maps in step: entries by path, path by watch order, and path by file object. watch
 * adds or refreshes an entry and drops the oldest past the limit; a weak reference on each file
 * calls fileGone when the file manager frees it, and unwatch removes an entry from all three maps.
 */
#include "watched-files.h"

namespace exthost {

WatchedFiles::WatchedFiles (size_t limit) : m_limit (limit) {}

WatchedFiles::~WatchedFiles ()
{
    clear ();
}

WatchedFiles::Entry &WatchedFiles::watch (NautilusFileInfo *file, const std::string &path,
                                          bool isFolder)
{
    // A file renamed in the file manager keeps its object: the old path
    // goes, or its entry would outlive the file.
    const auto before = m_byFile.find (file);
    if (before != m_byFile.end () && before->second != path)
        unwatch (m_entries.find (before->second), true);
    // A missing path becomes an empty entry here: unanswered, with no file and order 0.
    Entry &entry = m_entries[path];
    if (entry.file != file) {
        if (entry.file) {
            g_object_weak_unref (G_OBJECT (entry.file), fileGone, this);
            m_byFile.erase (entry.file);
        }
        entry.file = file;
        g_object_weak_ref (G_OBJECT (file), fileGone, this);
        m_byFile[file] = path;
    }
    entry.isFolder = isFolder;
    // For a new entry, erasing order 0 finds nothing, since counting starts at 1.
    m_byOrder.erase (entry.order);
    entry.order = m_nextOrder++;
    m_byOrder[entry.order] = path;
    // With limit 2 and paths a, b, c watched in that order, a is dropped, having the lowest order.
    while (m_entries.size () > m_limit)
        unwatch (m_entries.find (m_byOrder.begin ()->second), true);
    return entry;
}

WatchedFiles::Entry *WatchedFiles::find (const std::string &path)
{
    const auto found = m_entries.find (path);
    return found == m_entries.end () ? nullptr : &found->second;
}

void WatchedFiles::clear ()
{
    while (!m_entries.empty ())
        unwatch (m_entries.begin (), true);
}

void WatchedFiles::fileGone (gpointer self, GObject *where)
{
    auto *files = static_cast<WatchedFiles *> (self);
    const auto file = files->m_byFile.find (reinterpret_cast<NautilusFileInfo *> (where));
    if (file == files->m_byFile.end ())
        return;
    const auto entry = files->m_entries.find (file->second);
    if (entry != files->m_entries.end ())
        files->unwatch (entry, false);
}

void WatchedFiles::unwatch (Iterator entry, bool fileAlive)
{
    // From fileGone the object is being finalized, so no weak reference is removed.
    if (fileAlive)
        g_object_weak_unref (G_OBJECT (entry->second.file), fileGone, this);
    m_byFile.erase (entry->second.file);
    m_byOrder.erase (entry->second.order);
    m_entries.erase (entry);
}

} // namespace exthost
