/*
 * Polls the daemon once a second for queued sync notifications and turns each into a tray message,
 * a stored library error or a delete question put to the user. start() arms polling, and the
 * daemon's answeringChanged signal then pauses or resumes the timer. Each tick sends at most one
 * request, and its reply is handled later on the event loop, where processNotification picks a
 * handler by the notification's type. Delete answers the daemon did not receive are kept in
 * m_unsentAnswers and sent again as soon as it answers.
 */
#include "message-poller.h"

#include "brand.h"
#include "commit-desc-translation.h"
#include "daemon-service.h"
#include "notification-presenter.h"
#include "sync-error-store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <cmath>
#include <limits>

namespace {

// Milliseconds between ticks; each tick sends at most one getSyncNotification request, so several
// waiting notifications arrive roughly one per tick.
const int kPollInterval = 1000;

// Error ids the library views show for an otherwise synchronized library;
// they differ from the ids that have a balloon text.
bool isStoredErrorId(int id)
{
    // Id 40 is stored here but has no case in errorMessage, so it is saved for the library views
    // while the balloon is skipped and the id is logged as unknown.
    switch (id) {
    case 0:
    case 4:
    case 5:
    case 6:
    case 9:
    case 30:
    case 35:
    case 37:
    case 40:
        return true;
    default:
        return false;
    }
}

// The JSON number `value` as an int, when it is a whole number in range.
bool wholeNumber(const QJsonValue &value, int *out)
{
    // A string such as "5", null, or a missing key (read as undefined) is not a number and is
    // refused.
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    // For example 4.0 gives 4, while 3.5 fails the floor test and 3e10 exceeds the int range; NaN
    // also fails because floor(NaN) never equals NaN.
    if (std::floor(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return false;
    *out = int(number);
    return true;
}

// The id of a delete confirmation whose text is not a JSON object: the
// daemon names the library's local commit, 40 hex digits, and that is all
// this looks for.
QString recoverConfirmationId(const QString &content)
{
    // Only 40 lowercase hex digits match; an id of another length or in uppercase gives no match,
    // and captured(1) is then an empty string, which the caller takes as nothing found.
    static const QRegularExpression pattern(
            QStringLiteral("\"confirmation_id\"\\s*:\\s*\"([0-9a-f]{40})\""));
    return pattern.match(content).captured(1);
}

} // namespace

// The timer is a child of the poller and is destroyed with it; nothing polls until start(), and
// answering changes before then are ignored through m_started.
MessagePoller::MessagePoller(DaemonService *daemon, SyncErrorStore *syncErrors,
                             NotificationPresenter *presenter, QObject *parent)
    : QObject(parent), m_daemon(daemon), m_syncErrors(syncErrors), m_timer(new QTimer(this))
{
    m_presenter.set(presenter);
    connect(m_timer, &QTimer::timeout, this, &MessagePoller::checkNotification);
    connect(m_daemon, &DaemonService::answeringChanged, this, &MessagePoller::onAnsweringChanged);
}

MessagePoller::~MessagePoller() = default;

// When the daemon is not answering yet, the timer is started later by onAnsweringChanged(true).
void MessagePoller::start()
{
    m_started = true;
    if (m_daemon->isAnswering())
        m_timer->start(kPollInterval);
}

bool MessagePoller::isPolling() const
{
    return m_timer->isActive();
}

// Resuming restarts the timer and resends the queued delete answers.
void MessagePoller::onAnsweringChanged(bool answering)
{
    if (!m_started)
        return;
    if (!answering) {
        qDebug("pausing message poller while the daemon does not answer");
        m_timer->stop();
        return;
    }
    m_timer->start(kPollInterval);
    // std::exchange empties the queue before the loop, so an answer that fails again is queued by
    // its callback into the new list rather than into the one being iterated.
    for (const auto &[confirmationId, deleteFiles] : std::exchange(m_unsentAnswers, {}))
        answerDeleteConfirmation(confirmationId, deleteFiles);
}

void MessagePoller::checkNotification()
{
    // A daemon that does not answer in time holds one question, not the
    // GUI thread; the ticks meanwhile ask nothing more.
    if (m_asking)
        return;
    m_asking = true;
    m_daemon->getSyncNotification(this, [this](const DaemonReply<DaemonService::Notification> &r) {
        // Cleared before processing is queued, so ticks during the nested loop of a delete
        // question can fetch and handle further notifications.
        m_asking = false;
        if (!r.succeeded())
            return;
        // Handled on the event loop: the delete question runs a nested one.
        const DaemonService::Notification notification = r.value;
        QMetaObject::invokeMethod(
                this,
                [this, notification] {
                    processNotification(notification.type, notification.content);
                },
                Qt::QueuedConnection);
    });
}

// Types not listed here are dropped without a log entry.
void MessagePoller::processNotification(const QString &type, const QString &content)
{
    if (type == QLatin1String("sync.done") || type == QLatin1String("sync.multipart_upload")) {
        processSyncDone(type, content);
    } else if (type == QLatin1String("sync.error")) {
        processSyncError(content);
    } else if (type == QLatin1String("repo.removed")) {
        TrayMessage message;
        message.title = getBrand();
        // The whole content text is used as the library name.
        message.message = tr("Folder for library %1 is removed or moved. The library is unsynced.")
                                  .arg(content);
        emit trayMessageReady(message);
    } else if (type == QLatin1String("sync.del_confirmation")) {
        processDeleteConfirmation(content);
    }
}

void MessagePoller::processSyncDone(const QString &type, const QString &content)
{
    // name, library id, commit id, parent commit id, description
    const QStringList fields = content.split(QLatin1Char('\t'));
    // For example "Docs\tid\tc2\tc1\tAdded a.txt" splits into 5 fields; a description holding a
    // tab gives 6 and the whole notification is dropped.
    if (fields.size() != 5) {
        qWarning("Bad sync.done message format");
        return;
    }
    TrayMessage message;
    // The name keeps its spaces: it is the library's name as the user gave it.
    message.title = type == QLatin1String("sync.done")
                            ? tr("\"%1\" is synchronized").arg(fields[0])
                            : tr("Files uploaded to \"%1\"").arg(fields[0]);
    message.message = translateCommitDesc(fields[4].trimmed());
    message.repoId = fields[1].trimmed();
    message.commitId = fields[2].trimmed();
    message.previousCommitId = fields[3].trimmed();
    emit trayMessageReady(message);
}

void MessagePoller::processSyncError(const QString &content)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        qWarning("Failed to parse json: %s", parseError.errorString().toUtf8().constData());
        return;
    }
    // For a document that is not an object this gives an empty object; the isObject test below
    // refuses it.
    const QJsonObject object = doc.object();
    int errorId = 0;
    // Without an id there is nothing to tell: reading it as 0 would claim a
    // locked file.
    if (!doc.isObject() || !wholeNumber(object.value(QLatin1String("err_id")), &errorId)) {
        qWarning() << "Malformed sync.error notification, no integer err_id:" << content;
        return;
    }
    const QString repoId = object.value(QLatin1String("repo_id")).toString();
    const QString repoName = object.value(QLatin1String("repo_name")).toString();
    const QString path = object.value(QLatin1String("path")).toString();

