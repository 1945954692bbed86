/*
 * Keeps a folder's listing as table rows and lays live state from optional sources over it. A
 * one-second timer runs updateDownloadInfo and then updateFileCacheStatus. setDirents resets the
 * model, stamps the listing time, clears both caches and reads them again at once. Download
 * progress is kept by file name and shown through the hidden progress column, with the size column
 * reported as changed so the delegate redraws its bar. Cache statuses, also by name, answer
 * FileCacheStatusRole; thumbnails are asked for in decoration, and the service's signal repaints
 * the matching name cell.
 */
#include "file-table-model.h"

#include "file-download-task.h"
#include "file-row-painting.h"
#include "file-table-host.h"
#include "mime-types.h"
#include "paint-helpers.h"
#include "paths.h"
#include "text-helpers.h"
#include "thumbnail-service.h"
#include "transfer-manager.h"

#include <QBrush>
#include <QColor>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QSet>
#include <QSize>
#include <QTextDocument>
#include <QTimer>

namespace {

// Each tick asks the transfer manager and the cache-status source again, so a shorter period
// multiplies those calls.
constexpr int kRefreshMs = 1000;
// Logical size; thumbnails are requested in device pixels, e.g. 28 * 2 = 56 on a screen with a
// ratio of 2.
constexpr int kIconSize = 28;

bool isImageName(const QString &name)
{
    // The suffix is lowercased before the lookup, so "Photo.JPG" matches; a name without a dot, or
    // ending in one (empty suffix), does not.
    static const QSet<QString> suffixes{QStringLiteral("gif"), QStringLiteral("png"),
                                        QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                        QStringLiteral("ico")};
    // Only the text after the last dot counts: "a.tar.png" gives "png", and ".png" gives "png"
    // too, since a dot at 0 passes the test.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && suffixes.contains(name.mid(dot + 1).toLower());
}

QPixmap iconPixmap(const QString &path)
{
    return QIcon(path).pixmap(kIconSize, kIconSize);
}

// A tooltip holding a name from the server: one that would be taken for
// markup is escaped, so that it is shown as written.
QString plainToolTip(const QString &text)
{
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text) : text;
}

} // namespace

// Status 0, 1 and 2 each pick one image name; any other value leaves the name empty.
QIcon syncStatusIcon(int status)
{
    QString name;
    switch (status) {
    case 0:
        name = QStringLiteral("status-done");
        break;
    case 1:
        name = QStringLiteral("status-syncing");
        break;
    case 2:
        name = QStringLiteral("exclamation");
        break;
    default:
        break;
    }
    return QIcon(QStringLiteral(":/images/sync/%1.png").arg(name));
}

// The timer is a child of the model, so it dies with it, and it starts here: ticks run before any
// listing or sources are set.
FileTableModel::FileTableModel(QObject *parent)
    : QAbstractTableModel(parent), m_refreshTimer(new QTimer(this))
{
    m_refreshTimer->setInterval(kRefreshMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &FileTableModel::updateDownloadInfo);
    connect(m_refreshTimer, &QTimer::timeout, this, &FileTableModel::updateFileCacheStatus);
    m_refreshTimer->start();
}

void FileTableModel::setSources(const FileTableSources &sources)
{
    // Only the old service's connections to this model are cut, so a replaced service stops
    // repainting rows, and setting the same service again does not connect it twice.
    if (m_sources.thumbnails)
        disconnect(m_sources.thumbnails, nullptr, this, nullptr);
    // The sources are plain pointers held, not owned; their owners must outlive this model or
    // replace them.
    m_sources = sources;
    if (m_sources.thumbnails)
        connect(m_sources.thumbnails, &ThumbnailService::thumbnailUpdated, this,
                &FileTableModel::updateThumbnail);
}

void FileTableModel::setDirents(const QList<LumvDirent> &dirents)
{
    beginResetModel();
    m_dirents = dirents;
    // The stamp is when the model took the listing, not when the server produced it; the
    // cache-status source compares it to each cached copy's version.
    m_listedAtMs = QDateTime::currentMSecsSinceEpoch();
    // Cleared inside the reset so that no view sees the old folder's progress or statuses against
    // the new rows.
    m_progressTexts.clear();
    m_cacheStatuses.clear();
    endResetModel();
    // Read at once so that the new rows show their states without waiting up to a second for the
    // timer.
    updateFileCacheStatus();
    updateDownloadInfo();
    // Restarting puts the next tick a full second after these reads, so they are not repeated at
    // once.
    m_refreshTimer->start();
}

