/*
 * NotificationPresenter: the question that the notification poller
 * (message-poller.h) must have answered by the application shell, which
 * this area cannot see: whether to upload the deletion of many files. (Its
 * balloons are a signal of the poller, which the shell connects.)
 *
 * The application root implements it over the message boxes and hands it
 * to the poller it builds:
 *
 *     MessagePoller poller(&daemonService, syncErrors, &trayPresenter);
 *
 * The base class answers every question "do not delete". Tests hand in a
 * recorder. GUI thread only.
 */
#ifndef TV_CLIENT_NOTIFICATION_PRESENTER_H
#define TV_CLIENT_NOTIFICATION_PRESENTER_H

#include <QString>

class NotificationPresenter
{
public:
    virtual ~NotificationPresenter() = default;

    // Asks whether the deletions described by `text` (the library question
    // in `detail`) may be uploaded; may run a nested event loop. True only
    // when the user said yes. Default: false.
    virtual bool confirmDeletion(const QString &text, const QString &detail);
};

#endif
