/*
 * Lists each server host with a connected or disconnected icon. The constructor fills the list
 * once and connects refreshStatus to the service's serverStatusChanged, so every change rebuilds
 * the list in full. m_service is a QPointer, so once the service is destroyed the list comes up
 * empty.
 */
#include "server-status-dialog.h"

#include "server-status-service.h"
#include "ui_server-status-dialog.h"

#include <QIcon>
#include <QListWidgetItem>

#include <algorithm>

ServerStatusDialog::ServerStatusDialog(ServerStatusService *service, QWidget *parent)
    : QDialog(parent), m_ui(std::make_unique<Ui::ServerStatusDialog>()), m_service(service)
{
    m_ui->setupUi(this);
    setWindowTitle(tr("Servers connection status"));
    setWindowIcon(QIcon(QStringLiteral(":/images/lumivar.png")));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    refreshStatus();
    if (m_service)
        connect(m_service, &ServerStatusService::serverStatusChanged, this,
                &ServerStatusDialog::refreshStatus);
}

ServerStatusDialog::~ServerStatusDialog() = default;

void ServerStatusDialog::refreshStatus()
{
    // The list is cleared before the null check, so a gone service leaves no stale rows.
    m_ui->mList->clear();
    if (!m_service)
        return;

    QList<ServerStatus> statuses = m_service->statuses();
    // The list is sorted by decoded host only; std::sort is not stable, so two statuses with the
    // same host have no fixed order.
    std::sort(statuses.begin(), statuses.end(), [](const ServerStatus &a, const ServerStatus &b) {
        return a.url.host(QUrl::FullyDecoded) < b.url.host(QUrl::FullyDecoded);
    });
    for (const ServerStatus &status : statuses) {
        auto *item = new QListWidgetItem(m_ui->mList);
        item->setText(status.url.host(QUrl::FullyDecoded));
        if (status.connected) {
            item->setIcon(QIcon(QStringLiteral(":/images/sync/done.png")));
            item->setToolTip(tr("connected"));
        } else {
            item->setIcon(QIcon(QStringLiteral(":/images/remove-red.png")));
            item->setToolTip(tr("disconnected"));
        }
    }
}
