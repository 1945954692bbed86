/*
 * Collects the application's style sheet from three files in a fixed order, each from the given
 * folder or else from the resources. A file found in neither place is skipped.
 */
#include "style-sheets.h"

#include <QApplication>
#include <QDir>
#include <QFile>

void loadStyleSheets(const QString &folder, QString *styleSheet)
{
    styleSheet->clear();
    for (const char *name : {"qt.css", "qt-custom.css", "qt-win.css"}) {
        const QString file = QLatin1String(name);
        if (!appendStyleSheetFile(QDir(folder).filePath(file), styleSheet))
            appendStyleSheetFile(QLatin1String(":/") + file, styleSheet);
    }
}

bool appendStyleSheetFile(const QString &path, QString *styleSheet)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    *styleSheet += QLatin1Char('\n') + QString::fromUtf8(file.readAll());
    // The whole text is applied after each append, so the application always shows every sheet
    // read so far.
    qApp->setStyleSheet(*styleSheet);
    return true;
}