    // Saved before the text lookup, so an id with no balloon text is still stored.
    if (isStoredErrorId(errorId) && m_syncErrors)
        m_syncErrors->saveRepoSyncError(repoId, errorId);

    const QString text = errorMessage(errorId, path);
    if (text.isEmpty()) {
        qWarning("Unknown sync error id %d", errorId);
        return;
    }
    TrayMessage message;
    message.title = repoName;
    message.message = text;
    message.repoId = repoId;
    // Marks the balloon so that clicking it leads to the sync errors rather than to a commit.
    message.openErrorsOnClick = true;
    emit trayMessageReady(message);
}

void MessagePoller::processDeleteConfirmation(const QString &content)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &parseError);
    // Invalid JSON and valid JSON that is not an object both take the recovery path; an object
    // without an id (below) is only logged and left unanswered.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (parseError.error != QJsonParseError::NoError)
            qWarning() << "Failed to parse json:" << parseError.errorString();
        else
            qWarning() << "Malformed json string:" << content;
        // The library waits for an answer: without a readable question the
        // safe one is "do not delete".
        const QString confirmationId = recoverConfirmationId(content);
        if (!confirmationId.isEmpty())
            answerDeleteConfirmation(confirmationId, false);
        return;
    }
    const QJsonObject object = doc.object();
    const QString confirmationId = object.value(QLatin1String("confirmation_id")).toString();
    if (confirmationId.isEmpty()) {
        qWarning() << "Malformed delete confirmation, no confirmation_id:" << content;
        return;
    }

    // Matches the daemon's English text, for example "Deleted \"a.txt\" and 12 more files." gives
    // "a.txt" and "12" for the translated form; any other wording leaves the text empty and only
    // the detail line is shown.
    static const QRegularExpression pattern(
            QStringLiteral("Deleted \"(.+)\" and (.+) more files."));
    const QString deleted = object.value(QLatin1String("delete_files")).toString().trimmed();
    const QRegularExpressionMatch match = pattern.match(deleted);
    const QString text = match.hasMatch() ? tr("Deleted \"%1\" and %2 more files.")
                                                    .arg(match.captured(1), match.captured(2))
                                          : QString();
    const QString detail
            = tr("Do you want to delete files in library \"%1\" ?")
                      .arg(object.value(QLatin1String("repo_name")).toString().trimmed());

    // Blocks in the presenter until the user chooses; true means the deletions go ahead.
    const bool deleteFiles = m_presenter->confirmDeletion(text, detail);
    answerDeleteConfirmation(confirmationId, deleteFiles);
}

