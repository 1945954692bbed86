/*
 * Turns a server library name into a folder name: refused characters are replaced, trailing spaces
 * and dots are dropped, and an empty or reserved result is padded. Paths are compared as lists of
 * absolute, cleaned components without regard to case. When a name is taken, numbered sibling
 * folders are tried. The only state is constant tables.
 */
#include "library-folder-name.h"

#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// The number of "-N" suffixes tried: NAME-1 through NAME-18.
const int kMaxAlternatives = 18;

bool isRefusedCharacter(QChar c)
{
    static const QString refused = QStringLiteral("<>:\"|?*/\\");
    // Control characters below 0x20 (NUL among them) are refused as well, and so are both
    // separators, so "a/b" becomes "a_b".
    return c.unicode() < 0x20 || refused.contains(c);
}

// "CON", "prn.txt", "COM1", ...: device names, also with an extension.
bool isReservedName(const QString &name)
{
    // Only the text before the first dot counts, trimmed and upper-cased: "com1.txt" gives "COM1".
    const QString stem = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList fixed = {QStringLiteral("CON"), QStringLiteral("PRN"),
                                      QStringLiteral("AUX"), QStringLiteral("NUL")};
    if (fixed.contains(stem))
        return true;
    // COM or LPT followed by a single digit from 1 to 9; "COM0" and "COM10" are not reserved.
    return stem.size() == 4
           && (stem.startsWith(QLatin1String("COM")) || stem.startsWith(QLatin1String("LPT")))
           && stem[3] >= QLatin1Char('1') && stem[3] <= QLatin1Char('9');
}

QStringList components(const QString &path)
{
    // Backslashes become '/' too, so both separator styles split. cleanPath resolves ".." as text:
    // "/a/b/../c" gives ["a", "c"].
    QString absolute = QDir::fromNativeSeparators(path);
    absolute.replace(QLatin1Char('\\'), QLatin1Char('/'));
    absolute = QDir::cleanPath(QFileInfo(absolute).absoluteFilePath());
    return absolute.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

} // namespace

QString safeLibraryFolderName(const QString &name, bool *changed)
{
    QString safe;
    safe.reserve(name.size());
    for (QChar c : name)
        safe.append(isRefusedCharacter(c) ? QLatin1Char('_') : c);
    // Examples: "..." ends empty and becomes "_"; "x. " becomes "x".
    while (!safe.isEmpty() && (safe.endsWith(QLatin1Char(' ')) || safe.endsWith(QLatin1Char('.'))))
        safe.chop(1);
    // "CON" becomes "CON_", whose stem no longer matches.
    if (safe.isEmpty() || isReservedName(safe))
        safe.append(QLatin1Char('_'));
    if (changed)
        *changed = safe != name;
    return safe;
}

bool isPathInsideFolder(const QString &base, const QString &path)
{
    if (base.isEmpty() || path.isEmpty())
        return false;
    const QStringList baseParts = components(base);
    const QStringList pathParts = components(path);
    // A shorter path cannot lie inside. Equal lists mean the path is the base itself, which counts
    // as inside.
    if (pathParts.size() < baseParts.size())
        return false;
    for (int i = 0; i < baseParts.size(); ++i) {
        if (baseParts[i].compare(pathParts[i], Qt::CaseInsensitive) != 0)
            return false;
    }
    return true;
}

QString findAlternativeFolder(const QString &parent, const QString &name)
{
    for (int i = 1; i <= kMaxAlternatives; ++i) {
        const QString candidate = pathJoin(parent, QStringLiteral("%1-%2").arg(name).arg(i));
        QFileInfo info(candidate);
        // exists() is false for a dangling link, so isSymLink() also skips names held by a link.
        if (info.exists() || info.isSymLink())
            continue;
        // A failed mkdir moves on to the next number.
        if (QDir().mkdir(candidate))
            return QFileInfo(candidate).absoluteFilePath();
    }
    return QString();
}
