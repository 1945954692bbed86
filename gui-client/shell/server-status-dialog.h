/*
 * ServerStatusDialog: whether the client can reach each server it knows,
 * one row per server host, as the server-status service sees it.
 *
 * The dialog only shows what the service knows and follows it: every
 * serverStatusChanged rebuilds the list while the dialog is open. It sends
 * nothing to any server itself. The cloud view runs it modally:
 *
 *     ServerStatusDialog dialog(services.serverStatus(), this);
 *     runModal(&dialog);      // the result means nothing
 *
 * A row shows the server's host (fully decoded) with the picture
 * ":/images/sync/done.png" and the tool tip "connected", or
 * ":/images/remove-red.png" and "disconnected". The service returns its
 * hosts in no particular order; the rows are sorted by host so that they do
 * not jump about when the list is rebuilt. GUI thread only.
 */
#ifndef TV_CLIENT_SERVER_STATUS_DIALOG_H
#define TV_CLIENT_SERVER_STATUS_DIALOG_H

#include <QDialog>
#include <QPointer>

#include <memory>

class ServerStatusService;

namespace Ui {
class ServerStatusDialog;
}

class ServerStatusDialog : public QDialog
{
    Q_OBJECT

public:
    // Shows `service`'s hosts and follows its changes (not owned; an empty
    // list once it is gone).
    explicit ServerStatusDialog(ServerStatusService *service, QWidget *parent = nullptr);
    ~ServerStatusDialog() override;

public slots:
    // Rebuilds the list from the service.
    void refreshStatus();

private:
    std::unique_ptr<Ui::ServerStatusDialog> m_ui;
    QPointer<ServerStatusService> m_service;
};

#endif
