/*
 * "system-proxy.txt": the system proxy handed to the daemon.
 *
 * The daemon cannot find out the system's proxy itself, so the client
 * writes it into the data folder before it starts the daemon, which reads
 * the file at its start when its choice is the system proxy. The file is
 * one JSON object on one line, without a line break at the end, keys in
 * this order and spaced as the daemon's JSON library writes by default:
 *
 *     {"type": "http", "addr": "proxy.lan", "port": 3128, "username": "", "password": ""}
 *     {"type": "none"}
 *
 * "type" is "http" for HTTP and HTTP caching proxies, "socks" for any
 * other; the port is a bare number. Values are JSON-escaped, so a quote or
 * a backslash in a password still gives a file the daemon reads.
 *
 * The file may hold a proxy password: it is owner-only (0600) and replaced
 * whole (a temporary file renamed over it), never left half written.
 */
#ifndef TV_CLIENT_SYSTEM_PROXY_FILE_H
#define TV_CLIENT_SYSTEM_PROXY_FILE_H

#include <QByteArray>
#include <QNetworkProxy>
#include <QString>

// The file's text (UTF-8) for `proxy`, or the no-proxy text when `proxy`
// is null.
QByteArray systemProxyFileText(const QNetworkProxy *proxy);

// Replaces the file at `path` with `text`, owner-only. False, with a
// warning in the log, when it cannot be written; an earlier file then stays
// as it was.
bool writeSystemProxyFile(const QString &path, const QByteArray &text);

#endif
