/*
 * The application's style sheets: "qt.css", "qt-custom.css" and
 * "qt-win.css", applied in this order, each from the program's folder when
 * a file of that name is there, else from the resources (":/qt.css" ...).
 * Never from the current folder: a style sheet changes what every window
 * shows, and the current folder is wherever the client was started.
 *
 *     QString text;
 *     loadStyleSheets(QCoreApplication::applicationDirPath(), &text);
 *
 * The application controller loads them at start; the uninstall dialog,
 * which runs without it, loads them itself. GUI thread only.
 */
#ifndef TV_CLIENT_STYLE_SHEETS_H
#define TV_CLIENT_STYLE_SHEETS_H

#include <QString>

// Clears `styleSheet`, then appends and applies the three sheets as above,
// looked for in `folder` first.
void loadStyleSheets(const QString &folder, QString *styleSheet);

// Appends a line feed and the file's text to `styleSheet` and applies the
// whole text to the application: false (nothing changed) when the file is
// missing or cannot be read.
bool appendStyleSheetFile(const QString &path, QString *styleSheet);

#endif
