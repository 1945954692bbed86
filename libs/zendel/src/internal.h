/*
 * Pieces shared by the two halves of the library that are not part of its
 * interface.
 */
#ifndef ZENDEL_INTERNAL_H
#define ZENDEL_INTERNAL_H

#include <jansson.h>

#include <string>

namespace zendel {

/* A JSON string of `text`, or null for NULL. Bytes that are not UTF-8 are
 * replaced, so the result is never NULL. */
json_t *json_text (const char *text);

/* Reply text {"err_code": code, "err_msg": msg}. */
std::string error_reply (int code, const std::string &msg);

/* Runs one request (the JSON text of a frame) and returns the reply text.
 * Requests that cannot be run get the library's own error replies. */
std::string dispatch_request (const std::string &request);

/* Runs the requests of one connection: reads frames from `in_fd` and
 * writes each reply to `out_fd` (the same descriptor on a pipe) until the
 * stream ends or breaks the framing. */
void serve_requests (int in_fd, int out_fd);

} // namespace zendel

#endif
