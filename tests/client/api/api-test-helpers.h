/*
 * Small helpers of the web-API tests: reading a client database as the
 * test sees it and preparing one, and pictures made in the test.
 */
#ifndef TV_CLIENT_TEST_API_TEST_HELPERS_H
#define TV_CLIENT_TEST_API_TEST_HELPERS_H

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QString>
#include <QStringList>

#include <sqlite3.h>

// The rows of `sql` on the database at `path`, columns joined by "|"
// (NULL as "<null>").
inline QStringList sqliteRows(const QString &path, const QString &sql)
{
    sqlite3 *db = nullptr;
    QStringList result;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    sqlite3_stmt *stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(stmt, i));
                columns.append(text ? QString::fromUtf8(text) : QString("<null>"));
            }
            result.append(columns.join('|'));
        }
    } else {
        result.append(QString("<error: %1>").arg(sqlite3_errmsg(db)));
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

// Runs set-up statements on the database at `path` (created when
// missing); a failure ends the test program.
inline void execOn(const QString &path, const char *sql)
{
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    char *error = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        qFatal("test set-up statement failed: %s", error);
    sqlite3_close(db);
}

// A PNG of `size` × `size` pixels in one colour, Base64 (as the test
// server's control interface takes pictures).
inline QString pngBase64(const QColor &colour, int size = 8)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(data.toBase64());
}

#endif
