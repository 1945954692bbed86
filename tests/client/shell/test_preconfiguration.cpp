// Preconfigured values: the user's registry over the machine's over the
// group "preconfigure" of ~/tindervale.ini, as the application controller
// reads them; a number where a text is wanted reads as empty, and %NAME%
// references are expanded.
#include "preconfiguration.h"

#include <platform/registry.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

const std::string kKey = "SOFTWARE\\Tindervale";

void putRegistry(platform::RegRoot root, const char *name, const platform::RegValue &value)
{
    QCOMPARE(platform::reg_set_value(root, kKey, name, value), 0);
}

} // namespace

class PreconfigurationTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sourcesInOrder_data();
    void sourcesInOrder();
    void textsAndNumbers();

private:
    QTemporaryDir m_dir;
};

void PreconfigurationTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    qputenv("HOME", m_dir.filePath("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    qputenv("TINDERVALE_MACHINE_REGISTRY", m_dir.filePath("etc/registry.ini").toUtf8());
    qputenv("TV_PRECONF_FOLDER", "/srv/sync");
    QDir().mkpath(m_dir.filePath("home"));

    using platform::RegRoot;
    using platform::RegValue;
    // "Everywhere" is in all three places, "MachineAndIni" in two, ...
    putRegistry(RegRoot::CurrentUser, "Everywhere", RegValue::string("user"));
    putRegistry(RegRoot::LocalMachine, "Everywhere", RegValue::string("machine"));
    putRegistry(RegRoot::LocalMachine, "MachineAndIni", RegValue::string("machine"));
    putRegistry(RegRoot::CurrentUser, "UserOnly", RegValue::string("user"));
    putRegistry(RegRoot::CurrentUser, "Number", RegValue::dword(3));
    putRegistry(RegRoot::CurrentUser, "Folder", RegValue::string("%TV_PRECONF_FOLDER%/a"));
    QFile ini(m_dir.filePath("home/tindervale.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[preconfigure]\nEverywhere=ini\nMachineAndIni=ini\nIniOnly=ini\n"
              "Comma=/srv/a,b\nCommaSpaced = x, y ,z \nQuotedComma=\"p,q\"\n"
              "[other]\nOtherGroup=ini\nComma=other,group\n");
}

void PreconfigurationTest::sourcesInOrder_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    // clang-format off
    QTest::newRow("user wins")           << "Everywhere"    << QVariant("user");
    QTest::newRow("machine over ini")    << "MachineAndIni" << QVariant("machine");
    QTest::newRow("user only")           << "UserOnly"      << QVariant("user");
    QTest::newRow("ini only")            << "IniOnly"       << QVariant("ini");
    QTest::newRow("other ini group")     << "OtherGroup"    << QVariant("default");
    QTest::newRow("nowhere")             << "Nowhere"       << QVariant("default");
    // A comma is part of the value, not a list separator.
    QTest::newRow("comma")               << "Comma"         << QVariant("/srv/a,b");
    QTest::newRow("comma and blanks")    << "CommaSpaced"   << QVariant("x, y ,z");
    QTest::newRow("quoted comma")        << "QuotedComma"   << QVariant("p,q");
    // clang-format on
}

void PreconfigurationTest::sourcesInOrder()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    QCOMPARE(readPreconfiguredValue(name, QStringLiteral("default")), expected);
    QCOMPARE(readPreconfiguredString(name, QStringLiteral("default")), expected.toString());
}

void PreconfigurationTest::textsAndNumbers()
{
    QCOMPARE(readPreconfiguredValue(QStringLiteral("Number")), QVariant(3));
    QCOMPARE(readPreconfiguredString(QStringLiteral("Number"), QStringLiteral("x")), QString());
    QCOMPARE(readPreconfiguredString(QStringLiteral("Folder")), QStringLiteral("/srv/sync/a"));

    // Without the home folder's file the default stands.
    QVERIFY(QFile::remove(m_dir.filePath("home/tindervale.ini")));
    QCOMPARE(readPreconfiguredValue(QStringLiteral("IniOnly"), 5), QVariant(5));
}

QTEST_GUILESS_MAIN(PreconfigurationTest)
#include "test_preconfiguration.moc"
