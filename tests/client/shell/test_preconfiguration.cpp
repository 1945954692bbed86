// Preconfigured values: the user's registry over the machine's over the
// group "preconfigure" of ~/tindervale.ini, as the application controller
// reads them; a number where a text is wanted reads as empty, %NAME%
// references are expanded, and a serialized value is refused.
#include "preconfiguration.h"

#include <platform/registry.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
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
    void iniTexts_data();
    void iniTexts();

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

void PreconfigurationTest::iniTexts_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<bool>("refused"); // a serialized value: the default and a warning

    const QByteArray group = "[preconfigure]\n";
    // clang-format off
    QTest::newRow("quoted")          << group + "K=\"a, b \"\n" << QVariant("a, b ") << false;
    QTest::newRow("bom and crlf")    << QByteArray("\xef\xbb\xbf[preconfigure]\r\nK=a b\r\n")
                                     << QVariant("a b") << false;
    QTest::newRow("escapes")         << group + "K=\"C:\\\\Sync\\tx\"\n" << QVariant("C:\\Sync\tx") << false;
    QTest::newRow("comment")         << group + "K=a ;note\n" << QVariant("a") << false;
    QTest::newRow("last line wins")  << group + "K=a\n[other]\nK=b\n" + group + "K=c\n"
                                     << QVariant("c") << false;
    QTest::newRow("other group")     << QByteArray("[other]\nK=b\n") << QVariant("default") << false;
    QTest::newRow("empty")           << group + "K=\n" << QVariant("") << false;
    QTest::newRow("escaped at sign") << group + "K=@@Variant(x)\n" << QVariant("@Variant(x)") << false;
    QTest::newRow("plain at sign")   << group + "K=@home\n" << QVariant("@home") << false;
    // Never decoded, however it is written.
    QTest::newRow("variant")         << group + "K=@Variant(\\0\\0\\0\\x7f\\0\\0\\0\\aQString)\n"
                                     << QVariant("default") << true;
    QTest::newRow("quoted bytes")    << group + "K=\"@ByteArray(token-1)\"\n" << QVariant("default") << true;
    QTest::newRow("hex escaped @")   << group + "K=\\x40Rect(1 2 3 4)\n" << QVariant("default") << true;
    QTest::newRow("octal escaped @") << group + "K=\\100Size(1 2)\n" << QVariant("default") << true;
    // clang-format on
}

// The texts of the file's group as written (quotes, escapes, comments, the
// last line of a key), and a serialized value refused with a warning that
// names the key but never the value (it may be a token).
void PreconfigurationTest::iniTexts()
{
    QFETCH(QByteArray, ini);
    QFETCH(QVariant, expected);
    QFETCH(bool, refused);
    const QString file = m_dir.filePath(QTest::currentDataTag() + QStringLiteral(".ini"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(ini);
    out.close();
    if (refused)
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QStringLiteral("Preconfiguration: K in %1 holds a "
                                                       "serialized value, not a text: ignored")
                                                .arg(file)));
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    QCOMPARE(readPreconfiguredIniValue(file, QStringLiteral("K"), QStringLiteral("default")),
             expected);
}

QTEST_GUILESS_MAIN(PreconfigurationTest)
#include "test_preconfiguration.moc"
