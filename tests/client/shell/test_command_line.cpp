// The command line: every option in its short and long form, values, the
// parser's errors, a link after "-f" that is never read as options, and
// which command lines are one-shot commands.
#include "command-line.h"

#include <QTest>

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void parses_data();
    void parses();
    void errors_data();
    void errors();
    void oneShotCommands();
};

// Each row: arguments (the program left out) and the expected outcome as a
// short text: the options set, in a fixed order, and "url=<link>".
static QString describe(const CommandLine &line)
{
    QStringList set;
    if (line.delay)
        set << "D";
    if (line.stop)
        set << "K";
    if (line.ping)
        set << "P";
    if (line.removeUserData)
        set << "X";
    if (line.logToStdout)
        set << "l";
    if (!line.configDir.isNull())
        set << "c=" + line.configDir;
    if (!line.dataDir.isNull())
        set << "d=" + line.dataDir;
    if (line.openLocalFile)
        set << "url=" + line.url;
    return set.join(QLatin1Char(' '));
}

void CommandLineTest::parses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");

    const QString link = QStringLiteral("tindervale://openfile?repo_id=x&path=a%20b");
    // clang-format off
    QTest::newRow("nothing")          << QStringList() << "";
    QTest::newRow("short flags")      << QStringList{"-D", "-K", "-P", "-X", "-l"} << "D K P X l";
    QTest::newRow("long flags")       << QStringList{"--delay", "--stop", "--ping", "--remove-user-data", "--stdout"}
                                      << "D K P X l";
    QTest::newRow("grouped flags")    << QStringList{"-DK"} << "D K";
    QTest::newRow("folders")          << QStringList{"-c", "/c", "--data-dir", "/d"} << "c=/c d=/d";
    QTest::newRow("folders inline")   << QStringList{"-c/c", "--data-dir=/d"} << "c=/c d=/d";
    QTest::newRow("stray arguments")  << QStringList{"some", "words"} << "";
    QTest::newRow("link")             << QStringList{"-f", link} << "url=" + link;
    QTest::newRow("link long")        << QStringList{"--open-local-file", link} << "url=" + link;
    QTest::newRow("link long inline") << QStringList{"--open-local-file=" + link} << "url=" + link;
    QTest::newRow("link inline")      << QStringList{"-f" + link} << "url=" + link;
    QTest::newRow("options before")   << QStringList{"-D", "-c", "/c", "-f", link} << "D c=/c url=" + link;
    QTest::newRow("group ending in f") << QStringList{"-Df", link} << "D url=" + link;
    // A link is outside text: what follows "-f" is never an option.
    QTest::newRow("stop after link")  << QStringList{"-f", link, "--stop"} << "url=" + link + " --stop";
    QTest::newRow("option-like link") << QStringList{"-f", "--ping", "-X"} << "url=--ping -X";
    QTest::newRow("config after link") << QStringList{"-f", link, "-c", "/evil"}
                                       << "url=" + link + " -c /evil";
    // "-f" as the value of -c is a folder name, not a link.
    QTest::newRow("f as a value")     << QStringList{"-c", "-f", "-P"} << "P c=-f";
    QTest::newRow("after --")         << QStringList{"--", "-f", "x"} << "";
    // clang-format on
}

void CommandLineTest::parses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    arguments.prepend(QStringLiteral("tindervale-client"));
    CommandLine line;
    QString error;
    QVERIFY2(parseCommandLine(arguments, &line, &error), qPrintable(error));
    QCOMPARE(describe(line), expected);
}

void CommandLineTest::errors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    // clang-format off
    QTest::newRow("unknown option")  << QStringList{"--frobnicate"} << "Unknown option 'frobnicate'.";
    QTest::newRow("help is unknown") << QStringList{"--help"} << "Unknown option 'help'.";
    QTest::newRow("missing folder")  << QStringList{"-c"} << "Missing value after '-c'.";
    QTest::newRow("missing link")    << QStringList{"-D", "-f"} << "Missing value after '-f'.";
    // clang-format on
}

void CommandLineTest::errors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    arguments.prepend(QStringLiteral("tindervale-client"));
    CommandLine line;
    QString error;
    QVERIFY(!parseCommandLine(arguments, &line, &error));
    QCOMPARE(error, message);
}

// Processes that only act on the running client and end are no client of
// their own when a starting client counts the running ones.
void CommandLineTest::oneShotCommands()
{
    const QString program = QStringLiteral("tindervale-client");
    QVERIFY(isOneShotCommand({program, "--ping"}));
    QVERIFY(isOneShotCommand({program, "-K"}));
    QVERIFY(isOneShotCommand({program, "-D", "--remove-user-data"}));
    QVERIFY(!isOneShotCommand({program}));
    QVERIFY(!isOneShotCommand({program, "-D", "-c", "/c"}));
    // A link that reads like an option is a client handing over a link.
    QVERIFY(!isOneShotCommand({program, "-f", "--ping"}));
    QVERIFY(!isOneShotCommand({program, "--frobnicate"}));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "test_command_line.moc"
