// The client log: line format, levels and domains, Qt routing and rotation.
#include "applet-log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <glib.h>

#include <atomic>
#include <clocale>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// "[MM/DD/YY HH:MM:SS]" in the C library's default locale.
const QString kStamp = QStringLiteral(R"(\[\d\d/\d\d/\d\d \d\d:\d\d:\d\d\])");

// At most `length` bytes of the file from `offset` on (all of the rest for -1).
QByteArray readFilePart(const QString &path, qint64 offset = 0, qint64 length = -1)
{
    // A file that cannot be opened, or an offset it cannot seek to, reads as an empty array, so a
    // missing log compares like an empty one.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset))
        return QByteArray();
    return length < 0 ? file.readAll() : file.read(length);
}

// The whole text must be these lines, each with its stamp in front.
void expectLines(const QByteArray &text, const QStringList &messages)
{
    // Anchored at both ends and with no separators between parts, so each message must carry its
    // own newline and be followed at once by the next stamp; a stray or missing line fails the
    // match.
    QString pattern = QStringLiteral("^");
    for (const QString &message : messages)
        pattern += kStamp + QRegularExpression::escape(message);
    pattern += QStringLiteral("$");
    QVERIFY2(QRegularExpression(pattern).match(QString::fromUtf8(text)).hasMatch(),
             qPrintable(QStringLiteral("log text: ") + QString::fromUtf8(text)));
}

// Everything written to the standard error stream while it exists.
class StderrCapture
{
public:
    // Flushing first sends anything already buffered to the real stream; the original descriptor 2
    // is kept in m_saved, the file is put in its place with dup2, and the extra descriptor is
    // closed.
    explicit StderrCapture(const QString &path)
    {
        fflush(stderr);
        m_saved = dup(2);
        const int fd = ::open(qPrintable(path), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture()
    {
        // Flushes buffered output into the capture file before descriptor 2 is pointed back at the
        // saved one.
        fflush(stderr);
        dup2(m_saved, 2);
        ::close(m_saved);
    }
    // A copy would restore and close the same saved descriptor twice.
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

private:
    int m_saved;
};

// Returning FALSE from the test fatal handler tells GLib not to abort, so a fatal message can be
// logged inside the test.
gboolean notFatal(const gchar *, GLogLevelFlags, const gchar *, gpointer)
{
    return FALSE;
}

void truncateTo(const QString &path, qint64 size)
{
    // truncate() grows the file to `size` without writing data, which gives the large sparse logs
    // the rotation tests need.
    QVERIFY(::truncate(qPrintable(path), off_t(size)) == 0);
}

} // namespace

class AppletLogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void createsLogsFolder();
    void writesLines_data();
    void writesLines();
    void levelsAndDomains();
    void fatalAlsoToStderr();
    void routesQtMessages_data();
    void routesQtMessages();
    void rotatesBySize_data();
    void rotatesBySize();
    void rotationReplacesOldLog();
    void rotationWithoutLogIsQuiet();
    void rotationWhileThreadsWrite();
    void initFailsOnUnusableFolder();

private:
    QString logPath() const { return m_dir->filePath("logs/applet.log"); }
    QString oldLogPath() const { return m_dir->filePath("logs/applet-old.log"); }
    QByteArray configDir() const { return m_dir->path().toUtf8(); }

    // Owned here: created in init() and deleted in cleanup(), so every test logs into its own
    // empty folder.
    QTemporaryDir *m_dir = nullptr;
};

void AppletLogTest::initTestCase()
{
    // kStamp expects the date form of the C locale, so the locale is fixed before any line is
    // written.
    std::setlocale(LC_ALL, "C");
}

void AppletLogTest::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    // 0 means the logs folder and applet.log were set up; every test then writes through this log.
    QCOMPARE(appletLogInit(configDir().constData()), 0);
}

void AppletLogTest::cleanup()
{
    // A test that fails between installing a Qt handler and removing it returns early; resetting
    // it here keeps the next test unaffected.
    qInstallMessageHandler(nullptr);
    delete m_dir;
    m_dir = nullptr;
}

void AppletLogTest::createsLogsFolder()
{
    QTemporaryDir dir;
    // Neither "a" nor "b" exists yet and the path ends in a double slash; init must create the
    // whole chain and still place logs/applet.log under "conf".
    const QByteArray nested = QFile::encodeName(dir.filePath("a/b/conf//"));
    QCOMPARE(appletLogInit(nested.constData()), 0);
    QVERIFY(QFile::exists(dir.filePath("a/b/conf/logs/applet.log")));
}

void AppletLogTest::writesLines_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("written");
    QTest::newRow("newline added") << QByteArray("no newline") << "no newline\n";
    QTest::newRow("newline kept") << QByteArray("has newline\n") << "has newline\n";
    // An empty expected text makes the pattern the stamp alone: no newline is added to an empty
    // message.
    QTest::newRow("empty: bare stamp") << QByteArray("") << "";
    QTest::newRow("inner newline") << QByteArray("two\nlines") << "two\nlines\n";
    QTest::newRow("bracketed prefix") << QByteArray("[api] x") << "[api] x\n";
}