const LumvDirent *FileTableModel::direntAt(int row) const
{
    // The pointer points into m_dirents: any insert, removal or setDirents may leave it dangling.
    if (row < 0 || row >= m_dirents.size())
        return nullptr;
    return &m_dirents.at(row);
}

void FileTableModel::appendItem(const LumvDirent &dirent)
{
    insertItem(int(m_dirents.size()), dirent);
}

void FileTableModel::insertItem(int row, const LumvDirent &dirent)
{
    // row == size appends; any other out-of-range row is dropped without a signal.
    if (row < 0 || row > m_dirents.size())
        return;
    // The begin/end bracket lets the sort proxy and views map rows around the insertion.
    beginInsertRows(QModelIndex(), row, row);
    m_dirents.insert(row, dirent);
    endInsertRows();
}

int FileTableModel::rowNamed(const QString &name) const
{
    // Linear, case-sensitive scan; with duplicate names only the first row is ever found.
    for (int row = 0; row < m_dirents.size(); ++row)
        if (m_dirents.at(row).name == name)
            return row;
    return -1;
}

void FileTableModel::emitRowChanged(int row)
{
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

void FileTableModel::removeItemNamed(const QString &name)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_dirents.removeAt(row);
    endRemoveRows();
}

void FileTableModel::renameItemNamed(const QString &name, const QString &newName)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    // Progress and cache status are keyed by name, so the renamed row shows none until the next
    // tick rebuilds them.
    m_dirents[row].name = newName;
    emitRowChanged(row);
}

void FileTableModel::replaceItem(const QString &name, const LumvDirent &dirent)
{
    const int row = rowNamed(name);
    if (row < 0)
        return;
    m_dirents[row] = dirent;
    emitRowChanged(row);
}

QString FileTableModel::downloadProgressText(const LumvDirent &dirent) const
{
    return m_progressTexts.value(dirent.name);
}

int FileTableModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: a valid parent means a child level, which has no rows.
    return parent.isValid() ? 0 : int(m_dirents.size());
}

int FileTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant FileTableModel::decoration(const LumvDirent &dirent) const
{
    // Folders get a fixed icon chosen by readonly; images get a thumbnail only when both the
    // service and a host are set; every other file gets the generic icon for its name.
    if (dirent.isDir())
        return iconPixmap(dirent.readonly
                                  ? QStringLiteral(":/images/files_v2/file_folder_readonly.png")
                                  : QStringLiteral(":/images/files_v2/file_folder.png"));
    FileTableHost *host = m_sources.host;
    if (m_sources.thumbnails && host && isImageName(dirent.name))
        return m_sources.thumbnails->getThumbnail(host->tableAccount(), host->tableRepo().id,
                                                  pathJoin(host->tablePath(), dirent.name),
                                                  dirent.id,
                                                  int(kIconSize * globalDevicePixelRatio()));
    return iconPixmap(getIconPathByFileNameV2(dirent.name));
}

