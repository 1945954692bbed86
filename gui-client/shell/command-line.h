/*
 * The client's command line.
 *
 *   -D, --delay                 wait 1000 ms first (a restart passes it)
 *   -K, --stop                  ask the running client to quit
 *   -P, --ping                  ping the running client
 *   -X, --remove-user-data      the uninstall clean-up
 *   -c, --config-dir <config>   the configuration folder ($TOVIK_CONF_DIR)
 *   -d, --data-dir <data>       the data folder ($LUMIVAR_DATA_DIR)
 *   -f, --open-local-file <file>  a link of the URL scheme to open
 *   -l, --stdout                sets $LOG_STDOUT
 *
 * There is no help or version option; other arguments are ignored.
 *
 * Links: the desktop starts the client as "tindervale-client -f LINK", and
 * a link is text from a web page. So "-f" (also "-fLINK",
 * "--open-local-file", "--open-local-file=LINK" and a group of short
 * options ending in f, such as "-Df") ends the options: everything after
 * it, joined by blanks, is the link, and nothing in it is ever read as an
 * option.
 *
 *     CommandLine line;
 *     QString error;
 *     if (!parseCommandLine(QCoreApplication::arguments(), &line, &error))
 *         ... // print the error, status 1
 *
 * Pure: no environment is read or set here (clientMain acts on the result).
 */
#ifndef TV_CLIENT_COMMAND_LINE_H
#define TV_CLIENT_COMMAND_LINE_H

#include <QString>
#include <QStringList>

struct CommandLine
{
    bool delay = false;
    bool stop = false;
    bool ping = false;
    bool removeUserData = false;
    bool logToStdout = false;
    // Null when the option was not given.
    QString configDir;
    QString dataDir;
    bool openLocalFile = false;
    QString url;
};

// Reads `arguments` (the program first). False with the parser's message
// in `error` for an unknown option or a missing value.
bool parseCommandLine(const QStringList &arguments, CommandLine *line, QString *error);

// Whether a client started with `arguments` (the program first) only acts
// on the running client and ends ("--stop", "--ping",
// "--remove-user-data"): such a process is no client of its own.
bool isOneShotCommand(const QStringList &arguments);

#endif