void AppletLogTest::writesLines()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, written);
    // Passing the message through "%s" keeps bytes in it from being read as format directives.
    g_log(nullptr, G_LOG_LEVEL_WARNING, "%s", message.constData());
    expectLines(readFilePart(logPath()), {written});
}

void AppletLogTest::levelsAndDomains()
{
    g_log(nullptr, G_LOG_LEVEL_DEBUG, "debug");
    g_log(nullptr, G_LOG_LEVEL_INFO, "info");
    g_log(nullptr, G_LOG_LEVEL_MESSAGE, "message");
    g_log(nullptr, G_LOG_LEVEL_CRITICAL, "critical");
    // This user level and the "Elsewhere" domain are missing from the expected lines, so neither
    // may reach the file; the "Tovik" domain is written like the default one.
    g_log(nullptr, GLogLevelFlags(1 << G_LOG_LEVEL_USER_SHIFT), "application level");
    g_log("Tovik", G_LOG_LEVEL_WARNING, "tovik");
    g_log("Elsewhere", G_LOG_LEVEL_MESSAGE, "other domain");
    expectLines(readFilePart(logPath()),
                {"debug\n", "info\n", "message\n", "critical\n", "tovik\n"});
}

void AppletLogTest::fatalAlsoToStderr()
{
    const QString errPath = m_dir->filePath("stderr.txt");
    g_test_log_set_fatal_handler(notFatal, nullptr);
    {
        StderrCapture capture(errPath);
        g_log(nullptr, GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_FLAG_FATAL), "it is over");
        g_log(nullptr, G_LOG_LEVEL_WARNING, "not fatal");
    }
    g_test_log_set_fatal_handler(nullptr, nullptr);
    // Only the fatal message reaches stderr, exactly as given, with no stamp or added newline;
    // both messages still go to the log with stamps.
    QCOMPARE(readFilePart(errPath), QByteArray("it is over")); // unchanged, without stamp
    expectLines(readFilePart(logPath()), {"it is over\n", "not fatal\n"});
}

void AppletLogTest::routesQtMessages_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QStringList>("written");
    // The plain handler drops qDebug output and the verbose one keeps it; the accented letter
    // checks that text arrives as UTF-8.
    QTest::newRow("plain") << false << QStringList{"info \u00e9\n", "warning\n", "critical\n"};
    QTest::newRow("verbose") << true
                             << QStringList{"debug\n", "info \u00e9\n", "warning\n", "critical\n"};
}

void AppletLogTest::routesQtMessages()
{
    QFETCH(bool, verbose);
    QFETCH(QStringList, written);
    qInstallMessageHandler(verbose ? qtMessageToGlibLogVerbose : qtMessageToGlibLog);
    qDebug("debug");
    qInfo("info \u00e9");
    qWarning("warning");
    qCritical("critical");
    qInstallMessageHandler(nullptr);
    expectLines(readFilePart(logPath()), written);
}

void AppletLogTest::rotatesBySize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("rotated");
    // 300000000 bytes is still kept and one byte more rotates; the 2 GiB and 4 GiB + 1 rows check
    // sizes that overflow 32-bit signed and unsigned counts.
    QTest::newRow("300000000") << qint64(300000000) << false;
    QTest::newRow("300000001") << qint64(300000001) << true;
    QTest::newRow("2 GiB") << (qint64(1) << 31) << true;
    QTest::newRow("4 GiB + 1") << (qint64(1) << 32) + 1 << true;
}

// Sparse files: the size is what counts, not the disk they take.
void AppletLogTest::rotatesBySize()
{
    QFETCH(qint64, size);
    QFETCH(bool, rotated);
    truncateTo(logPath(), size);
    appletLogRotate(configDir().constData());
    g_log(nullptr, G_LOG_LEVEL_WARNING, "after");

    QCOMPARE(QFile::exists(oldLogPath()), rotated);
    if (rotated) {
        QCOMPARE(QFileInfo(oldLogPath()).size(), size);
        // The new log tells where the old one went, then goes on.
        expectLines(readFilePart(logPath()),
                    {QStringLiteral("Renamed %1 to backup file %2.\n").arg(logPath(), oldLogPath()),
                     "after\n"});
    } else {
        // Without rotation the new line is appended after the sparse part, so only the bytes from
        // `size` on are compared.
        expectLines(readFilePart(logPath(), size), {"after\n"});
    }
}