QVariant FileTableModel::data(const QModelIndex &index, int role) const
{
    // Also refuses stale indexes, such as one for a row already removed.
    if (!index.isValid() || index.row() >= m_dirents.size() || index.column() >= kColumnCount)
        return QVariant();
    const LumvDirent &dirent = m_dirents.at(index.row());
    const int column = index.column();
    switch (role) {
    case Qt::DisplayRole:
        switch (column) {
        case NameColumn:
            return dirent.name;
        case MtimeColumn:
            // Numbers, not texts, so the proxy sorts by value; the delegate formats them for
            // display.
            return quint64(dirent.mtime);
        case SizeColumn:
            // A folder's empty string tells the delegate to draw no size.
            return dirent.isDir() ? QVariant(QString()) : QVariant(quint64(dirent.size));
        case ModifierColumn:
            return dirent.isDir() ? QString() : dirent.modifier_name;
        default:
            // Only the hidden progress column reaches here, since column is below five; the
            // delegate reads it through a sibling of the size cell.
            return downloadProgressText(dirent);
        }
    case Qt::AccessibleTextRole:
        // The time and size columns hold numbers that the delegate turns
        // into texts; a screen reader gets those texts too.
        if (column == MtimeColumn)
            return readableTime(qint64(dirent.mtime), true);
        if (column == SizeColumn && !dirent.isDir())
            return readableFileSize(qint64(dirent.size));
        return QVariant();
    case Qt::DecorationRole:
        return column == NameColumn ? decoration(dirent) : QVariant();
    case Qt::ToolTipRole:
        if (column == NameColumn && !dirent.lock_owner.isEmpty())
            return plainToolTip(tr("locked by %1").arg(dirent.getLockOwnerDisplayString()));
        return QVariant();
    case Qt::SizeHintRole:
        // Every cell is 40 pixels high; the delegate offsets its progress bar by a quarter of this
        // height.
        return QSize(120, 40);
    case LockStateRole:
        if (column != NameColumn)
            return QVariant();
        // locked_by_me is checked first, so the user's own lock reads 1 even when is_locked is
        // also set.
        return dirent.locked_by_me ? 1 : dirent.is_locked ? 2 : 0;
    case LockOwnerRole:
        return column == NameColumn ? QVariant(dirent.lock_owner) : QVariant();
    case FileCacheStatusRole: {
        const auto status = m_cacheStatuses.constFind(dirent.name);
        // Answered for every column; no value when the file has no cached copy.
        return status == m_cacheStatuses.constEnd() ? QVariant() : QVariant(*status);
    }
    default:
        return QVariant();
    }
}

QVariant FileTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    return fileTableHeaderData({tr("Name"), tr("Last Modified"), tr("Size"), tr("Modifier")},
                               section, orientation, role);
}

void FileTableModel::updateDownloadInfo()
{
    // Rebuilt from scratch on each tick, so finished or removed downloads drop out.
    m_progressTexts.clear();
    FileTableHost *host = m_sources.host;
    if (m_sources.transfers && host) {
        // The queue names a file's folder without a final "/", the window
        // its folder with one.
        QString folder = host->tablePath();
        // E.g. "/docs/" becomes "/docs"; the root "/" is kept by the size > 1 test.
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/')))
            folder.chop(1);
        const QList<FileDownloadTask *> tasks
                = m_sources.transfers->getDownloadTasks(host->tableRepo().id, folder);
        // A file downloaded twice (to the cache and saved elsewhere) shows
        // the download that runs, or else the first to run: the one the
        // row's "Cancel Download" cancels.
        for (const FileDownloadTask *task : tasks)
            if (!m_progressTexts.contains(getBaseName(task->path())))
                m_progressTexts.insert(getBaseName(task->path()), task->progress().toString());
    }
    // The size column is reported because the delegate draws the bar there; this is sent on every
    // tick, changed or not.
    if (!m_dirents.isEmpty())
        emit dataChanged(index(0, SizeColumn), index(int(m_dirents.size()) - 1, SizeColumn));
}

void FileTableModel::updateFileCacheStatus()
{
    FileTableHost *host = m_sources.host;
    // Without a listing or a source the statuses stay as setDirents cleared them.
    if (m_dirents.isEmpty() || !m_sources.cacheStatus || !host)
        return;
    const QHash<QString, int> statuses = m_sources.cacheStatus->getFileCacheStatus(
            host->tableAccount().getSignature(), host->tableRepo().id, host->tablePath(), m_dirents,
            m_listedAtMs);
    // An unchanged result sends no signals, so polling repaints nothing.
    if (statuses == m_cacheStatuses)
        return;
    // -1 stands for "no cached copy", so a status going from absent to 0 still counts as a change.
    const QHash<QString, int> before = m_cacheStatuses;
    m_cacheStatuses = statuses;
    for (int row = 0; row < m_dirents.size(); ++row) {
        const QString &name = m_dirents.at(row).name;
        if (before.value(name, -1) != statuses.value(name, -1))
            emit dataChanged(index(row, NameColumn), index(row, NameColumn));
    }
}

void FileTableModel::updateThumbnail(const QPixmap &, const QString &filePath)
{
    // Every thumbnail of every window comes here: only one asked for by a
    // row of this folder repaints it.
    FileTableHost *host = m_sources.host;
    // The row is looked up by base name, then the full path is compared, so a file of the same
    // name in another folder is ignored.
    const QString name = QFileInfo(filePath).fileName();
    const int row = rowNamed(name);
    if (row >= 0 && host && pathJoin(host->tablePath(), name) == filePath)
        emit dataChanged(index(row, NameColumn), index(row, NameColumn));
}