void MessagePoller::answerDeleteConfirmation(const QString &confirmationId, bool deleteFiles)
{
    // resync: the daemon does not upload the deletions and downloads the
    // library again instead. The library waits for this answer: one the
    // daemon did not receive goes again once it answers.
    m_daemon->addDelConfirmation(confirmationId, !deleteFiles, this,
                                 [this, confirmationId, deleteFiles](const DaemonAnswer &answer) {
                                     // Unanswered means not delivered; the pair is resent from
                                     // onAnsweringChanged once the daemon answers again.
                                     if (!answer.answered)
                                         m_unsentAnswers.emplace_back(confirmationId, deleteFiles);
                                 });
}

// Maps a daemon error id to the balloon text with the path filled in; ids 32, 33, 34 and 37 ignore
// the path, ids 3 and 6 share one text, and any other id gives an empty string, which
// processSyncError logs as unknown.
QString MessagePoller::errorMessage(int errorId, const QString &path)
{
    switch (errorId) {
    case 0:
        return tr("Failed to sync file %1\nFile is locked by other application. This file will be "
                  "updated when you close the application.")
                .arg(path);
    case 1:
        return tr("Failed to sync folder %1\nSome file in this folder is locked by other "
                  "application. This folder will be updated when you close the application.")
                .arg(path);
    case 2:
        return tr("Failed to sync file %1\nFile is locked by another user. Update to this file is "
                  "not uploaded.")
                .arg(path);
    case 3:
    case 6:
        return tr("Failed to sync %1\nFile path contains invalid characters. It is not synced to "
                  "this computer.")
                .arg(path);
    case 4:
        return tr("Failed to index file %1\nPlease check file permission and disk space.")
                .arg(path);
    case 5:
        return tr("Failed to sync %1\nFile path is ended with space or period and cannot be "
                  "created on Windows.")
                .arg(path);
    case 7:
        return tr("Update to file %1 is denied by folder permission setting.").arg(path);
    case 8:
        return tr("Syncing is denied by cloud-only permission settings %1.").arg(path);
    case 9:
        return tr("Updates in read-only library %1 will not be uploaded.").arg(path);
    case 27:
        return tr("Concurrent updates to file. File %1 is saved as conflict file").arg(path);
    case 30:
        return tr("Folder %1 is moved to lumivar-recycle-bin folder since it contains "
                  "not-yet uploaded files.")
                .arg(path);
    case 32:
        return tr("Library cannot be synced since it has too many files.");
    case 33:
        return tr("Waiting for confirmation to delete files");
    case 34:
        return tr("Files cannot be uploaded to this library due to file number limit settings.");
    case 35:
        return tr("Failed to download file %1. Please check disk space or folder permissions")
                .arg(path);
    case 37:
        return tr("Path has character case conflict with existing file or folder. Will not be "
                  "downloaded");
    default:
        return QString();
    }
}
