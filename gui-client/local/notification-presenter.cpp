/*
 * Default answer to every deletion question: no, without asking anyone.
 */
#include "notification-presenter.h"

bool NotificationPresenter::confirmDeletion(const QString &, const QString &)
{
    return false;
}
