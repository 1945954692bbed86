/*
 * A test client of the file-manager extension's pipe, speaking its frames
 * the way the extension does: connect, write a request frame, read one
 * reply frame (a length, then the body when the length is not 0).
 *
 *     tvtest::ExtPipeClient client;
 *     QVERIFY(client.open());
 *     QCOMPARE(client.ask("list-repos\t0"), QString("...rows..."));
 *     client.sendRaw(QByteArray("\xff\xff\xff\xff", 4));   // a hostile length
 *     QVERIFY(client.closedByServer());
 *
 * Reads wait at most `timeoutMs`; a failed read, a closed connection or a
 * time-out is kFailed.
 */
#ifndef TV_CLIENT_TEST_EXT_PIPE_CLIENT_H
#define TV_CLIENT_TEST_EXT_PIPE_CLIENT_H

#include "ext-pipe-frame.h"
#include "system-helpers.h"

#include <platform/pipe.h>
#include <platform/user.h>

#include <QtEndian>

#include <poll.h>
#include <unistd.h>

namespace tvtest {

class ExtPipeClient
{
public:
    // What ask and readReply give when no reply came.
    static inline const QString kFailed = QStringLiteral("<no reply>");

    ExtPipeClient() = default;
    ~ExtPipeClient() { close(); }
    ExtPipeClient(const ExtPipeClient &) = delete;
    ExtPipeClient &operator=(const ExtPipeClient &) = delete;

    static std::string pipeName()
    {
        return pipeNameForCurrentUser(platform::kExtensionPipePrefix).toStdString();
    }

    bool open()
    {
        close();
        m_fd = platform::pipe_connect(pipeName());
        return m_fd >= 0;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool sendRaw(const QByteArray &bytes)
    {
        return platform::write_full(m_fd, bytes.constData(), size_t(bytes.size())) == 0;
    }
    bool send(const QByteArray &body) { return sendRaw(encodeExtFrame(body)); }

    QString readReply(int timeoutMs = 5000)
    {
        uchar header[4];
        if (!readExact(header, 4, timeoutMs))
            return kFailed;
        const quint32 length = qFromLittleEndian<quint32>(header);
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        if (length > 0 && !readExact(body.data(), length, timeoutMs))
            return kFailed;
        return QString::fromUtf8(body);
    }

    QString ask(const QString &request, int timeoutMs = 5000)
    {
        return send(request.toUtf8()) ? readReply(timeoutMs) : kFailed;
    }

    // True when the server closed the connection within `timeoutMs`,
    // without sending anything first (a reset counts: the server closes
    // with the rest of a request unread).
    bool closedByServer(int timeoutMs = 5000)
    {
        pollfd fd{m_fd, POLLIN, 0};
        if (poll(&fd, 1, timeoutMs) <= 0)
            return false;
        char byte;
        return ::read(m_fd, &byte, 1) <= 0;
    }

private:
    bool readExact(void *buffer, size_t length, int timeoutMs)
    {
        auto *p = static_cast<char *>(buffer);
        while (length > 0) {
            pollfd fd{m_fd, POLLIN, 0};
            if (poll(&fd, 1, timeoutMs) <= 0)
                return false;
            const ssize_t n = ::read(m_fd, p, length);
            if (n <= 0)
                return false;
            p += n;
            length -= size_t(n);
        }
        return true;
    }

    int m_fd = -1;
};

} // namespace tvtest

#endif
