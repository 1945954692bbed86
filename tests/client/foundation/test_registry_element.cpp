// Registry values read the client's way, and preconfiguration lookups.
#include "brand.h"
#include "registry-element.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

const RegistryRoot kUser = RegistryRoot::CurrentUser;
const RegistryRoot kMachine = RegistryRoot::LocalMachine;
// Every value in initTestCase and typedValues lives under this one key.
const QString kKey = QStringLiteral("SOFTWARE\\Tindervale");

// Writes one value under kKey and requires status 0. A failed QCOMPARE returns only from put, so
// the caller's later writes still run, but the test is already marked failed.
void put(RegistryRoot root, const char *name, const platform::RegValue &value)
{
    QCOMPARE(platform::reg_set_value(root, kKey.toStdString(), name, value), 0);
}

} // namespace

class RegistryElementTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void typedValues_data();
    void typedValues();
    void userValueWinsOverMachineValue();
    void writesReadsAndRemoves();
    void removesKeyTrees();

private:
    // Holds both registry stores. It is removed when the test object is destroyed, taking every
    // written value with it.
    QTemporaryDir m_dir;
};

void RegistryElementTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Both stores are pointed into m_dir before the first put, so all writes land in the temporary
    // directory.
    qputenv("XDG_CONFIG_HOME", m_dir.filePath("config").toUtf8());
    qputenv("TINDERVALE_MACHINE_REGISTRY", m_dir.filePath("etc/registry.ini").toUtf8());
    // These variables feed the %...% rows. The 300-character value checks that an expansion comes
    // back whole.
    qputenv("TV_TEST_ROOT", "/srv/root");
    qputenv("TV_TEST_LONG", QByteArray(300, 'x'));

    using platform::RegValue;
    put(kUser, "Text", RegValue::string("abc"));
    put(kUser, "Number", RegValue::dword(7));
    put(kUser, "Expand", RegValue::expand_string("%TV_TEST_ROOT%/sync"));
    put(kUser, "PlainExpanded", RegValue::string("%TV_TEST_ROOT%"));
    put(kUser, "LongExpand", RegValue::expand_string("%TV_TEST_LONG%"));
    // Each std::string is built with an explicit length, so the embedded NUL bytes are kept
    // instead of ending the literal.
    put(kUser, "Multi", {platform::kRegMultiSz, std::string("a\0\0\0", 4)});
    put(kUser, "Qword", {platform::kRegQword, std::string("\1\0\0\0\0\0\0\0", 8)});
    put(kUser, "ShortQword", {platform::kRegQword, std::string("\5\0\0\0", 4)});
    // These payloads are shorter than their type's usual width. The rows below expect 5 for the
    // 4-byte qword and 0 for the 2-byte dword.
    put(kUser, "BadDword", {platform::kRegDword, std::string("\5\0", 2)});
    put(kUser, "Binary", {platform::kRegBinary, std::string("h\0i\0", 4)});
    put(kUser, "TrailingNul", RegValue::string(std::string("x\0", 2)));
}

// Columns: the value name, the expected QVariant including its type, the expected getIntValue
// result and the type code that read() records.
void RegistryElementTest::typedValues_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("intValue");
    QTest::addColumn<uint>("type");
    // clang-format off
    QTest::newRow("text")              << "Text"   << QVariant("abc")  << 0 << uint(platform::kRegSz);
    QTest::newRow("number")            << "Number" << QVariant(7)      << 7 << uint(platform::kRegDword);
    QTest::newRow("expandable")        << "Expand" << QVariant("/srv/root/sync") << 0 << uint(platform::kRegExpandSz);
    // Even a plain string type has %...% references expanded on read.
    QTest::newRow("plain text expands") << "PlainExpanded" << QVariant("/srv/root") << 0 << uint(platform::kRegSz);
    QTest::newRow("long expansion whole") << "LongExpand" << QVariant(QString(300, 'x')) << 0 << uint(platform::kRegExpandSz);
    QTest::newRow("multi-string: 0")   << "Multi"  << QVariant(0)      << 0 << uint(platform::kRegMultiSz);
    QTest::newRow("8-byte qword: 0")   << "Qword"  << QVariant(0)      << 0 << uint(platform::kRegQword);
    QTest::newRow("4-byte qword")      << "ShortQword" << QVariant(5)  << 5 << uint(platform::kRegQword);
    QTest::newRow("2-byte dword: 0")   << "BadDword" << QVariant(0)    << 0 << uint(platform::kRegDword);
    // The four bytes are read as two UTF-16 units, which gives "hi".
    QTest::newRow("binary as UTF-16")  << "Binary" << QVariant("hi")   << 0 << uint(platform::kRegBinary);
    QTest::newRow("trailing NUL cut")  << "TrailingNul" << QVariant("x") << 0 << uint(platform::kRegSz);
    // Value names are matched without regard to case: "NUMBER" finds "Number".
    QTest::newRow("any letter case")   << "NUMBER" << QVariant(7)      << 7 << uint(platform::kRegDword);
    // clang-format on
}

