/*
 * ThumbnailService: small pictures of server files for the file browser,
 * fetched one at a time.
 *
 *     ThumbnailService::instance()->start();   // once the daemon runs
 *
 * So far start does nothing: the fetching comes with the file browser.
 */
#ifndef TV_CLIENT_THUMBNAIL_SERVICE_H
#define TV_CLIENT_THUMBNAIL_SERVICE_H

#include <QObject>

class ThumbnailService : public QObject
{
    Q_OBJECT

public:
    static ThumbnailService *instance();

    void start();

private:
    ThumbnailService() = default;
};

#endif
