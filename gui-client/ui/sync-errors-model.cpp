/*
 * Keeps the daemon's sync error list as a four-column table and announces newer errors. The
 * constructor loads the last announced id from the store and follows the DaemonService sync errors
 * feed. Each delivered list goes through applyErrors, which updates that id in memory and in the
 * store. It then either resets the model or emits dataChanged for the rows that changed. Deletion
 * goes through deleteNext one daemon call at a time, and setViewWidth makes columns 0 to 2 follow
 * the view's width.
 */
#include "sync-errors-model.h"

#include "daemon-service.h"
#include "sync-error-store.h"
#include "text-helpers.h"

#include <QDir>
#include <QSize>

namespace {

// Fixed width of the time column (3); kOtherColumnWidth serves any column outside 0 to 3, while 0
// to 2 use m_widths.
const int kTimeColumnWidth = 80;
const int kOtherColumnWidth = 120;
const int kErrorRowHeight = 40;
// Below the starting width the columns give up space only down to this.
const int kMinColumnWidth = 40;

// The text is not compared: it follows from the error id.
bool sameError(const FileSyncError &a, const FileSyncError &b)
{
    return a.id == b.id && a.repoId == b.repoId && a.repoName == b.repoName && a.path == b.path
           && a.errorId == b.errorId && a.timestamp == b.timestamp;
}

} // namespace

SyncErrorsTableModel::SyncErrorsTableModel(DaemonService *daemon, SyncErrorStore *store,
                                           QObject *parent)
    : QAbstractTableModel(parent), m_daemon(daemon), m_store(store)
{
    if (m_store) {
        m_store->start();
        // Read before the feed is followed, so the first list is compared with the id stored
        // earlier rather than with 0, and errors announced before are not announced again.
        m_latestErrorId = m_store->getLatestErrorId();
    }
    connect(m_daemon, &DaemonService::syncErrorsChanged, this,
            [this] { applyErrors(m_daemon->syncErrors()); });
    m_daemon->follow(DaemonService::Feed::SyncErrors, this, kPollIntervalMs);
    // What was read already comes on the next turn of the event loop, so
    // that whoever connects to the news right after construction hears it.
    QMetaObject::invokeMethod(
            this,
            [this] {
                // When syncErrorsRead is false, nothing is applied here; a list comes later
                // through the syncErrorsChanged connection.
                if (m_daemon->syncErrorsRead())
                    applyErrors(m_daemon->syncErrors());
            },
            Qt::QueuedConnection);
}

int SyncErrorsTableModel::rowCount(const QModelIndex &) const
{
    return int(m_errors.size());
}

int SyncErrorsTableModel::columnCount(const QModelIndex &) const
{
    return 4;
}

int SyncErrorsTableModel::columnWidth(int column) const
{
    if (column >= 0 && column < 3)
        return m_widths[column];
    return column == 3 ? kTimeColumnWidth : kOtherColumnWidth;
}

QVariant SyncErrorsTableModel::data(const QModelIndex &index, int role) const
{
    // Guards against indexes from a larger list that a view may still hold.
    if (!index.isValid() || index.row() >= rowCount())
        return QVariant();
    switch (role) {
    case Qt::TextAlignmentRole:
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ToolTipRole:
        return tr("Double click to open the library");
    case Qt::SizeHintRole:
        // Every cell reports its column's current width and the fixed 40-pixel row height, so
        // setViewWidth changes reach the view as size hints.
        return QSize(columnWidth(index.column()), kErrorRowHeight);
    case Qt::DisplayRole:
        break;
    default:
        return QVariant();
    }
    const FileSyncError &error = m_errors[size_t(index.row())];
    switch (index.column()) {
    case 0:
        return error.repoName;
    case 1:
        return QDir::toNativeSeparators(error.path);
    case 2:
        return error.errorStr;
    case 3:
        // A test's formatter replaces readableTime when set.
        return m_timeText ? m_timeText(error.timestamp) : readableTime(error.timestamp, false);
    default:
        return QVariant();
    }
}

