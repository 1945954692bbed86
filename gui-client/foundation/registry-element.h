/*
 * Registry values and preconfiguration.
 *
 * RegistryElement names one value (root, key path, value name) with the
 * text it is to hold, and offers the few operations the client needs on it:
 * write, read, test, delete, and delete a whole key tree. It is a plain
 * value made on the stack; every operation reads or writes the registry
 * (libs/platform/registry.h: one file per root here) and nothing is cached.
 *
 *     RegistryElement e(RegistryRoot::CurrentUser, "SOFTWARE\\" + getBrand(),
 *                       "ShellExtDisabled", "1");
 *     e.add();
 *
 * Preconfiguration: an installer or an administrator may place values whose
 * names begin with "Preconfigure" under "SOFTWARE\<brand>", for the user or
 * for the machine; the user's value wins (getPreconfigureValue).
 *
 * No operation reports why it failed, and nothing is logged: add and
 * removeRegKey return -1, exists false, read leaves the cleared values,
 * remove ignores failures, the lookups fall back to a null QVariant or the
 * default. Any thread may use its own elements.
 */
#ifndef TV_CLIENT_REGISTRY_ELEMENT_H
#define TV_CLIENT_REGISTRY_ELEMENT_H

#include <QString>
#include <QVariant>

#include <platform/registry.h>

using RegistryRoot = platform::RegRoot;

class RegistryElement
{
public:
    // An element holding text: its type is REG_SZ and its number 0.
    RegistryElement(RegistryRoot root, const QString &keyPath, const QString &name,
                    const QString &stringValue);

    // Writes the value, creating the key and its parents: a text type
    // (REG_SZ, REG_EXPAND_SZ) as REG_SZ, any other as the REG_DWORD number.
    // 0 or -1.
    int add();

    // Replaces the text, the number and the type with what the registry
    // holds. Texts (REG_SZ and REG_EXPAND_SZ alike) have their %NAME%
    // references expanded; REG_NONE and REG_BINARY data is read as UTF-16
    // text; a number needs exactly 4 bytes (REG_DWORD, the big-endian type
    // unswapped, or a REG_QWORD of 4 bytes), else both stay cleared; other
    // types leave the values cleared. A missing value leaves the type as it
    // was.
    void read();

    // True when the key has a value of this name.
    bool exists() const;

    // Deletes the value; failures are ignored.
    void remove();

    // The text for a string type (REG_NONE, REG_SZ, REG_EXPAND_SZ,
    // REG_BINARY), else the number as a signed int.
    QVariant value() const;

    QString stringValue() const { return m_stringValue; }
    quint32 dwordValue() const { return m_dwordValue; }
    quint32 type() const { return m_type; }

    // Deletes keyPath\subKey with every key and value below it. -1 when
    // keyPath does not exist or the deletion fails.
    static int removeRegKey(RegistryRoot root, const QString &keyPath, const QString &subKey);

    // The value's value(); a null QVariant when it does not exist.
    static QVariant getValue(RegistryRoot root, const QString &keyPath, const QString &name);

    // The value as a number: the number of a numeric value, the base-10
    // number of a text (0 when it is none). `defaultValue` when the value
    // does not exist; `found`, when given, tells whether it did.
    static int getIntValue(RegistryRoot root, const QString &keyPath, const QString &name,
                           bool *found = nullptr, int defaultValue = 0);

    // The preconfigured value `name`: the user's, else the machine's; null
    // when neither exists.
    static QVariant getPreconfigureValue(const QString &name);

    // getIntValue of the user's value when it exists, else of the
    // machine's; 0 when neither does.
    static int getPreconfigureIntValue(const QString &name);

private:
    // Takes the registry's value into the element (the type rules of read).
    void take(const platform::RegValue &value);
    // read() from the user's root, else from the machine's (which becomes
    // the element's root); false when neither has the value.
    bool readUserFirst();
    bool hasStringType() const;
    int intValue() const;

    RegistryRoot m_root;
    QString m_keyPath;
    QString m_name;
    QString m_stringValue;
    quint32 m_dwordValue = 0;
    quint32 m_type = platform::kRegSz;
};

// getPreconfigureIntValue("PreconfigureKeepConfigWhenUninstall"): non-zero
// when removing the user data at uninstall is to keep the settings.
int getPreconfigureKeepConfigWhenUninstall();

#endif
