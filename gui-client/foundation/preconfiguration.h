/*
 * Values an installer or an administrator sets in advance
 * ("PreconfigureDirectory", "PreconfigureUsername", ...), looked up in this
 * order:
 *
 *   1. the registry: "SOFTWARE\<brand>" of the user, else of the machine
 *      (RegistryElement::getPreconfigureValue);
 *   2. the group "preconfigure" of the file "tindervale.ini" in the user's
 *      home folder, when that file exists. A value is one text, commas
 *      included ("PreconfigureDirectory=/srv/a,b" names one folder), read
 *      as QSettings writes texts (quotes, backslash escapes, ';' comments,
 *      "@@" for a leading '@'; the last line of a key wins). A value
 *      written as another type ("@Variant(...)", "@ByteArray(...)", ...)
 *      is never decoded: it is refused with a warning that names the key,
 *      never the value (it may be a token), and gives the default.
 *
 *     const QString folder = readPreconfiguredString("PreconfigureDirectory");
 *
 * Nothing is cached and nothing else is logged; a value found nowhere gives
 * the default. The application controller offers both lookups as its own
 * methods. GUI thread.
 */
#ifndef TV_CLIENT_PRECONFIGURATION_H
#define TV_CLIENT_PRECONFIGURATION_H

#include <QString>
#include <QVariant>

// The preconfigured value `name`, else `defaultValue`.
QVariant readPreconfiguredValue(const QString &name, const QVariant &defaultValue = QVariant());

// The value `name` of the group "preconfigure" of the ini file `file` (step
// 2 alone), else `defaultValue` (also when the file is missing).
QVariant readPreconfiguredIniValue(const QString &file, const QString &name,
                                   const QVariant &defaultValue = QVariant());

// The preconfigured value as text with its %NAME% references expanded; an
// empty text when it is absent or not a text (a number in the registry
// reads as empty).
QString readPreconfiguredString(const QString &name, const QString &defaultValue = QString());

#endif
