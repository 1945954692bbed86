// Choosing the interface language and loading its translations. The test
// bundle holds ":/i18n/lumivar_de_DE.qm" and ":/i18n/lumivar_fr_FR.qm", made
// by lrelease from i18n/*.ts, with a few sync-error texts.
#include "sync-error-texts.h"
#include "translation-helper.h"

#include <QCoreApplication>
#include <QSettings>
#include <QTest>

namespace {

// kGermany is the system locale in most rows, so any case that falls back to the system language
// shows the German texts.
const QLocale kGermany(QLocale::German, QLocale::Germany);

// The stored choice: a null variant removes it.
void storeLanguage(const QVariant &code)
{
    // A default-constructed QSettings uses the organization and application names set in
    // initTestCase, so every test reads and writes the same "Language/current" entry.
    QSettings settings;
    if (code.isNull())
        settings.remove(QStringLiteral("Language/current"));
    else
        settings.setValue(QStringLiteral("Language/current"), code);
}

QVariant storedLanguage()
{
    // When the key is absent, this gives an invalid QVariant, not an empty string.
    return QSettings().value(QStringLiteral("Language/current"));
}

} // namespace

// Each test passes the system locale to TranslationHelper explicitly, so the results do not depend
// on the machine's own locale. The stored "Language/current" value is the only other input.
class TranslationHelperTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void loadsTheChosenLanguage_data();
    void loadsTheChosenLanguage();
    void translatorsLeaveWithTheHelper();
    void missingTranslationKeepsEnglish();
    void storedCodeToIndex_data();
    void storedCodeToIndex();
    void storingIgnoresIndexesOutsideTheTable();
    void installedLanguages();
    void chineseSelected_data();
    void chineseSelected();
};

void TranslationHelperTest::initTestCase()
{
    // These names have to be set before any QSettings is created, or the helpers above would have
    // no store to use.
    QCoreApplication::setOrganizationName(QStringLiteral("Tindervale"));
    QCoreApplication::setApplicationName(QStringLiteral("Translation Test"));
}

void TranslationHelperTest::init()
{
    // A choice left by an earlier test would otherwise change this one's fallback. For example,
    // storingIgnoresIndexesOutsideTheTable leaves "fr_FR" stored.
    storeLanguage(QVariant());
}

void TranslationHelperTest::loadsTheChosenLanguage_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("network");
    QTest::addColumn<QString>("hinted");
    const QString english = QStringLiteral("Network error");
    const QString englishHinted = QStringLiteral(
            "Failed to download file. Please check disk space or folder permissions. Right click "
            "and choose \"Show sync errors\" to find details");
    const QString german = QStringLiteral("Netzwerkfehler");
    const QString germanHinted = QStringLiteral(
            "Herunterladen fehlgeschlagen. Details unter \"Sync-Fehler anzeigen\"");
    // clang-format off
    QTest::newRow("German system, nothing stored") << kGermany       << QVariant()       << german                      << germanHinted;
    // An empty stored code means "system language", the same as storing nothing: both give German
    // on a German system.
    QTest::newRow("system language stored")        << kGermany       << QVariant("")     << german                      << germanHinted;
    // The plain text comes out French, but the hinted sentence stays English. The French file has
    // no entry for that key, and its English source text is kept.
    QTest::newRow("French chosen")                 << kGermany       << QVariant("fr_FR") << QStringLiteral("Erreur réseau") << englishHinted;
    QTest::newRow("English chosen")                << kGermany       << QVariant("en")   << english                     << englishHinted;
    QTest::newRow("English system")                << QLocale(QLocale::English, QLocale::UnitedStates) << QVariant() << english << englishHinted;
    // An unknown code does not fall back to English. It falls back to the system locale, German
    // here.
    QTest::newRow("unknown code: system language") << kGermany       << QVariant("xx_YY") << german                     << germanHinted;
    // clang-format on
}

void TranslationHelperTest::loadsTheChosenLanguage()
{
    QFETCH(QLocale, system);
    QFETCH(QVariant, stored);
    QFETCH(QString, network);
    QFETCH(QString, hinted);
    storeLanguage(stored);
    TranslationHelper helper(system);
    // The texts are read after init(), which is the point where the chosen translation is expected
    // to be in effect.
    helper.init();
    QCOMPARE(syncErrorText(13), network);
    // The hinted sentence is a key of its own, not the translated text plus
    // an English hint.
    QCOMPARE(syncErrorTextWithHint(35), hinted);
}

void TranslationHelperTest::translatorsLeaveWithTheHelper()
{
    {
        TranslationHelper helper(kGermany);
        helper.init();
        QCOMPARE(syncErrorText(13), QStringLiteral("Netzwerkfehler"));
    }
    // Once the helper goes out of scope, the German text is gone. Its translators do not outlive
    // it.
    QCOMPARE(syncErrorText(13), QStringLiteral("Network error"));
}

