/*
 * Reading jansson values into Qt values, and flat maps back into JSON text.
 *
 * Web-API replies are parsed with jansson; reply readers pick members out
 * with a JsonReader or turn a whole object into a QVariantMap. Readers are
 * lenient: a missing member, or one of another JSON type, reads as the empty
 * value of the requested type (empty text, 0, false, a null handle).
 *
 * Type mapping of mapFromJson: object -> QVariantMap, array -> QVariantList
 * (both recursively), string -> QString, integer -> qlonglong, real ->
 * double, true/false -> bool; null members and elements are left out.
 *
 * Nothing here keeps state; all functions are reentrant.
 */
#ifndef TV_CLIENT_JSON_HELPERS_H
#define TV_CLIENT_JSON_HELPERS_H

#include <QString>
#include <QVariantMap>

#include <jansson.h>

// A non-owning handle on one jansson value, normally an object. It never
// touches the value's reference count, so it is valid only while the value
// is alive (as a rule, while the caller holds the parsed reply). A handle
// may hold a null pointer; every getter then returns its empty value.
class JsonReader
{
public:
    explicit JsonReader(const json_t *value) : m_value(value) { }

    // The member's string; empty when it is missing or not a string.
    QString getString(const char *key) const;
    // The member's integer; 0 when it is missing or not an integer (a real
    // member reads 0 too). Integers beyond 2^53 read exactly.
    qint64 getLong(const char *key) const;
    // true/false for a JSON boolean; otherwise the member's integer taken as
    // a truth value, so 1 is true and a string, a real or a missing member
    // is false.
    bool getBool(const char *key) const;
    // A handle on the member when it is an object, else a null handle.
    JsonReader getObject(const char *key) const;

    // The value this handle points to, or null.
    const json_t *value() const { return m_value; }
    bool isNull() const { return m_value == nullptr; }

private:
    const json_t *m_value;
};

// The members of a JSON object as a map (recursively); an empty map for
// anything but an object.
QVariantMap mapFromJson(const json_t *object);

// A flat map as the text of a JSON object on one line, members in ascending
// key order, written as jansson writes by default: {"a": 1, "b": "x"}. Only
// int and QString values are written; a null QString and values of every
// other type (64-bit integers, booleans, reals, lists, maps) are left out.
QString mapToJson(const QVariantMap &map);

#endif
