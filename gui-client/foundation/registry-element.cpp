/*
 * Carries out RegistryElement over the platform registry calls, passing every key and name as
 * UTF-8. take is the one place where a registry value becomes the element's text, number and type.
 * read and readUserFirst feed it, and value and intValue read the result back. The static helpers
 * each build a short-lived element. The preconfiguration lookups use the brand's key with
 * readUserFirst, which may switch that element's root to the machine's.
 */
#include "registry-element.h"

#include "brand.h"
#include "paths.h"

namespace {

std::string utf8(const QString &s)
{
    return s.toStdString();
}

// A brand "Foo" gives the key "SOFTWARE\Foo".
QString preconfigureKey()
{
    return QStringLiteral("SOFTWARE\\%1").arg(getBrand());
}

} // namespace

RegistryElement::RegistryElement(RegistryRoot root, const QString &keyPath, const QString &name,
                                 const QString &stringValue)
    : m_root(root), m_keyPath(keyPath), m_name(name), m_stringValue(stringValue)
{ }

int RegistryElement::add()
{
    // The type decides what is written. A freshly built element is REG_SZ and writes its text; an
    // element that has read a number writes that number.
    platform::RegValue value = m_type == platform::kRegSz || m_type == platform::kRegExpandSz
                                       ? platform::RegValue::string(utf8(m_stringValue))
                                       : platform::RegValue::dword(m_dwordValue);
    return platform::reg_set_value(m_root, utf8(m_keyPath), utf8(m_name), value);
}

void RegistryElement::read()
{
    // Cleared first, so a failed read leaves empty text and 0 while the type stays unchanged.
    m_stringValue.clear();
    m_dwordValue = 0;
    platform::RegValue value;
    if (platform::reg_get_value(m_root, utf8(m_keyPath), utf8(m_name), &value) < 0)
        return;
    take(value);
}

void RegistryElement::take(const platform::RegValue &value)
{
    m_stringValue.clear();
    m_dwordValue = 0;
    m_type = value.type;
    const std::string &data = value.data;
    switch (value.type) {
    case platform::kRegNone:
    case platform::kRegBinary:
        // Bytes are taken in pairs; an odd last byte is left out, so 5 bytes give 2 units.
        m_stringValue = QString::fromUtf16(reinterpret_cast<const char16_t *>(data.data()),
                                           qsizetype(data.size() / 2));
        break;
    case platform::kRegSz:
    case platform::kRegExpandSz:
        // Expanded whatever the length: falling back to the unexpanded text
        // would hand callers a path full of %NAME% references.
        m_stringValue = expandVars(QString::fromStdString(data));
        break;
    case platform::kRegDword:
    case platform::kRegDwordBigEndian:
    case platform::kRegQword:
        // If the conversion fails, this returns before the final step, so the text and the number
        // both stay cleared.
        if (!value.to_dword(&m_dwordValue))
            return;
        break;
    default:
        break;
    }
    // A text stored with its terminating NUL loses that one NUL here. For numbers the text is
    // empty.
    m_stringValue = chopTrailingNul(QString::fromUtf8(m_stringValue.toUtf8()));
}

bool RegistryElement::exists() const
{
    platform::RegValue value;
    return platform::reg_get_value(m_root, utf8(m_keyPath), utf8(m_name), &value) == 0;
}

void RegistryElement::remove()
{
    platform::reg_delete_value(m_root, utf8(m_keyPath), utf8(m_name));
}

bool RegistryElement::hasStringType() const
{
    // REG_NONE and REG_BINARY count as text because take reads them as UTF-16.
    return m_type == platform::kRegNone || m_type == platform::kRegSz
           || m_type == platform::kRegExpandSz || m_type == platform::kRegBinary;
}

QVariant RegistryElement::value() const
{
    if (hasStringType())
        return QVariant(m_stringValue);
    // The unsigned number is cast to int, so 0xFFFFFFFF reads as -1.
    return QVariant(int(m_dwordValue));
}

int RegistryElement::intValue() const
{
    // Empty text selects the number. A text "42" gives 42, while "4x" fails toInt and gives 0.
    if (m_stringValue.isEmpty())
        return int(m_dwordValue);
    bool ok = false;
    const int n = m_stringValue.toInt(&ok, 10);
    return ok ? n : 0;
}

int RegistryElement::removeRegKey(RegistryRoot root, const QString &keyPath, const QString &subKey)
{
    // A missing parent key gives -1 before any deletion is tried.
    if (!platform::reg_key_exists(root, utf8(keyPath)))
        return -1;
    return platform::reg_delete_tree(root, utf8(keyPath + QLatin1Char('\\') + subKey));
}

QVariant RegistryElement::getValue(RegistryRoot root, const QString &keyPath, const QString &name)
{
    RegistryElement element(root, keyPath, name, QString());
    // Checked first so that a missing value gives a null QVariant rather than the empty text of a
    // REG_SZ element.
    if (!element.exists())
        return QVariant();
    element.read();
    return element.value();
}

int RegistryElement::getIntValue(RegistryRoot root, const QString &keyPath, const QString &name,
                                 bool *found, int defaultValue)
{
    RegistryElement element(root, keyPath, name, QString());
    if (!element.exists()) {
        // found is set from existence alone, so a value that exists but holds no number still
        // reports found and returns 0.
        if (found)
            *found = false;
        return defaultValue;
    }
    if (found)
        *found = true;
    element.read();
    return element.intValue();
}

bool RegistryElement::readUserFirst()
{
    platform::RegValue value;
    // On success the platform call stores in m_root the root where the value was found.
    if (platform::reg_get_value_user_first(utf8(m_keyPath), utf8(m_name), &value, &m_root) < 0)
        return false;
    take(value);
    return true;
}

QVariant RegistryElement::getPreconfigureValue(const QString &name)
{
    RegistryElement element(RegistryRoot::CurrentUser, preconfigureKey(), name, QString());
    return element.readUserFirst() ? element.value() : QVariant();
}

int RegistryElement::getPreconfigureIntValue(const QString &name)
{
    RegistryElement element(RegistryRoot::CurrentUser, preconfigureKey(), name, QString());
    // A stored 0 and a missing value both give 0 here.
    return element.readUserFirst() ? element.intValue() : 0;
}

int getPreconfigureKeepConfigWhenUninstall()
{
    return RegistryElement::getPreconfigureIntValue(
            QStringLiteral("PreconfigureKeepConfigWhenUninstall"));
}
