/*
 * Cuts the link given with "-f" off the arguments before QCommandLineParser sees them, then parses
 * the rest into a CommandLine. splitOffLink walks the arguments once, skipping the values of "-c"
 * and "-d" and stopping at "--". It returns the arguments before the link and the link joined into
 * one string. parseCommandLine reports a missing link itself and lets the parser check the rest;
 * isOneShotCommand reuses it and drops the error.
 */
#include "command-line.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {

// Short options without a value, which may stand in a group before "f".
const QString kFlagLetters = QStringLiteral("DKPXl");

// The outcome of the split: whether a link option was seen, the link, whether nothing followed it,
// and the argument that started it, for the error text.
struct LinkSplit
{
    // The arguments before the link, for the parser.
    QStringList options;
    bool found = false;
    QString url;
    bool missingValue = false;
    QString option;
};

// Finds the first "-f" (in any of its forms) and takes everything after it
// as the link.
LinkSplit splitOffLink(const QStringList &arguments)
{
    LinkSplit split;
    split.options = arguments;
    // Starts at 1 because the program name comes first.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        if (arg == QLatin1String("--"))
            break;
        // The next argument is the value of these, even when it looks like
        // an option.
        if (arg == QLatin1String("-c") || arg == QLatin1String("-d")
            || arg == QLatin1String("--config-dir") || arg == QLatin1String("--data-dir")) {
            // Skipping the value means that in "-c -f" the "-f" is the configuration folder, not
            // the start of a link.
            ++i;
            continue;
        }
        QString head;
        QString inlineValue;
        if (arg == QLatin1String("--open-local-file")) {
            // The value follows.
        } else if (arg.startsWith(QLatin1String("--open-local-file="))) {
            inlineValue = arg.mid(int(qstrlen("--open-local-file=")));
        } else if (arg.startsWith(QLatin1Char('-')) && !arg.startsWith(QLatin1String("--"))) {
            // Example: "-DfLINK" gives f = 2; "D" is a flag letter, so the head "-D" stays for the
            // parser and "LINK" starts the link.
            const int f = arg.indexOf(QLatin1Char('f'), 1);
            if (f < 0)
                continue;
            bool flagsOnly = true;
            for (int j = 1; j < f; ++j)
                flagsOnly = flagsOnly && kFlagLetters.contains(arg.at(j));
            // A letter that takes no part in a flag group, as in "-cfolder", leaves the argument
            // whole: there the text after "c" is the value of "-c", and its "f" is no link option.
            if (!flagsOnly)
                continue;
            // A head exists only when letters stand before "f"; plain "-f" or "-fLINK" gives none.
            if (f > 1)
                head = arg.left(f);
            inlineValue = arg.mid(f + 1);
        } else {
            continue;
        }
        split.found = true;
        split.option = arg;
        // Everything from index i on leaves the parser's list; a group's flags are put back as
        // their own argument.
        split.options = arguments.mid(0, i);
        if (!head.isEmpty())
            split.options.append(head);
        // Example: "-f", "a", "b" and "-fa", "b" both give the link "a b". A lone "-f" at the end,
        // or "--open-local-file=" with nothing after it, leaves parts empty and sets missingValue.
        QStringList parts;
        if (!inlineValue.isEmpty())
            parts.append(inlineValue);
        parts.append(arguments.mid(i + 1));
        split.url = parts.join(QLatin1Char(' '));
        split.missingValue = parts.isEmpty();
        break;
    }
    return split;
}

} // namespace

bool parseCommandLine(const QStringList &arguments, CommandLine *line, QString *error)
{
    const LinkSplit split = splitOffLink(arguments);
    // The parser never sees the link option, so the missing value is reported here, in the
    // parser's wording and its translation context.
    if (split.missingValue) {
        *error = QCoreApplication::translate("QCommandLineParser", "Missing value after '%1'.")
                         .arg(split.option);
        return false;
    }

    // Each known option is declared so that parse accepts it; any other option makes parse fail
    // with its message. "-f" is declared too, though the split has already removed it.
    QCommandLineParser parser;
    const QCommandLineOption delay({QStringLiteral("D"), QStringLiteral("delay")}, QString());
    const QCommandLineOption stop({QStringLiteral("K"), QStringLiteral("stop")}, QString());
    const QCommandLineOption ping({QStringLiteral("P"), QStringLiteral("ping")}, QString());
    const QCommandLineOption removeUserData(
            {QStringLiteral("X"), QStringLiteral("remove-user-data")}, QString());
    const QCommandLineOption configDir({QStringLiteral("c"), QStringLiteral("config-dir")},
                                       QStringLiteral("The config dir"), QStringLiteral("config"));
    const QCommandLineOption dataDir({QStringLiteral("d"), QStringLiteral("data-dir")},
                                     QStringLiteral("The data dir"), QStringLiteral("data"));
    const QCommandLineOption openLocalFile({QStringLiteral("f"), QStringLiteral("open-local-file")},
                                           QStringLiteral("Open a local file"),
                                           QStringLiteral("file"));
    const QCommandLineOption logToStdout({QStringLiteral("l"), QStringLiteral("stdout")},
                                         QString());
    parser.addOptions(
            {delay, stop, ping, removeUserData, configDir, dataDir, openLocalFile, logToStdout});
    // parse, not process, so an error comes back as text instead of ending the program.
    if (!parser.parse(split.options)) {
        *error = parser.errorText();
        return false;
    }

    *line = CommandLine();
    line->delay = parser.isSet(delay);
    line->stop = parser.isSet(stop);
    line->ping = parser.isSet(ping);
    line->removeUserData = parser.isSet(removeUserData);
    line->logToStdout = parser.isSet(logToStdout);
    if (parser.isSet(configDir))
        line->configDir = parser.value(configDir);
    if (parser.isSet(dataDir))
        line->dataDir = parser.value(dataDir);
    line->openLocalFile = split.found;
    line->url = split.url;
    return true;
}

bool isOneShotCommand(const QStringList &arguments)
{
    CommandLine line;
    QString error;
    // Arguments that do not parse are never a one-shot command.
    return parseCommandLine(arguments, &line, &error)
           && (line.stop || line.ping || line.removeUserData);
}