void AppletLogTest::rotationReplacesOldLog()
{
    QFile older(oldLogPath());
    QVERIFY(older.open(QIODevice::WriteOnly));
    older.write("older log\n");
    older.close();
    g_log(nullptr, G_LOG_LEVEL_WARNING, "first");
    const qint64 size = 300000001;
    // "first" sits at the start of the file and zeros follow up to the size that triggers
    // rotation.
    truncateTo(logPath(), size);

    appletLogRotate(configDir().constData());

    // The older log is gone; its removal is the last line of the rotated one.
    QVERIFY(readFilePart(oldLogPath(), 0, 64).contains("]first\n"));
    // The deletion note is written after the sparse part of the current log before that log is
    // renamed, so it ends the backup rather than starting the new log.
    expectLines(readFilePart(oldLogPath(), size),
                {QStringLiteral("Deleted old log file %1.\n").arg(oldLogPath())});
    QVERIFY(readFilePart(logPath()).contains("Renamed"));
}

void AppletLogTest::rotationWithoutLogIsQuiet()
{
    QVERIFY(QFile::remove(logPath()));
    QStringList warnings;
    // Collects every default-domain message so that any warning from the rotation shows up in the
    // list instead of the console.
    const guint handler = g_log_set_handler(
            nullptr, G_LOG_LEVEL_MASK,
            [](const gchar *, GLogLevelFlags, const gchar *message, gpointer list) {
                static_cast<QStringList *>(list)->append(QString::fromUtf8(message));
            },
            &warnings);
    appletLogRotate(configDir().constData());
    g_log_remove_handler(nullptr, handler);
    QCOMPARE(warnings, QStringList());
    QVERIFY(!QFile::exists(logPath()));
    QVERIFY(!QFile::exists(oldLogPath()));
}

// Writers on other threads never meet a closed stream during a rotation
// (the sanitizer build would catch a write to it), and no line is lost or
// torn: every line is in the old or the new log, whole.
void AppletLogTest::rotationWhileThreadsWrite()
{
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::atomic<int> written{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &written] {
            for (int i = 0; i < kLines; ++i) {
                g_log(nullptr, G_LOG_LEVEL_INFO, "thread %d line %d", t, i);
                ++written;
            }
        });
    }
    // Waiting for a quarter of the lines makes the truncation and rotation happen while the
    // threads are still writing.
    while (written < kThreads * kLines / 4)
        std::this_thread::yield();
    // Lines logged after this land past offset 300000001, which is why the old log is read in two
    // pieces below.
    truncateTo(logPath(), 300000001);
    appletLogRotate(configDir().constData());
    for (std::thread &thread : threads)
        thread.join();

    // Lines before the truncation, the sparse gap, lines up to the rotation.
    QByteArray all = readFilePart(oldLogPath(), 0, 1 << 20) + readFilePart(oldLogPath(), 300000001)
                     + readFilePart(logPath());
    // The first mebibyte holds the early lines and then zeros from the sparse gap; dropping the
    // zeros leaves only text.
    all.replace('\0', "");
    const QRegularExpression line("^" + kStamp + R"(thread (\d) line (\d+)$)");
    QSet<QString> seen;
    for (const QByteArray &text : all.split('\n')) {
        // The rename note and empty pieces between newlines are not thread lines.
        if (text.isEmpty() || text.contains("Renamed"))
            continue;
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        // A set of "thread/line" keys ignores repeats, so the count below only grows when a
        // distinct whole line is found.
        seen.insert(match.captured(1) + "/" + match.captured(2));
    }
    // 4 threads times 2000 lines gives 8000; any lost or torn line leaves the set short or fails
    // the match above.
    QCOMPARE(seen.size(), kThreads * kLines);
}

void AppletLogTest::initFailsOnUnusableFolder()
{
    // "logs" is a file: the folder cannot be made.
    QTemporaryDir dir;
    QFile file(dir.filePath("logs"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    errno = 0;
    // Creating "logs" fails because a file of that name is in the way; init reports -1 and leaves
    // errno set.
    QCOMPARE(appletLogInit(QFile::encodeName(dir.path()).constData()), -1);
    QVERIFY(errno != 0);

    // "applet.log" is a folder: the file cannot be opened; errno survives the warning.
    QTemporaryDir dir2;
    QVERIFY(QDir().mkpath(dir2.filePath("logs/applet.log")));
    errno = 0;
    QCOMPARE(appletLogInit(QFile::encodeName(dir2.path()).constData()), -1);
    // The warning about the failed open is written before returning, and errno must still be
    // EISDIR afterwards.
    QCOMPARE(errno, EISDIR);
    // The warning goes to the log opened in init(), so a failed init leaves the earlier log in
    // use.
    QVERIFY(readFilePart(logPath()).contains(
            "Open file " + dir2.filePath("logs/applet.log").toUtf8() + " failed errno=21\n"));
}

// QTEST_GUILESS_MAIN runs the tests under a core application with no GUI.
QTEST_GUILESS_MAIN(AppletLogTest)
#include "test_applet_log.moc"
