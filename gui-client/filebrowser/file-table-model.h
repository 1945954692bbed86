/*
 * FileTableModel: the entries of the folder a file browser window shows,
 * as a table of five columns (name, last modified, size, modifier, and the
 * hidden download-progress text), with the live state the listing lacks:
 * the progress of this folder's downloads, the state of the files' cached
 * copies and image thumbnails.
 *
 *     auto *model = new FileTableModel(window);
 *     model->setSources({window, transfers, cacheStatus, thumbnails});
 *     model->setDirents(listing);          // a model reset
 *     model->replaceItem("a.txt", lockedA); // single edits after operations
 *
 * The live state is read once a second (and at every setDirents): the
 * download queue's tasks of the shown folder, keyed by file name, and the
 * cache statuses (FileCacheStatusSource, told that the listing was read
 * when setDirents took it); only rows whose cache status changed are
 * reported. Image files (gif, png, jpg, jpeg, ico) show the
 * thumbnail the service has in memory, else its placeholder; the row is
 * repainted when the service announces the thumbnail of a file of that
 * name. Without sources the model shows the entries and no live state.
 *
 * Edits by name (replaceItem, removeItemNamed, renameItemNamed) act on the
 * first row of that name only. GUI thread.
 */
#ifndef TV_CLIENT_FILE_TABLE_MODEL_H
#define TV_CLIENT_FILE_TABLE_MODEL_H

#include "lumv-dirent.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QPixmap>

class FileCacheStatusSource;
class FileTableHost;
class QTimer;
class ThumbnailService;
class TransferManager;

// The roles of the name column beyond Qt's.
enum FileTableRole {
    // int: 1 locked by the user, 2 locked by someone else, 0 unlocked.
    LockStateRole = Qt::UserRole + 1,
    // The lock holder's account name.
    LockOwnerRole = Qt::UserRole + 2,
    // int, every column: the cached copy's status (FileCacheStatusSource);
    // no value for a file without a cached copy.
    FileCacheStatusRole = Qt::UserRole + 3,
};

// The icon of a cache status: 0 done, 1 uploading, 2 needs attention; any
// other value gives an icon that draws nothing.
QIcon syncStatusIcon(int status);

// Where the model reads its live state; any may be null.
struct FileTableSources
{
    FileTableHost *host = nullptr;
    TransferManager *transfers = nullptr;
    FileCacheStatusSource *cacheStatus = nullptr;
    ThumbnailService *thumbnails = nullptr;
};

class FileTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { NameColumn = 0, MtimeColumn, SizeColumn, ModifierColumn, ProgressColumn };
    static constexpr int kColumnCount = 5;

    explicit FileTableModel(QObject *parent = nullptr);

    void setSources(const FileTableSources &sources);
    const FileTableSources &sources() const { return m_sources; }

    // Replaces every row (a model reset) with a listing just read, and
    // reads the live state at once.
    void setDirents(const QList<LumvDirent> &dirents);
    const QList<LumvDirent> &dirents() const { return m_dirents; }
    // The entry of a row of this model; null outside. Valid until the
    // entries change.
    const LumvDirent *direntAt(int row) const;

    void appendItem(const LumvDirent &dirent);
    // Inserts at `row` when row <= rowCount(); otherwise nothing.
    void insertItem(int row, const LumvDirent &dirent);
    void removeItemNamed(const QString &name);
    void renameItemNamed(const QString &name, const QString &newName);
    // The whole entry of the first row named `name` (exact case).
    void replaceItem(const QString &name, const LumvDirent &dirent);

    // The progress text of the entry's download ("pending", "45%"), else empty.
    QString downloadProgressText(const LumvDirent &dirent) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

public slots:
    void updateDownloadInfo();
    void updateFileCacheStatus();
    void updateThumbnail(const QPixmap &thumbnail, const QString &filePath);

private:
    int rowNamed(const QString &name) const;
    QVariant decoration(const LumvDirent &dirent) const;
    void emitRowChanged(int row);

    FileTableSources m_sources;
    QList<LumvDirent> m_dirents;
    // When setDirents took the listing, ms since the epoch.
    qint64 m_listedAtMs = 0;
    QHash<QString, QString> m_progressTexts;
    QHash<QString, int> m_cacheStatuses;
    QTimer *m_refreshTimer;
};

#endif