void RegistryElementTest::typedValues()
{
    QFETCH(QString, name);
    QFETCH(QVariant, value);
    QFETCH(int, intValue);
    QFETCH(uint, type);

    const QVariant got = RegistryElement::getValue(kUser, kKey, name);
    // The type is compared on its own first, so a value with the right content but the wrong type
    // fails at this line.
    QCOMPARE(got.typeId(), value.typeId());
    QCOMPARE(got, value);
    bool found = false;
    // found must be set for every row, including text rows whose integer is 0. The -1 default
    // would only come back for a missing value.
    QCOMPARE(RegistryElement::getIntValue(kUser, kKey, name, &found, -1), intValue);
    QVERIFY(found);
    RegistryElement element(kUser, kKey, name, QString());
    element.read();
    QCOMPARE(element.type(), type);
}

void RegistryElementTest::userValueWinsOverMachineValue()
{
    const QString keep = QStringLiteral("PreconfigureKeepConfigWhenUninstall");
    // Neither root holds the value yet, so the integer lookup gives 0 and the plain lookup gives a
    // null QVariant.
    QCOMPARE(getPreconfigureKeepConfigWhenUninstall(), 0);
    QVERIFY(RegistryElement::getPreconfigureValue(keep).isNull());

    // Machine values apply when the user root has nothing under the same name.
    put(kMachine, "PreconfigureKeepConfigWhenUninstall", platform::RegValue::dword(1));
    put(kMachine, "PreconfigureServerAddr", platform::RegValue::string("https://machine"));
    QCOMPARE(getPreconfigureKeepConfigWhenUninstall(), 1);
    QCOMPARE(RegistryElement::getPreconfigureValue(keep), QVariant(1));

    // The user's text "0" wins over the machine's number 1.
    put(kUser, "PreconfigureKeepConfigWhenUninstall", platform::RegValue::string("0"));
    QCOMPARE(getPreconfigureKeepConfigWhenUninstall(), 0);
    // The user's value comes back as the string it was stored as, not converted to the machine
    // value's type.
    QCOMPARE(RegistryElement::getPreconfigureValue(keep), QVariant("0"));
    // The server address exists only under the machine root, so the lookup falls through to it.
    QCOMPARE(RegistryElement::getPreconfigureValue("PreconfigureServerAddr"),
             QVariant("https://machine"));

    // Missing under both roots.
    QVERIFY(RegistryElement::getPreconfigureValue("PreconfigureShibbolethLoginUrl").isNull());
    QCOMPARE(RegistryElement::getPreconfigureIntValue("PreconfigureShibbolethLoginUrl"), 0);
    bool found = true;
    // A missing value clears found and returns the caller's default, 42.
    QCOMPARE(RegistryElement::getIntValue(kUser, kKey, "Nothing", &found, 42), 42);
    QVERIFY(!found);
    QVERIFY(RegistryElement::getValue(kUser, "SOFTWARE\\Nowhere", "Text").isNull());
}

void RegistryElementTest::writesReadsAndRemoves()
{
    RegistryElement element(kUser, "SOFTWARE\\" + getBrand() + "\\Written", "ShellExtDisabled",
                            "1");
    QVERIFY(!element.exists());
    element.read();
    QCOMPARE(element.type(), uint(platform::kRegSz)); // a missing value leaves the type
    // After reading a missing value, stringValue() is empty even though the element was built with
    // "1".
    QCOMPARE(element.stringValue(), QString());

    RegistryElement written(kUser, "SOFTWARE\\" + getBrand() + "\\Written", "ShellExtDisabled",
                            "1");
    // add() returns 0 on success. It writes the string "1", which getIntValue parses to 1.
    QCOMPARE(written.add(), 0);
    QVERIFY(written.exists());
    QCOMPARE(RegistryElement::getIntValue(kUser, "software\\tindervale\\written",
                                          "shellextdisabled"),
             1);

    // A number read back is written back as a number.
    RegistryElement number(kUser, kKey, "Number", QString());
    number.read();
    // The copy keeps the type that read() found, so add() writes the value back as a number and
    // getValue yields int 7, not "7".
    RegistryElement copy = number;
    QCOMPARE(copy.add(), 0);
    QCOMPARE(RegistryElement::getValue(kUser, kKey, "Number"), QVariant(7));

    written.remove();
    QVERIFY(!written.exists());
    written.remove(); // nothing to remove: ignored
}

void RegistryElementTest::removesKeyTrees()
{
    // removeRegKey returns -1 when the parent key or the subkey is missing.
    QCOMPARE(RegistryElement::removeRegKey(kUser, "Software\\Nowhere", "Tindervale"), -1);
    // Writing at two depths means the removal below must delete the whole subtree, including
    // shell\open\command.
    RegistryElement(kUser, "Software\\Classes\\tindervale\\shell\\open\\command", "", "cmd").add();
    RegistryElement(kUser, "Software\\Classes\\tindervale", "URL Protocol", "").add();
    QCOMPARE(RegistryElement::removeRegKey(kUser, "Software\\Classes", "tindervale"), 0);
    QVERIFY(RegistryElement::getValue(kUser, "Software\\Classes\\tindervale\\shell\\open\\command",
                                      "")
                    .isNull());
    QVERIFY(RegistryElement::getValue(kUser, "Software\\Classes\\tindervale", "URL Protocol")
                    .isNull());
    // Once the tree is gone, a second removal finds nothing and returns -1.
    QCOMPARE(RegistryElement::removeRegKey(kUser, "Software\\Classes", "tindervale"), -1);
}

QTEST_GUILESS_MAIN(RegistryElementTest)
#include "test_registry_element.moc"
