/*
 * SyncErrorsTableModel: the daemon's newest file sync errors (at most 50,
 * newest first) as a table of library, path, error and time, read every
 * 3000 ms. It is also how the tray learns about sync errors: when a round
 * brings an error newer than the newest one announced so far, it emits
 * sigSyncErrorUpdated once.
 *
 * The client keeps one, shared by every sync errors window and the tray,
 * so that one announcement per new error serves them all; for as long as
 * it exists it follows the DaemonService's sync errors (a round at once,
 * then every 3000 ms):
 *
 *     auto *errors = new SyncErrorsTableModel(daemonService, errorStore);
 *     connect(errors, &SyncErrorsTableModel::sigSyncErrorUpdated,
 *             tray, &LumivarTrayIcon::slotSyncErrorUpdate);
 *     auto *dialog = new SyncErrorsDialog(errors, store);
 *
 * The newest announced id is kept per account in the SyncErrorStore
 * ("SyncErrorID"), read when the model is made. An answer whose newest id
 * is lower (the user deleted the newest errors) or that is empty only
 * lowers it, announcing nothing; so an error added later is announced even
 * when the daemon gives it an id used before.
 *
 * An answer equal to the list shown (id, library, path, error id and time
 * of each record; not the text) changes nothing; one of the same length
 * changes the rows that differ; any other replaces the list inside a model
 * reset. A failed round keeps the list.
 *
 * deleteErrors and findLibraryFolder serve the views' commands, answering
 * the view that asked. The daemon service and the store handed in must
 * outlive the model; the store may be null (nothing remembered). GUI
 * thread.
 */
#ifndef TV_CLIENT_SYNC_ERRORS_MODEL_H
#define TV_CLIENT_SYNC_ERRORS_MODEL_H

#include "file-sync-error.h"

#include <QAbstractTableModel>
#include <QList>

#include <functional>
#include <vector>

class DaemonService;
class SyncErrorStore;

class SyncErrorsTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 3000;
    static constexpr int kMaxErrors = 50;

    SyncErrorsTableModel(DaemonService *daemon, SyncErrorStore *store, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The record of a row; an empty one below no row.
    FileSyncError errorAt(int row) const;
    int latestErrorId() const { return m_latestErrorId; }

    // The view's width at which the columns have their starting widths.
    static constexpr int kStartingViewWidth = 610;
    // The view's width: the first three columns share what is above
    // kStartingViewWidth (or give up what is below) in thirds, none going
    // below 40 pixels.
    void setViewWidth(int width);
    int columnWidth(int column) const;

    // Deletes the errors in order; at the first failure the rest stay and
    // `done` gets false, otherwise true and the list is read again.
    void deleteErrors(const std::vector<FileSyncError> &errors, std::function<void(bool)> done);
    // The local folder of the library when it is synced here, else empty.
    void findLibraryFolder(const QString &repoId, std::function<void(const QString &)> done);
    // What tells the time for the time column (seconds since 1970 to a
    // text); readableTime by default. For tests.
    void setTimeText(std::function<QString(qint64)> timeText);

signals:
    // Emitted when a round brought an error newer than any announced.
    void sigSyncErrorUpdated();

public slots:
    // Asks for the errors now.
    void updateErrors();

private:
    void applyErrors(const std::vector<FileSyncError> &errors);
    // Deletes the first of `ids`, then the others; `done` gets false at the
    // first failure.
    void deleteNext(QList<int> ids, std::function<void(bool)> done);

    DaemonService *m_daemon;
    SyncErrorStore *m_store;
    std::vector<FileSyncError> m_errors;
    int m_widths[3] = {100, 150, 200};
    int m_latestErrorId = 0;
    std::function<QString(qint64)> m_timeText;
};

#endif
