/*
 * Reading links of the client's URL scheme,
 *
 *     tindervale://openfile?repo_id=<library id>&path=<path in the library>
 *
 * (made by makeOpenLocalFileUrl, urls.h). A link comes from outside: a web
 * page, another program, the command line. It names a file only when it
 * has the scheme "tindervale" and the host "openfile" (letter case
 * ignored), a library id that is a UUID of 36 characters, and a path
 * without a ".." component or a NUL character; the path is then
 * normalised ("." components, repeated and leading '/' dropped; a trailing
 * '/' kept, since it names a folder; "." for the library's own folder).
 * Other query items ("email") play no part.
 *
 *     OpenFileLink link;
 *     QString reason;
 *     if (!parseOpenFileLink(url, &link, &reason))
 *         qWarning("%s", qUtf8Printable(reason));   // e.g. "invalid path ../x"
 *
 * No state; any thread.
 */
#ifndef TV_CLIENT_OPEN_FILE_LINK_H
#define TV_CLIENT_OPEN_FILE_LINK_H

#include <QString>
#include <QUrl>

struct OpenFileLink
{
    QString repoId;
    // Normalised: relative, '/'-separated, never empty.
    QString path;
};

// The file `url` names: true with `link` set; false with `reason` set to
// what was wrong ("unknown scheme X", "unknown command X", "invalid
// repo_id X", "invalid path X") and `link` left alone.
bool parseOpenFileLink(const QUrl &url, OpenFileLink *link, QString *reason);

// The path of a link made fit to open (see above); an empty text when it
// has a ".." component or a NUL character.
QString normalizedLinkPath(const QString &path);

#endif
