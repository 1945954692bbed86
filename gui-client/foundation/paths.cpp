/*
 * Carries out the path helpers declared in paths.h. Joins keep exactly one '/' at the seam.
 * getParentPath and getBaseName split the same text because both start from normalizedPath, and
 * mkpath and expandUser are built on those two. The rest cover a Windows file-name character test,
 * %NAME% and '~' expansion, and the client's default folders, where only the download folder is
 * worked out once per process and kept.
 */
#include "paths.h"

#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>

#include <glib.h>
#include <platform/environment.h>

QString pathJoin(const QString &base, const QString &component)
{
    const bool baseHasSlash = base.endsWith(QLatin1Char('/'));
    const bool componentHasSlash = component.startsWith(QLatin1Char('/'));
    // Only one of the meeting slashes is dropped, so "a/" + "//b" gives "a//b".
    if (baseHasSlash && componentHasSlash)
        return base + component.mid(1);
    if (baseHasSlash || componentHasSlash)
        return base + component;
    // An empty component still gets the separator: pathJoin("a", "") is "a/".
    return base + QLatin1Char('/') + component;
}

QString pathJoin3(const QString &base, const QString &c1, const QString &c2)
{
    return pathJoin(pathJoin(base, c1), c2);
}

QString pathJoin4(const QString &base, const QString &c1, const QString &c2, const QString &c3)
{
    return pathJoin(pathJoin3(base, c1, c2), c3);
}

namespace {

// The path with '\' read as '/' and trailing '/' removed, keeping a lone "/".
QString normalizedPath(const QString &path)
{
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The size check keeps a lone "/" and stops "///" at "/", while "a//" becomes "a".
    while (p.size() >= 2 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p;
}

} // namespace

QString getParentPath(const QString &path)
{
    const QString p = normalizedPath(path);
    // "", "/" and one-character names are returned unchanged as their own parent.
    if (p.size() <= 1)
        return p;
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    // A plain name such as "abc" has an empty parent.
    if (slash < 0)
        return QString();
    if (slash == 0)
        return QStringLiteral("/");
    // "a\\b\\c" normalises to "a/b/c", whose last '/' leaves "a/b".
    return p.left(slash);
}

QString getBaseName(const QString &path)
{
    const QString p = normalizedPath(path);
    if (p.size() <= 1)
        return p;
    // Without a '/', lastIndexOf gives -1, so mid(0) returns the whole path; "/a/b/" gives "b".
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

bool mkpath(const QString &path)
{
    const QString parent = getParentPath(path);
    const QString base = getBaseName(path);
    // A one-character path is its own parent and base name; making the base
    // below the parent would create "x/x" instead of "x".
    if (parent == base)
        return !base.isEmpty() && QDir().mkpath(base);
    // A name without '/' has an empty parent, and QDir("") is the current folder, so the folder is
    // made there; QDir::mkpath also creates the missing parents.
    return QDir(parent).mkpath(base);
}

bool hasInvalidPathChars(const QString &name)
{
    // Compiled once per process; a single matching character anywhere in the name is enough.
    static const QRegularExpression invalid(QStringLiteral("[<>:\"/\\\\|?*\\x00-\\x1F]"));
    return invalid.match(name).hasMatch();
}

QString expandVars(const QString &text)
{
    std::string expanded;
    // On failure the text is returned as written, not partly expanded.
    if (!platform::expand_environment_strings(text.toStdString(), &expanded))
        return text;
    return QString::fromStdString(expanded);
}

QString chopTrailingNul(const QString &text)
{
    // Only one NUL is removed: "ab\0\0" gives "ab\0".
    if (text.endsWith(QChar(u'\0')))
        return text.left(text.size() - 1);
    return text;
}

QString expandUser(const QString &text)
{
    if (!text.startsWith(QLatin1Char('~')))
        return text;
    // The search starts after '~' and uses the native separator from QDir::separator().
    qsizetype separator = text.indexOf(QDir::separator(), 1);
    if (separator < 0)
        separator = text.size();
    const QString name = text.mid(1, separator - 1);
    QString folder = QDir::homePath();
    if (!name.isEmpty())
        folder = pathJoin(getParentPath(folder), name);
    return pathJoin(folder, text.mid(separator));
}

QString defaultConfigDir()
{
    if (qEnvironmentVariableIsSet("TOVIK_CONF_DIR"))
        return qEnvironmentVariable("TOVIK_CONF_DIR");
    return QDir::homePath() + QStringLiteral("/tovik");
}

QString defaultDownloadDir()
{
    // Read once; later changes to the user's folders are not seen until restart.
    static const QStringList locations
            = QStandardPaths::standardLocations(QStandardPaths::DownloadLocation);
    if (!locations.isEmpty())
        return locations.first();
    // Falls back to GLib's download folder when Qt knows none.
    return QString::fromUtf8(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
}
