#include "applet-log.h"

#include <QByteArray>
#include <QString>

#include <glib.h>
#include <glib/gstdio.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>

namespace {

constexpr qint64 kRotateSize = 300000000;
constexpr size_t kStampSize = 1024;

// Guards the stream: each message is written whole, and a rotation swaps
// the file while writers wait.
std::mutex s_lock;
FILE *s_stream = nullptr;
// Level words (level bit and flag bits) above this are not written: every
// standard level passes, levels defined by applications (256 and up) do not.
std::atomic<int> s_threshold{G_LOG_LEVEL_DEBUG};
guint s_defaultHandler = 0;
guint s_tovikHandler = 0;

void appletLog(const gchar *domain, GLogLevelFlags level, const gchar *message, gpointer)
{
    if (int(level) > s_threshold || !message)
        return;
    if (level & G_LOG_FLAG_FATAL) {
        fputs(message, stderr);
        fflush(stderr);
    }

    char stamp[kStampSize];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // strftime gives 0 when the text does not fit.
    const size_t len = strftime(stamp, sizeof stamp, "[%x %X]", &local);
    if (len == 0) {
        g_critical("%s: assertion '%s' failed", G_STRFUNC, "len < BUFSIZE");
        return;
    }

    const size_t messageLen = strlen(message);
    std::lock_guard<std::mutex> guard(s_lock);
    if (!s_stream) {
        fprintf(stdout, "%s %s", stamp, message);
        fflush(stdout);
        return;
    }
    fputs(stamp, s_stream);
    fputs(message, s_stream);
    if (messageLen > 0 && message[messageLen - 1] != '\n')
        fputc('\n', s_stream);
    fflush(s_stream);
}

// The log file opened for appending, kept from child processes (the daemon).
FILE *openLogFile(const char *path)
{
    FILE *stream = g_fopen(path, "a+");
    if (stream)
        fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
    return stream;
}

struct LogPaths
{
    explicit LogPaths(const char *configDir)
        : dir(g_build_filename(configDir, "logs", nullptr)),
          log(g_build_filename(dir, "applet.log", nullptr)),
          backup(g_build_filename(dir, "applet-old.log", nullptr))
    { }
    ~LogPaths()
    {
        g_free(dir);
        g_free(log);
        g_free(backup);
    }
    LogPaths(const LogPaths &) = delete;
    LogPaths &operator=(const LogPaths &) = delete;

    gchar *dir;
    gchar *log;
    gchar *backup;
};

} // namespace

int appletLogInit(const char *configDir)
{
    const LogPaths paths(configDir);

    QByteArray dir(paths.dir);
    while (dir.size() > 1 && (dir.endsWith('/') || dir.endsWith('\\')))
        dir.chop(1);
    if (g_mkdir_with_parents(dir.constData(), 0755) < 0)
        return -1;

    s_threshold = G_LOG_LEVEL_DEBUG;
    FILE *stream = openLogFile(paths.log);
    if (!stream) {
        const int err = errno;
        g_warning("Open file %s failed errno=%d\n", paths.log, err);
        errno = err;
        return -1;
    }

    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (s_stream)
            fclose(s_stream);
        s_stream = stream;
    }
    const auto allLevels
            = GLogLevelFlags(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
    if (!s_defaultHandler)
        s_defaultHandler = g_log_set_handler(nullptr, allLevels, appletLog, nullptr);
    if (!s_tovikHandler)
        s_tovikHandler = g_log_set_handler("Tovik", allLevels, appletLog, nullptr);
    return 0;
}

void appletLogRotate(const char *configDir)
{
    const LogPaths paths(configDir);

    GStatBuf st;
    if (g_stat(paths.log, &st) < 0) {
        if (errno != ENOENT)
            g_warning("Get log file %s stat failed errno=%d.", paths.log, errno);
        return;
    }
    // st_size is 64 bits wide: logs of 2 GiB and more rotate too.
    if (qint64(st.st_size) <= kRotateSize)
        return;

    if (g_file_test(paths.backup, G_FILE_TEST_EXISTS)) {
        if (g_unlink(paths.backup) < 0) {
            g_warning("Delete old log file %s failed errno=%d.", paths.backup, errno);
            return;
        }
        g_warning("Deleted old log file %s.", paths.backup);
    }

    // Writers wait on the lock from the close to the reopen; the outcome is
    // logged afterwards, so it lands in the new file.
    bool closeFailed = false;
    int renameError = 0;
    int openError = 0;
    {
        std::lock_guard<std::mutex> guard(s_lock);
        if (s_stream) {
            // A stream whose close failed is gone all the same.
            closeFailed = fclose(s_stream) != 0;
            s_stream = nullptr;
        }
        if (!closeFailed && g_rename(paths.log, paths.backup) < 0)
            renameError = errno;
        // After a failed close or rename the log is still at its path:
        // opening it again keeps the log going rather than losing it.
        s_stream = openLogFile(paths.log);
        if (!s_stream)
            openError = errno;
    }

    if (closeFailed)
        g_warning("Failed to close file %s\n", paths.log);
    else if (renameError)
        g_warning("Rename %s to backup file failed errno=%d.\n", paths.log, renameError);
    else
        g_warning("Renamed %s to backup file %s.\n", paths.log, paths.backup);
    if (openError)
        g_warning("Failed to open file %s\n", paths.log);
}

namespace {

void routeToGlib(QtMsgType type, const QString &message, bool verbose)
{
    const QByteArray text = message.toUtf8();
    switch (type) {
    case QtDebugMsg:
        if (verbose)
            g_log(nullptr, G_LOG_LEVEL_DEBUG, "%s\n", text.constData());
        break;
    case QtInfoMsg:
        g_log(nullptr, G_LOG_LEVEL_INFO, "%s\n", text.constData());
        break;
    case QtWarningMsg:
        g_log(nullptr, G_LOG_LEVEL_WARNING, "%s\n", text.constData());
        break;
    case QtCriticalMsg:
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%s\n", text.constData());
        break;
    case QtFatalMsg:
        g_log(nullptr, G_LOG_LEVEL_CRITICAL, "%s\n", text.constData());
        abort();
    }
}

} // namespace

void qtMessageToGlibLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    routeToGlib(type, message, false);
}

void qtMessageToGlibLogVerbose(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    routeToGlib(type, message, true);
}