void TranslationHelperTest::missingTranslationKeepsEnglish()
{
    TranslationHelper helper(kGermany);
    helper.init();
    // Indexes outside 0 to kLanguageCount - 1 are rejected with false.
    QVERIFY(!helper.loadLanguage(-1));
    QVERIFY(!helper.loadLanguage(TranslationHelper::kLanguageCount));
    // Russian has no file in this bundle: nothing is loaded, not an error.
    QVERIFY(helper.loadLanguage(17));
    // After German was loaded, loading a language with no file leaves English in effect. The
    // earlier German translation does not stay.
    QCOMPARE(syncErrorText(13), QStringLiteral("Network error"));
}

void TranslationHelperTest::storedCodeToIndex_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<int>("index");
    // Index 0 is the system-language entry. Both a missing code and an empty code map to it.
    QTest::newRow("nothing stored") << QVariant() << 0;
    QTest::newRow("empty") << QVariant("") << 0;
    QTest::newRow("first") << QVariant("ca") << 1;
    QTest::newRow("French") << QVariant("fr_FR") << 7;
    QTest::newRow("simplified Chinese") << QVariant("zh_CN") << 20;
    QTest::newRow("last") << QVariant("nb_NO") << 29;
    // Codes are matched exactly, including case and country. A miss gives 30, one past "nb_NO" at
    // 29, which is the table size that installedLanguages checks.
    QTest::newRow("case differs") << QVariant("fr_fr") << 30;
    QTest::newRow("language only") << QVariant("fr") << 30;
}

void TranslationHelperTest::storedCodeToIndex()
{
    QFETCH(QVariant, stored);
    QFETCH(int, index);
    storeLanguage(stored);
    // A temporary helper is enough, because the index comes from the stored setting alone.
    QCOMPARE(TranslationHelper(kGermany).preferredLanguage(), index);
}

void TranslationHelperTest::storingIgnoresIndexesOutsideTheTable()
{
    TranslationHelper helper(kGermany);
    // Index 7 is stored as "fr_FR", the code that storedCodeToIndex maps back to 7.
    helper.setPreferredLanguage(7);
    QCOMPARE(storedLanguage(), QVariant("fr_FR"));
    // Neither out-of-range index changes the stored value; "fr_FR" is still there afterwards.
    helper.setPreferredLanguage(TranslationHelper::kLanguageCount);
    helper.setPreferredLanguage(-1);
    QCOMPARE(storedLanguage(), QVariant("fr_FR"));
    // Index 0 stores an empty string rather than removing the key, and that string reads back as
    // 0.
    helper.setPreferredLanguage(0);
    QCOMPARE(storedLanguage(), QVariant(""));
    QCOMPARE(helper.preferredLanguage(), 0);
}

void TranslationHelperTest::installedLanguages()
{
    // Entry 0 is the system locale itself. The rest follow the index table: 20 is zh_CN, 21 is
    // zh_TW and the last is nb_NO.
    const QList<QLocale> languages = TranslationHelper(kGermany).getInstalledLanguages();
    QCOMPARE(languages.size(), TranslationHelper::kLanguageCount);
    QCOMPARE(languages.first(), kGermany);
    // Only the language is checked at index 3, not the country.
    QCOMPARE(languages.at(3).language(), QLocale::English);
    QCOMPARE(languages.at(21), QLocale(QStringLiteral("zh_TW")));
    QCOMPARE(languages.last(), QLocale(QStringLiteral("nb_NO")));
}

void TranslationHelperTest::chineseSelected_data()
{
    QTest::addColumn<QLocale>("system");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("chinese");
    const QLocale china(QLocale::Chinese, QLocale::China);
    QTest::newRow("Chinese system") << china << QVariant() << true;
    // Only simplified Chinese counts: a zh_TW system gives false.
    QTest::newRow("Taiwanese system") << QLocale(QStringLiteral("zh_TW")) << QVariant() << false;
    QTest::newRow("chosen on a German system") << kGermany << QVariant("zh_CN") << true;
    // A stored choice overrides the system, so zh_TW on a Chinese system is false.
    QTest::newRow("traditional chosen") << china << QVariant("zh_TW") << false;
    // An unknown code gives false even on a Chinese system, although for translations an unknown
    // code falls back to the system language.
    QTest::newRow("unknown code") << china << QVariant("xx") << false;
}

void TranslationHelperTest::chineseSelected()
{
    QFETCH(QLocale, system);
    QFETCH(QVariant, stored);
    QFETCH(bool, chinese);
    storeLanguage(stored);
    QCOMPARE(TranslationHelper(system).isChineseSelected(), chinese);
}

// The test runs with a QCoreApplication only, so no GUI is needed.
QTEST_GUILESS_MAIN(TranslationHelperTest)
#include "test_translation_helper.moc"
