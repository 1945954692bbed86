// The device id: made from the system's random source and kept; an id file
// read (trimmed) or fatal; the id of an older configuration adopted only
// when it is 40 characters long.
#include "device-id.h"
#include "test-files.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QRegularExpression kFortyHex(QStringLiteral("^[0-9a-f]{40}$"));

QByteArray readOrMissing(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class DeviceIdTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void newIdIsRandomHexAndKept();
    void idFile_data();
    void idFile();
    void oldConfigurationId_data();
    void oldConfigurationId();
    void unusableFilesAreFatal();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_data, m_conf;
};

void DeviceIdTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_data = m_dir->filePath(QStringLiteral("data"));
    m_conf = m_dir->filePath(QStringLiteral("conf"));
    QDir().mkpath(m_data);
    QDir().mkpath(m_conf);
}

void DeviceIdTest::newIdIsRandomHexAndKept()
{
    QString fatal;
    const QString id = loadDeviceId(m_data, m_conf, &fatal);
    QVERIFY(fatal.isEmpty());
    QVERIFY2(kFortyHex.match(id).hasMatch(), qPrintable(id));
    // Written without a line end, and read back the same at the next start.
    QCOMPARE(readOrMissing(m_data + "/id"), id.toUtf8());
    QCOMPARE(loadDeviceId(m_data, m_conf, &fatal), id);

    // Each installation its own: no two of many alike, every digit used.
    QSet<QString> ids;
    QSet<QChar> digits;
    for (int i = 0; i < 200; ++i) {
        const QString made = generateDeviceId();
        QVERIFY(kFortyHex.match(made).hasMatch());
        ids.insert(made);
        for (QChar c : made)
            digits.insert(c);
    }
    QCOMPARE(ids.size(), 200);
    QCOMPARE(digits.size(), 16);
}

void DeviceIdTest::idFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("id"); // empty: fatal
    QTest::addColumn<QString>("fatal");

    const QByteArray forty(40, 'a');
    // clang-format off
    QTest::newRow("exact")          << forty << QString(forty) << "";
    QTest::newRow("line end")       << forty + "\n" << QString(forty) << "";
    QTest::newRow("blanks")         << "  " + forty + " \t\r\nmore" << QString(forty) << "";
    QTest::newRow("39 characters")  << QByteArray(39, 'a') << "" << "failed to read %1";
    QTest::newRow("41 characters")  << QByteArray(41, 'a') << "" << "failed to read %1";
    QTest::newRow("empty")          << QByteArray() << "" << "incorrect client id";
    QTest::newRow("only a line end") << QByteArray("\n") << "" << "failed to read %1";
    // clang-format on
}

void DeviceIdTest::idFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, id);
    QFETCH(QString, fatal);
    const QString path = m_data + "/id";
    QVERIFY(tvtest::writeFile(path, content));
    QString error;
    QCOMPARE(loadDeviceId(m_data, m_conf, &error), id);
    QCOMPARE(error, fatal.arg(path));
    // A bad file is left for the user to look at.
    QCOMPARE(readOrMissing(path), content);
}

void DeviceIdTest::oldConfigurationId_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<bool>("adopted");
    const QByteArray old(40, 'c');
    // clang-format off
    QTest::newRow("top level")     << "[General]\nID=" + old + "\n" << true;
    QTest::newRow("group General") << "[%General]\nID=" + old + "\n" << true;
    QTest::newRow("too short")     << QByteArray("[General]\nID=abc\n") << false;
    QTest::newRow("too long")      << "[General]\nID=" + old + "d\n" << false;
    QTest::newRow("no id")         << QByteArray("[General]\nOther=1\n") << false;
    // clang-format on
}

void DeviceIdTest::oldConfigurationId()
{
    QFETCH(QByteArray, conf);
    QFETCH(bool, adopted);
    QVERIFY(tvtest::writeFile(m_conf + "/tovik.conf", conf));
    QString fatal;
    const QString id = loadDeviceId(m_data, m_conf, &fatal);
    QVERIFY(fatal.isEmpty());
    if (adopted)
        QCOMPARE(id, QString(40, QLatin1Char('c')));
    else
        QVERIFY2(kFortyHex.match(id).hasMatch(), qPrintable(id));
    // Whatever was adopted, the next start reads it without complaint.
    QCOMPARE(loadDeviceId(m_data, m_conf, &fatal), id);
    QVERIFY(fatal.isEmpty());
}

void DeviceIdTest::unusableFilesAreFatal()
{
    // An "id" that cannot be opened (a folder stands in for an unreadable
    // file, which root could read).
    QVERIFY(QDir().mkpath(m_data + "/id"));
    QString fatal;
    QCOMPARE(loadDeviceId(m_data, m_conf, &fatal), QString());
    QCOMPARE(fatal, QStringLiteral("failed to access %1").arg(m_data + "/id"));

    // A data folder where no file can be written.
    const QString notAFolder = m_dir->filePath(QStringLiteral("plain-file"));
    QVERIFY(tvtest::writeFile(notAFolder, "x"));
    fatal.clear();
    QCOMPARE(loadDeviceId(notAFolder, m_conf, &fatal), QString());
    QCOMPARE(fatal, QStringLiteral("failed to save client id"));
}

QTEST_GUILESS_MAIN(DeviceIdTest)
#include "test_device_id.moc"
