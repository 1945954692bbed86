/*
 * Reads and writes the length-prefixed frames of the extension pipe on a blocking descriptor.
 * readExtRequest reads a 4-byte little-endian length and rejects 0 or anything over the limit
 * before allocating. It then reads the body, cuts it at the first NUL and splits it on TAB.
 * writeExtReply refuses an overlong reply, frames it with encodeExtFrame and writes it whole. Each
 * failure turns errno into a reason text.
 */
#include "ext-pipe-frame.h"

#include <platform/pipe.h>

#include <QtEndian>

#include <cerrno>
#include <cstring>

namespace {

QString systemText(int code)
{
    return code == 0 ? QStringLiteral("no error") : QString::fromLocal8Bit(strerror(code));
}

} // namespace

ExtReadResult readExtRequest(int fd, QStringList *fields, QString *reason)
{
    uchar header[4];
    // Cleared first so that an errno of 0 after a failed read means end of stream, not a stale
    // error.
    errno = 0;
    if (platform::read_full(fd, header, sizeof(header)) < 0) {
        // read_full leaves errno alone at the end of the stream.
        const int code = errno;
        *reason = code == 0 ? QStringLiteral("the connection was closed") : systemText(code);
        // A reset counts as a close, like end of stream; any other errno is a failure.
        return code == 0 || code == ECONNRESET ? ExtReadClosed : ExtReadFailed;
    }
    const quint32 length = qFromLittleEndian<quint32>(header);
    // Checked before the body buffer exists, so the peer's number never sizes an allocation it
    // shouldn't.
    if (length == 0 || length > kMaxExtRequestLength) {
        *reason = QStringLiteral("request length %1 is not between 1 and %2")
                          .arg(length)
                          .arg(kMaxExtRequestLength);
        return ExtReadBadLength;
    }
    QByteArray body(qsizetype(length), Qt::Uninitialized);
    errno = 0;
    if (platform::read_full(fd, body.data(), length) < 0) {
        const int code = errno;
        *reason = code == 0 ? QStringLiteral("the connection was closed inside a request")
                            : systemText(code);
        return code == 0 || code == ECONNRESET ? ExtReadClosed : ExtReadFailed;
    }
    // For example, the body "a\tb\0c" keeps "a\tb" and gives the fields "a" and "b".
    const qsizetype nul = body.indexOf('\0');
    if (nul >= 0)
        body.truncate(nul);
    *fields = QString::fromUtf8(body).split(QLatin1Char('\t'), Qt::KeepEmptyParts);
    return ExtReadOk;
}

QByteArray encodeExtFrame(const QByteArray &body)
{
    uchar header[4];
    // For example, a 5-byte body gets the header bytes 05 00 00 00.
    qToLittleEndian<quint32>(quint32(body.size()), header);
    QByteArray frame(reinterpret_cast<const char *>(header), sizeof(header));
    frame += body;
    return frame;
}

int writeExtReply(int fd, const QByteArray &reply, QString *reason)
{
    // The extension refuses a longer reply (and closes the connection): the
    // answers are built within it (extListReposRows).
    if (quint64(reply.size()) > kMaxExtReplyLength) {
        *reason = QStringLiteral("reply of %1 bytes is too long").arg(reply.size());
        return -1;
    }
    const QByteArray frame = encodeExtFrame(reply);
    errno = 0;
    if (platform::write_full(fd, frame.constData(), size_t(frame.size())) < 0) {
        *reason = systemText(errno);
        return -1;
    }
    return 0;
}
