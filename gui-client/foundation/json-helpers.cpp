/*
 * Converts jansson values into Qt values, and a flat map back into JSON text. JsonReader wraps a
 * borrowed json_t pointer. Each getter looks up one member of an object and falls back to an empty
 * value when the handle is null or the member has another type. mapFromJson and variantFromJson
 * call each other to walk nested objects and arrays. mapToJson builds a jansson object it owns,
 * dumps it, and frees both the text and the object.
 */
#include "json-helpers.h"

#include <QVariantList>

#include <cstdlib>

QString JsonReader::getString(const char *key) const
{
    if (!m_value)
        return QString();
    // json_object_get returns null for a missing key or a non-object, and json_string_value of
    // null or a non-string gives null, which reads as an empty QString.
    return QString::fromUtf8(json_string_value(json_object_get(m_value, key)));
}

qint64 JsonReader::getLong(const char *key) const
{
    if (!m_value)
        return 0;
    return json_integer_value(json_object_get(m_value, key));
}

bool JsonReader::getBool(const char *key) const
{
    if (!m_value)
        return false;
    const json_t *member = json_object_get(m_value, key);
    if (json_is_true(member))
        return true;
    if (json_is_false(member))
        return false;
    // json_integer_value returns 0 for anything that is not an integer, so a string, a real or a
    // missing member reads false.
    return json_integer_value(member) != 0;
}

JsonReader JsonReader::getObject(const char *key) const
{
    if (!m_value)
        return JsonReader(nullptr);
    const json_t *member = json_object_get(m_value, key);
    return JsonReader(json_is_object(member) ? member : nullptr);
}

namespace {

// Declared ahead because list and value conversion recurse into each other.
QVariant variantFromJson(const json_t *value);

QVariantList listFromJson(const json_t *array)
{
    QVariantList list;
    for (size_t i = 0; i < json_array_size(array); ++i) {
        const QVariant element = variantFromJson(json_array_get(array, i));
        // Null elements are dropped, not kept as placeholders, so later elements shift: [1, null,
        // 2] becomes a two-element list.
        if (element.isValid())
            list.append(element);
    }
    return list;
}

// An invalid QVariant for null (and anything unknown): the caller leaves it out.
QVariant variantFromJson(const json_t *value)
{
    switch (json_typeof(value)) {
    case JSON_OBJECT:
        return mapFromJson(value);
    case JSON_ARRAY:
        return listFromJson(value);
    case JSON_STRING:
        // The length is passed so that a string with embedded NUL characters is converted whole.
        return QString::fromUtf8(json_string_value(value), json_string_length(value));
    case JSON_INTEGER:
        return qlonglong(json_integer_value(value));
    case JSON_REAL:
        return json_real_value(value);
    case JSON_TRUE:
        return true;
    case JSON_FALSE:
        return false;
    case JSON_NULL:
        break;
    }
    return QVariant();
}

} // namespace

QVariantMap mapFromJson(const json_t *object)
{
    QVariantMap map;
    if (!json_is_object(object))
        return map;
    const char *key;
    json_t *value;
    // json_object_foreach takes a non-const object; it only reads it.
    json_object_foreach (const_cast<json_t *>(object), key, value) {
        const QVariant converted = variantFromJson(value);
        if (converted.isValid())
            map.insert(QString::fromUtf8(key), converted);
    }
    return map;
}

QString mapToJson(const QVariantMap &map)
{
    json_t *object = json_object();
    // QVariantMap iterates in key order, and json_dumps keeps insertion order, which gives the
    // ascending key order of the output.
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        json_t *value = nullptr;
        const int type = it.value().typeId();
        if (type == QMetaType::Int) {
            value = json_integer(it.value().toInt());
        } else if (type == QMetaType::QString) {
            const QString text = it.value().toString();
            // A null QString is left out, while an empty but non-null one is written as "".
            if (!text.isNull()) {
                const QByteArray utf8 = text.toUtf8();
                value = json_stringn(utf8.constData(), size_t(utf8.size()));
            }
        }
        if (value)
            json_object_set_new(object, it.key().toUtf8().constData(), value);
    }
    // json_dumps returns malloc'ed text, hence free() rather than delete.
    char *text = json_dumps(object, 0);
    const QString result = QString::fromUtf8(text);
    free(text);
    json_decref(object);
    return result;
}
