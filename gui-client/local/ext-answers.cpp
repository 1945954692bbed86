#include "ext-answers.h"

#include "server-repo-owners.h"

#include <QDir>
#include <QStringList>

namespace {

// A field may hold no TAB or line break: the extension splits rows on "\n"
// and fields on TAB, so one stray character would shift every later field
// of the row and drop the library.
QString field(QString text)
{
    for (QChar &c : text)
        if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r'))
            c = QLatin1Char(' ');
    return text;
}

QString stateWord(const LocalRepo &repo)
{
    if (!repo.autoSync)
        return QStringLiteral("paused");
    switch (repo.syncState) {
    case LocalRepo::SyncStateSyncing:
        return QStringLiteral("syncing");
    case LocalRepo::SyncStateError:
        return QStringLiteral("error");
    default:
        return QStringLiteral("normal");
    }
}

bool privateShareSupported(const LocalRepo &repo, const ServerRepoOwners &owners)
{
    if (!repo.account.serverInfo.proEdition)
        return false;
    QString owner;
    return !owners.find(repo.id, &owner) || owner == repo.account.username;
}

QString repoRow(const LocalRepo &repo, bool withInternalLinks, const ServerRepoOwners &owners)
{
    const Account &account = repo.account;
    QStringList fields{field(repo.id), field(repo.name), field(normalizeExtPath(repo.worktree)),
                       stateWord(repo)};
    fields << (account.isProAtLeast(4, 3, 0) ? QStringLiteral("file-lock-supported")
                                             : QStringLiteral("file-lock-unsupported"));
    fields << (privateShareSupported(repo, owners) ? QStringLiteral("private-share-supported")
                                                   : QStringLiteral("private-share-unsupported"));
    if (withInternalLinks)
        fields << (account.isAtLeastVersion(6, 3, 0) ? QStringLiteral("internal-link-supported")
                                                     : QStringLiteral("internal-link-unsupported"));
    return fields.join(QLatin1Char('\t'));
}

} // namespace

QString normalizeExtPath(const QString &path)
{
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // "." and ".." components and doubled separators, resolved by the text
    // alone: the file manager's path may name a place other than it reads.
    if (!normalized.isEmpty())
        normalized = QDir::cleanPath(normalized);
    if (normalized.endsWith(QLatin1Char('/')))
        normalized.chop(1);
    return normalized;
}

bool parseExtTimestamp(const QString &text, quint64 *timestamp)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    bool ok = false;
    const quint64 value = text.toULongLong(&ok, 10);
    if (!ok)
        return false;
    *timestamp = value;
    return true;
}

QString extListReposRows(const std::vector<LocalRepo> &repos, bool withInternalLinks,
                         const ServerRepoOwners &owners)
{
    QStringList rows;
    for (const LocalRepo &repo : repos)
        rows << repoRow(repo, withInternalLinks, owners);
    return rows.join(QLatin1Char('\n'));
}

const LocalRepo *findRepoOfExtPath(const std::vector<LocalRepo> &repos, const QString &path,
                                   QString *pathInRepo)
{
    QString found;
    const LocalRepo *repo = findRepoOfLocalPath(repos, normalizeExtPath(path), &found);
    if (!repo)
        return nullptr;
    // With a ".." the text names one place and the path another: it must
    // not climb out of the library it starts in.
    QString written = path;
    written.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (written.split(QLatin1Char('/')).contains(QLatin1String(".."))) {
        const QString startFolder = normalizeExtPath(repo->worktree) + QLatin1Char('/');
        if (!written.startsWith(startFolder))
            return nullptr;
        const QString rest = written.mid(startFolder.size());
        int depth = 0;
        for (const QString &part : rest.split(QLatin1Char('/'))) {
            if (part == QLatin1String(".."))
                --depth;
            else if (!part.isEmpty() && part != QLatin1String("."))
                ++depth;
            if (depth < 0)
                return nullptr;
        }
    }
    *pathInRepo = found;
    return repo;
}

const LocalRepo *findRepoOfLocalPath(const std::vector<LocalRepo> &repos,
                                     const QString &normalizedPath, QString *pathInRepo)
{
    for (const LocalRepo &repo : repos) {
        const QString worktree = normalizeExtPath(repo.worktree);
        // A library without a folder holds no path.
        if (worktree.isEmpty() || worktree.size() >= normalizedPath.size()
            || !normalizedPath.startsWith(worktree)
            || normalizedPath.at(worktree.size()) != QLatin1Char('/'))
            continue;
        *pathInRepo = normalizedPath.mid(worktree.size());
        return &repo;
    }
    return nullptr;
}
