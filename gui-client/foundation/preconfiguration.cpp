#include "preconfiguration.h"

#include "paths.h"
#include "registry-element.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <iterator>

namespace {

const char kIniGroup[] = "preconfigure";

// The text after "=" on the last line of `key` in the group (a later line
// wins, and a group may come more than once), as written; false when there
// is none.
bool rawIniValue(const QString &file, const QString &key, QString *value)
{
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QString data = QString::fromUtf8(in.readAll());
    if (data.startsWith(QChar(0xfeff)))
        data.remove(0, 1);
    static const QRegularExpression lineEnd(QStringLiteral("[\r\n]"));
    bool inGroup = false;
    bool found = false;
    for (const QString &raw : data.split(lineEnd)) {
        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            const qsizetype end = line.indexOf(QLatin1Char(']'));
            inGroup = line.mid(1, end < 0 ? -1 : end - 1).trimmed() == QLatin1String(kIniGroup);
            continue;
        }
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!inGroup || eq < 0 || line.left(eq).trimmed() != key)
            continue;
        *value = line.mid(eq + 1);
        found = true;
    }
    return found;
}

int digitValue(QChar c, int base)
{
    const int value = c >= u'0' && c <= u'9'   ? c.unicode() - u'0'
                      : c >= u'a' && c <= u'f' ? c.unicode() - u'a' + 10
                      : c >= u'A' && c <= u'F' ? c.unicode() - u'A' + 10
                                               : base;
    return value < base ? value : -1;
}

// `raw` as the one text QSettings writes it as: blanks around it dropped,
// quotes removed (what they enclose kept as written), the escapes \a \b \f
// \n \r \t \v \" \? \' \\, \x<hex> and \<octal> replaced and any other
// escaped character dropped; a ';' outside quotes starts a comment. A comma
// is part of the text, not a list separator.
QString unescapedIniText(QStringView raw)
{
    static const char16_t kEscapes[][2]
            = {{u'a', u'\a'}, {u'b', u'\b'},  {u'f', u'\f'}, {u'n', u'\n'},
               {u'r', u'\r'}, {u't', u'\t'},  {u'v', u'\v'}, {u'"', u'"'},
               {u'?', u'?'},  {u'\'', u'\''}, {u'\\', u'\\'}};
    raw = raw.trimmed();
    QString text;
    qsizetype ownBlanks = 0; // trailing blanks before this are quoted or escaped
    bool inQuotes = false;
    bool quoted = false;
    qsizetype i = 0;
    while (i < raw.size()) {
        const QChar c = raw[i++];
        if (c == u'"') {
            inQuotes = !inQuotes;
            quoted = true;
            while (!inQuotes && i < raw.size() && (raw[i] == u' ' || raw[i] == u'\t'))
                i++;
        } else if (c == u';' && !inQuotes) {
            break;
        } else if (c != u'\\') {
            text.append(c);
        } else if (i < raw.size()) {
            const QChar e = raw[i++];
            const auto *named = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                             [e](const char16_t *pair) { return pair[0] == e; });
            if (named != std::end(kEscapes)) {
                text.append(QChar((*named)[1]));
            } else if (e == u'x' || digitValue(e, 8) >= 0) {
                // As many digits as follow, into one UTF-16 unit.
                const int base = e == u'x' ? 16 : 8;
                char16_t unit = base == 8 ? char16_t(digitValue(e, 8)) : 0;
                const bool any = base == 8 || (i < raw.size() && digitValue(raw[i], 16) >= 0);
                for (; i < raw.size() && digitValue(raw[i], base) >= 0; i++)
                    unit = char16_t(unit * base + digitValue(raw[i], base));
                if (any)
                    text.append(QChar(unit));
            }
            ownBlanks = text.size();
        }
        if (inQuotes)
            ownBlanks = text.size();
    }
    if (!quoted) {
        qsizetype end = text.size();
        while (end > ownBlanks && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
            end--;
        text.truncate(end);
    }
    return text;
}

// How QSettings writes a value of another type than text: "@Variant(...)"
// (a QDataStream), "@ByteArray(...)", "@DateTime(...)", "@Rect(...)", ...;
// a text that starts with '@' is written "@@...".
bool isSerializedValue(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^@[A-Za-z]+\\("));
    return form.match(text).hasMatch();
}

} // namespace

QVariant readPreconfiguredValue(const QString &name, const QVariant &defaultValue)
{
    const QVariant registryValue = RegistryElement::getPreconfigureValue(name);
    if (!registryValue.isNull())
        return registryValue;

    return readPreconfiguredIniValue(QDir::home().filePath(QStringLiteral("tindervale.ini")), name,
                                     defaultValue);
}

QVariant readPreconfiguredIniValue(const QString &file, const QString &name,
                                   const QVariant &defaultValue)
{
    // Read here rather than by QSettings, which decodes the serialized
    // forms (a QDataStream whose length field may ask for gigabytes) and
    // splits a text at its commas.
    QString raw;
    if (!rawIniValue(file, name, &raw))
        return defaultValue;
    QString text = unescapedIniText(raw);
    if (isSerializedValue(text)) {
        // The value may be a token: never logged.
        qWarning("Preconfiguration: %s in %s holds a serialized value, not a text: ignored",
                 qUtf8Printable(name), qUtf8Printable(file));
        return defaultValue;
    }
    if (text.startsWith(QLatin1String("@@")))
        text.remove(0, 1);
    return text;
}

QString readPreconfiguredString(const QString &name, const QString &defaultValue)
{
    const QVariant value = readPreconfiguredValue(name, defaultValue);
    if (value.isNull() || value.typeId() != QMetaType::QString)
        return QString();
    return expandVars(value.toString());
}
