#include "ext-answers.h"

#include "ext-pipe-frame.h"
#include "server-repo-owners.h"

#include <ext-pipe/library-path.h>

#include <QDir>
#include <QStringList>

#include <atomic>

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
    // The extension asks for the list every few seconds: a cut is logged
    // when it first happens or moves, not at each of those questions.
    // (kept, total) of the last cut logged; 0 while the list fits.
    static std::atomic<quint64> lastCut{0};
    QByteArray rows;
    quint64 cut = 0;
    for (const LocalRepo &repo : repos) {
        const QByteArray row = repoRow(repo, withInternalLinks, owners).toUtf8();
        const qsizetype size = rows.size() + (rows.isEmpty() ? 0 : 1) + row.size();
        if (quint64(size) > kMaxExtReplyLength) {
            // The extension would refuse the whole list: the libraries that
            // fit keep their emblems.
            const quint64 kept = quint64(&repo - repos.data());
            cut = (kept << 32) | quint64(quint32(repos.size()));
            if (lastCut.exchange(cut) != cut)
                qWarning("[ext] the library list is cut at %llu of %zu libraries", kept,
                         repos.size());
            break;
        }
        if (!rows.isEmpty())
            rows += '\n';
        rows += row;
    }
    if (!cut)
        lastCut.store(0);
    return QString::fromUtf8(rows);
}

const LocalRepo *findRepoOfExtPath(const std::vector<LocalRepo> &repos, const QString &path,
                                   QString *pathInRepo)
{
    const std::string written = path.toStdString();
    for (const LocalRepo &repo : repos) {
        const std::optional<std::string> rest
                = extpipe::pathInLibrary(written, normalizeExtPath(repo.worktree).toStdString());
        // The library's own folder is no path in it.
        if (!rest || rest->empty())
            continue;
        *pathInRepo = QString::fromStdString(*rest);
        return &repo;
    }
    return nullptr;
}

const LocalRepo *findRepoOfLocalPath(const std::vector<LocalRepo> &repos,
                                     const QString &normalizedPath, QString *pathInRepo)
{
    return findRepoOfExtPath(repos, normalizedPath, pathInRepo);
}
