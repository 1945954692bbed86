#include "ext-answers.h"

#include "server-repo-owners.h"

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
