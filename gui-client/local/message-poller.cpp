#include "message-poller.h"

#include "brand.h"
#include "commit-desc-translation.h"
#include "daemon-call-thread.h"
#include "daemon-manager.h"
#include "lumivar-rpc-client.h"
#include "notification-presenter.h"
#include "sync-error-store.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>

#include <jansson.h>

#include <cmath>
#include <limits>

namespace {

const int kPollInterval = 1000;

// Error ids the library views show for an otherwise synchronized library;
// they differ from the ids that have a balloon text.
bool isStoredErrorId(int id)
{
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

QString memberText(json_t *object, const char *name)
{
    const char *text = json_string_value(json_object_get(object, name));
    return text ? QString::fromUtf8(text) : QString();
}

// The JSON number `value` as an int, when it is a whole number in range.
bool wholeNumber(const QJsonValue &value, int *out)
{
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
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
    static const QRegularExpression pattern(
            QStringLiteral("\"confirmation_id\"\\s*:\\s*\"([0-9a-f]{40})\""));
    return pattern.match(content).captured(1);
}

} // namespace

MessagePoller::MessagePoller(QObject *parent)
    : QObject(parent), m_calls(new DaemonCallThread(this)), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &MessagePoller::checkNotification);
}

MessagePoller::~MessagePoller() = default;

void MessagePoller::start(DaemonManager *daemonManager)
{
    connectClient();
    m_timer->start(kPollInterval);
    if (daemonManager) {
        connect(daemonManager, &DaemonManager::daemonDead, this, &MessagePoller::onDaemonDead);
        connect(daemonManager, &DaemonManager::daemonRestarted, this,
                &MessagePoller::onDaemonRestarted);
    }
}

bool MessagePoller::isPolling() const
{
    return m_timer->isActive();
}

bool MessagePoller::daemonBusy() const
{
    return m_calls->isBusy();
}

void MessagePoller::connectClient()
{
    // Connects on the call thread, so that the first tick finds a client.
    m_calls->runWithClient<bool>([](LumivarRpcClient *rpc) { return rpc != nullptr; }, {});
}

void MessagePoller::onDaemonDead()
{
    qDebug("pausing message poller when daemon is dead");
    m_timer->stop();
}

void MessagePoller::onDaemonRestarted()
{
    qDebug("reviving message poller when daemon is restarted");
    m_calls->resetClient();
    connectClient();
    m_timer->start(kPollInterval);
}

void MessagePoller::checkNotification()
{
    // A daemon that does not answer holds the call thread only; the ticks
    // meanwhile ask nothing more.
    if (m_calls->isBusy())
        return;
    struct Notification
    {
        bool taken = false;
        QString type;
        QString content;
    };
    m_calls->runWithClient<Notification>(
            [](LumivarRpcClient *rpc) {
                Notification out;
                DaemonRpc::Json notification;
                if (!rpc || !rpc->getSyncNotification(&notification))
                    return out;
                out.taken = true;
                out.type = memberText(notification.get(), "type");
                out.content = memberText(notification.get(), "content");
                return out;
            },
            [this](Notification notification) {
                if (notification.taken)
                    processNotification(notification.type, notification.content);
            });
}

void MessagePoller::processNotification(const QString &type, const QString &content)
{
    if (type == QLatin1String("sync.done") || type == QLatin1String("sync.multipart_upload")) {
        processSyncDone(type, content);
    } else if (type == QLatin1String("sync.error")) {
        processSyncError(content);
    } else if (type == QLatin1String("repo.removed")) {
        TrayMessage message;
        message.title = getBrand();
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

    if (isStoredErrorId(errorId))
        SyncErrorStore::instance()->saveRepoSyncError(repoId, errorId);

    const QString text = errorMessage(errorId, path);
    if (text.isEmpty()) {
        qWarning("Unknown sync error id %d", errorId);
        return;
    }
    TrayMessage message;
    message.title = repoName;
    message.message = text;
    message.repoId = repoId;
    message.openErrorsOnClick = true;
    emit trayMessageReady(message);
}

void MessagePoller::processDeleteConfirmation(const QString &content)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(content.toUtf8(), &parseError);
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

    const bool deleteFiles = m_presenter->confirmDeletion(text, detail);
    answerDeleteConfirmation(confirmationId, deleteFiles);
}

void MessagePoller::answerDeleteConfirmation(const QString &confirmationId, bool deleteFiles)
{
    // resync: the daemon does not upload the deletions and downloads the
    // library again instead.
    m_calls->runWithClient<bool>(
            [confirmationId, deleteFiles](LumivarRpcClient *rpc) {
                return rpc && rpc->addDelConfirmation(confirmationId, !deleteFiles);
            },
            {});
}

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
