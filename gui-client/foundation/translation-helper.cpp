/*
 * Owns the two translators the application consults, the toolkit's and the client's, and picks the
 * language they load from a fixed code table and a code stored in QSettings. init installs both
 * translators, then calls preferredLanguage and loadLanguage. setPreferredLanguage only writes the
 * store, so a new choice is read at the next init. getInstalledLanguages and the code table share
 * indexes, with slot 0 standing for the system locale.
 */
#include "translation-helper.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QSettings>
#include <QTranslator>

#include <cstdio>

namespace {

// Index i of the table is kLanguageCodes[i]; 0 is the system language.
// Stored choices are these codes, so entries are only ever appended.
const char *const kLanguageCodes[TranslationHelper::kLanguageCount] = {
        "",      "ca",    "de_DE", "en",    "es",    "es_AR", "es_MX", "fr_FR", "he_IL", "hu_HU",
        "is",    "it",    "ko_KR", "nl_BE", "pl_PL", "pt_BR", "pt_PT", "ru",    "sk_SK", "uk",
        "zh_CN", "zh_TW", "tr",    "nl_NL", "lv",    "ja",    "sv",    "cs_CZ", "el_GR", "nb_NO",
};

const char kSettingsGroup[] = "Language";
const char kSettingsKey[] = "current";

} // namespace

TranslationHelper *TranslationHelper::instance()
{
    // Built on the first call with the default system locale and destroyed at program exit.
    static TranslationHelper helper;
    return &helper;
}

TranslationHelper::TranslationHelper(const QLocale &systemLocale)
    : m_systemLocale(systemLocale),
      m_qtTranslator(new QTranslator),
      m_appTranslator(new QTranslator)
{ }

TranslationHelper::~TranslationHelper()
{
    // A translator removes itself from the application when deleted.
    delete m_appTranslator;
    delete m_qtTranslator;
}

void TranslationHelper::init()
{
    // The application consults the translator installed last first.
    QCoreApplication::installTranslator(m_qtTranslator);
    QCoreApplication::installTranslator(m_appTranslator);
    int index = preferredLanguage();
    // An unknown stored code comes back as kLanguageCount, which is clamped to 0 here so the
    // system language loads.
    if (index < 0 || index >= kLanguageCount)
        index = 0;
    loadLanguage(index);
}

QList<QLocale> TranslationHelper::getInstalledLanguages() const
{
    QList<QLocale> languages;
    languages.reserve(kLanguageCount);
    languages.append(m_systemLocale);
    for (int i = 1; i < kLanguageCount; ++i)
        languages.append(QLocale(QLatin1String(kLanguageCodes[i])));
    return languages;
}

QString TranslationHelper::languageCode(int index)
{
    if (index < 0 || index >= kLanguageCount)
        return QString();
    return QLatin1String(kLanguageCodes[index]);
}

int TranslationHelper::preferredLanguage() const
{
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    const QString code = settings.value(QLatin1String(kSettingsKey)).toString();
    settings.endGroup();
    if (code.isEmpty())
        return 0;
    for (int i = 1; i < kLanguageCount; ++i) {
        if (code == QLatin1String(kLanguageCodes[i]))
            return i;
    }
    // kLanguageCount, one past the table, marks a stored code that matches no entry; init
    // range-checks it before loading.
    return kLanguageCount;
}

void TranslationHelper::setPreferredLanguage(int index)
{
    if (index < 0 || index >= kLanguageCount)
        return;
    QSettings settings;
    settings.beginGroup(QLatin1String(kSettingsGroup));
    // Index 0 stores the empty code, which preferredLanguage reads back as 0.
    settings.setValue(QLatin1String(kSettingsKey), languageCode(index));
    settings.endGroup();
}

bool TranslationHelper::loadLanguage(int index)
{
    if (index < 0 || index >= kLanguageCount)
        return false;
    const QLocale locale = getInstalledLanguages().at(index);

    // The toolkit's own texts come from its installed translations folder.
    (void)m_qtTranslator->load(QLatin1String("qt_") + locale.name(),
                               QLibraryInfo::path(QLibraryInfo::TranslationsPath));

    const QString language = QLocale::languageToString(locale.language());
    printf("lang = %s, translation = %s, locale.name() = %s\n", qPrintable(language),
           kLanguageCodes[index], qPrintable(locale.name()));
    fflush(stdout);
    // Compares the language's English name, so "en" and an English system locale both stop here,
    // after only the toolkit translator has loaded.
    if (language == QLatin1String("English"))
        return true;

    // By locale first: tries each of the locale's interface languages
    // (de-DE, then de) against the bundle's file names.
    if (!m_appTranslator->load(locale, QStringLiteral(":/i18n/lumivar_"), QString(), QString(),
                               QStringLiteral(".qm"))) {
        // The locale-based lookup found no file, so the next line tries the exact name, such as
        // :/i18n/lumivar_pt_BR.qm. A failure there is ignored and the texts stay English.
        printf("failed to load in the first way\n");
        fflush(stdout);
        (void)m_appTranslator->load(QStringLiteral(":/i18n/lumivar_%1.qm").arg(locale.name()));
    }
    return true;
}

bool TranslationHelper::isChineseSelected() const
{
    const int index = preferredLanguage();
    if (index < 0 || index > kLanguageCount)
        return false;
    if (index == 0)
        return m_systemLocale.territory() == QLocale::China;
    return languageCode(index) == QLatin1String("zh_CN");
}
