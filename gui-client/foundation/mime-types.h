/*
 * Media types and file-type icons chosen from a file name alone.
 *
 * Lists of server or local files (the file browser, search results,
 * activities, starred files) show an icon in front of each name. The
 * name's extension, the text after its last dot, lower-cased, is looked up
 * in a built-in table of 546 media types, and the media type is sorted into
 * one of a few icon kinds:
 *
 *     mimeTypeFromFileName("Report.PDF")      == "application/pdf"
 *     fileIconName("slides.pptx")             == "ms_ppt"
 *     getIconPathByFileName("notes.txt")      == ":/images/files/file_text.png"
 *     getIconPathByFileNameV2("notes.txt")    == ":/images/files_v2/file_ms_word.png"
 *     getIconPathByFileName("archive.tar.gz") == ":/images/files/file_unknown.png"
 *
 * The kinds are "pdf", "image", "text", "audio", "video", "ms_word",
 * "ms_ppt", "ms_excel" and "zip"; a name without a kind gets the "unknown"
 * icon. The icons live in the client's resource bundle (gui-client/resources),
 * in two sets: ":/images/files/" and, for the file browser,
 * ":/images/files_v2/", each with a double-resolution companion.
 *
 * The table is built on first use and never changes; GUI thread only (its
 * first build is not guarded).
 */
#ifndef TV_CLIENT_MIME_TYPES_H
#define TV_CLIENT_MIME_TYPES_H

#include <QHash>
#include <QString>

// The media type of the file's extension; empty when the name has no
// extension (a dot only in a folder part does not count) or the extension
// is not in the table.
QString mimeTypeFromFileName(const QString &fileName);

// The icon kind of the file's media type, or empty.
QString fileIconName(const QString &fileName);

// ":/images/files/file_KIND.png", KIND "unknown" when the kind is empty.
QString getIconPathByFileName(const QString &fileName);

// ":/images/files_v2/file_KIND.png"; this set shows text files with the
// word-processing icon, and "unknown" for an empty kind.
QString getIconPathByFileNameV2(const QString &fileName);

// ":/images/files/file_folder.png".
QString getFolderIconPath();

// The whole table, extension to media type.
const QHash<QString, QString> &extensionMimeTable();

#endif