QVariant SyncErrorsTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case 0:
        return tr("Library");
    case 1:
        return tr("Path");
    case 2:
        return tr("Error");
    case 3:
        return tr("Time");
    default:
        return QVariant();
    }
}

FileSyncError SyncErrorsTableModel::errorAt(int row) const
{
    if (row < 0 || row >= rowCount())
        return FileSyncError();
    return m_errors[size_t(row)];
}

void SyncErrorsTableModel::setViewWidth(int width)
{
    // Truncates toward zero, so that a narrower view takes from each column
    // as a wider one gives.
    const int third = (width - kStartingViewWidth) / 3;
    m_widths[0] = qMax(kMinColumnWidth, 100 + third);
    m_widths[1] = qMax(kMinColumnWidth, 150 + third);
    m_widths[2] = qMax(kMinColumnWidth, 200 + third);
    // With no rows there are no indexes to mark, so nothing is emitted.
    if (!m_errors.empty())
        emit dataChanged(index(0, 2), index(rowCount() - 1, 2), {});
}

void SyncErrorsTableModel::setTimeText(std::function<QString(qint64)> timeText)
{
    m_timeText = std::move(timeText);
}

void SyncErrorsTableModel::updateErrors()
{
    m_daemon->refreshNow(DaemonService::Feed::SyncErrors);
}

void SyncErrorsTableModel::applyErrors(const std::vector<FileSyncError> &errors)
{
    // An empty list counts as newest id 0, which can only lower the remembered id.
    const int newest = errors.empty() ? 0 : errors.front().id;
    if (newest != m_latestErrorId) {
        // Only a newer error is news; a lower newest id means the newest
        // ones were deleted, and remembering it lets an error that comes
        // back with a reused id be announced.
        const bool announce = newest > m_latestErrorId;
        m_latestErrorId = newest;
        if (m_store)
            m_store->saveLatestErrorId(newest);
        if (announce)
            emit sigSyncErrorUpdated();
    }

    // A length change replaces the whole list inside a reset; the dialog's page switch listens for
    // modelReset.
    if (errors.size() != m_errors.size()) {
        beginResetModel();
        m_errors = errors;
        endResetModel();
        return;
    }
    // Same length: rows are compared in place, and only those that differ are replaced and
    // reported, all four columns at once.
    for (size_t row = 0; row < errors.size(); ++row) {
        if (sameError(errors[row], m_errors[row]))
            continue;
        m_errors[row] = errors[row];
        emit dataChanged(index(int(row), 0), index(int(row), 3), {});
    }
}

void SyncErrorsTableModel::deleteErrors(const std::vector<FileSyncError> &errors,
                                        std::function<void(bool)> done)
{
    QList<int> ids;
    for (const FileSyncError &error : errors)
        ids.append(error.id);
    // An empty selection calls neither the daemon nor done.
    if (!ids.isEmpty())
        deleteNext(ids, std::move(done));
}

void SyncErrorsTableModel::deleteNext(QList<int> ids, std::function<void(bool)> done)
{
    if (ids.isEmpty()) {
        // Every id was deleted, so the list is read again before success is reported.
        updateErrors();
        if (done)
            done(true);
        return;
    }
    // ids is held by value and copied into the callback, so each step carries the remaining ids
    // without shared state.
    const int id = ids.takeFirst();
    // The next deletion starts only after this one is answered, which keeps the order and allows
    // stopping at the first failure.
    m_daemon->deleteFileSyncError(id, this, [this, ids, done](const DaemonAnswer &result) {
        if (!result.succeeded()) {
            // The rest stay, and so does what is shown.
            if (done)
                done(false);
            return;
        }
        deleteNext(ids, done);
    });
}

void SyncErrorsTableModel::findLibraryFolder(const QString &repoId,
                                             std::function<void(const QString &)> done)
{
    // An empty id returns without calling done.
    if (repoId.isEmpty())
        return;
    m_daemon->getLocalRepo(repoId, this, [done](const DaemonReply<LocalRepo> &reply) {
        // done is called only for an answered, valid repo with a worktree; in every other case it
        // is never called.
        if (done && reply.answered && reply.value.isValid() && !reply.value.worktree.isEmpty())
            done(reply.value.worktree);
    });
}
