/*
 * Frames of the file-manager extension's pipe, both ways: a 4-byte unsigned
 * length in little-endian order, then that many bytes of UTF-8 text without
 * a terminator. A request is its fields joined by TAB (no escaping: no field
 * can hold a TAB), the command first; a reply is one text, and an empty
 * reply is a frame of length 0.
 *
 *     QStringList fields;
 *     QString reason;
 *     if (readExtRequest(fd, &fields, &reason) != ExtReadOk)
 *         ...log `reason` and close the connection
 *     if (writeExtReply(fd, reply.toUtf8(), &reason) < 0)
 *         ...log and close
 *
 * The length comes from outside and is checked before anything is
 * allocated: 0 and anything above kMaxExtRequestLength fail the request,
 * and the caller closes the connection (so a peer cannot make the server
 * reserve gigabytes, and the length + 1 of a terminator never wraps). A body
 * is read up to its first NUL byte.
 *
 * Blocking calls on a stream descriptor; one connection belongs to one
 * thread.
 */
#ifndef TV_CLIENT_EXT_PIPE_FRAME_H
#define TV_CLIENT_EXT_PIPE_FRAME_H

#include <ext-pipe/frame-limits.h>

#include <QByteArray>
#include <QString>
#include <QStringList>

// The longest request body accepted, and the longest reply written
// (ext-pipe/frame-limits.h, which the extension holds too).
inline constexpr quint32 kMaxExtRequestLength = extpipe::kMaxRequestLength;
inline constexpr quint32 kMaxExtReplyLength = extpipe::kMaxReplyLength;

enum ExtReadResult {
    ExtReadOk,
    // The extension closed its end (or the server shut the connection).
    ExtReadClosed,
    // A length of 0 or above kMaxExtRequestLength.
    ExtReadBadLength,
    // The system refused the read.
    ExtReadFailed,
};

// Reads one request into its fields (the text split on TAB, empty fields
// kept). Anything but ExtReadOk sets `reason` and leaves `fields` alone.
ExtReadResult readExtRequest(int fd, QStringList *fields, QString *reason);

// `body` with its length in front, as one frame; an empty body is the 4
// bytes of length 0.
QByteArray encodeExtFrame(const QByteArray &body);

// Writes one reply frame whole. 0; -1 with `reason` set.
int writeExtReply(int fd, const QByteArray &reply, QString *reason);

#endif
