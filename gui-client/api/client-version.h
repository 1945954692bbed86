/*
 * The version the client names to the server: the value of the
 * "X-Lumivar-Client-Version" header of every web-API request and of the
 * sign-in's "client_version" parameter. It is the project's version.
 */
#ifndef TV_CLIENT_CLIENT_VERSION_H
#define TV_CLIENT_CLIENT_VERSION_H

// "9.0.21" style: major, minor and patch numbers joined by dots.
extern const char kClientVersion[];

#endif
