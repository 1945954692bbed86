/*
 * The user-interface language: which one, and loading its translations.
 *
 * Start-up sets the organisation and application names (they name the
 * settings store) and then, before any window is built, calls
 *
 *     TranslationHelper::instance()->init();
 *
 * which installs two translators on the application, the toolkit's own
 * texts and the client's, and loads the preferred language. The client's
 * translations are in the resource bundle as ":/i18n/lumivar_CODE.qm".
 *
 * Languages are numbered by a fixed table: index 0 is the system language,
 * 1 to 29 the codes "ca", "de_DE", "en", ... "nb_NO" (see kLanguageCodes).
 * The settings dialog lists getInstalledLanguages() and stores the user's
 * choice with setPreferredLanguage(); it takes effect at the next start.
 * The choice is kept as its code in the default settings store, group
 * "Language", key "current" (empty: the system language), so a code the
 * table no longer has reads as 30 ("none of ours") and the system language
 * is loaded.
 *
 * English, chosen or as the system language, loads no client translation:
 * the texts in the code are English. Missing translation files are not
 * errors; the texts then stay English. Two lines on standard output say
 * what was loaded.
 *
 * GUI thread only.
 */
#ifndef TV_CLIENT_TRANSLATION_HELPER_H
#define TV_CLIENT_TRANSLATION_HELPER_H

#include <QList>
#include <QLocale>
#include <QString>

class QTranslator;

class TranslationHelper
{
public:
    // Number of table entries, the system language included.
    static constexpr int kLanguageCount = 30;

    // The process-wide helper, made on first use.
    static TranslationHelper *instance();

    // `systemLocale` stands for the system's language at index 0.
    explicit TranslationHelper(const QLocale &systemLocale = QLocale::system());
    ~TranslationHelper();
    TranslationHelper(const TranslationHelper &) = delete;
    TranslationHelper &operator=(const TranslationHelper &) = delete;

    // Installs both translators on the application (the client's last, so
    // its texts win) and loads the preferred language, or the system
    // language when the stored choice is not in the table.
    void init();

    // The system locale, then QLocale(code) for indexes 1 to 29.
    QList<QLocale> getInstalledLanguages() const;

    // The table code of `index`: empty for 0 and outside the table.
    static QString languageCode(int index);

    // Index of the stored code: 0 when none is stored, 30 when the stored
    // code is not in the table (codes compare exactly).
    int preferredLanguage() const;

    // Stores the code of `index` (the empty text for 0); indexes outside
    // 0..29 are ignored.
    void setPreferredLanguage(int index);

    // Loads the translations of language `index`; false only for an index
    // outside 0..29.
    bool loadLanguage(int index);

    // True when simplified Chinese is chosen, or when the system language
    // is chosen and the system's territory is China.
    bool isChineseSelected() const;

private:
    QLocale m_systemLocale;
    QTranslator *m_qtTranslator;
    QTranslator *m_appTranslator;
};

#endif
