#include "notification-presenter.h"

#include "registered-interface.h"

namespace {
RegisteredInterface<NotificationPresenter> g_presenter;
} // namespace

void NotificationPresenter::showTrayMessage(const TrayMessage &) { }

bool NotificationPresenter::confirmDeletion(const QString &, const QString &)
{
    return false;
}

NotificationPresenter *notificationPresenter()
{
    return g_presenter.get();
}

void setNotificationPresenter(NotificationPresenter *presenter)
{
    g_presenter.set(presenter);
}
