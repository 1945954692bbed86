/*
 * Whole-file reads and writes for the client's tests.
 *
 *     QVERIFY(tvtest::writeFile(home + "/tindervale.ini", "[General]\n"));
 *     QCOMPARE(tvtest::readFile(path), QByteArray("text"));
 *
 * Header-only: each test program compiles them with its own sources.
 */
#ifndef TV_TEST_FILES_H
#define TV_TEST_FILES_H

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

namespace tvtest {

// Writes `content` as the whole of `path`, making its folder first; false
// when the folder, the open or the write fails.
inline bool writeFile(const QString &path, const QByteArray &content = QByteArray())
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

// The whole of `path`, or an empty array when it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace tvtest

#endif
