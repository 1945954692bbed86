// JSON helpers: lenient member reads, whole objects as maps, maps as JSON text.
#include "json-helpers.h"

#include <QTest>

namespace {

// A parsed JSON text, released with the object.
class Json
{
public:
    // JSON_DECODE_ANY lets the root be any JSON value, such as the array "[1, 2]" used below. Text
    // that does not parse stops the test run through qFatal.
    explicit Json(const char *text) : m_value(json_loads(text, JSON_DECODE_ANY, nullptr))
    {
        if (!m_value)
            qFatal("bad JSON in test: %s", text);
    }
    // Drops the one reference that json_loads returned. Copying is deleted, so the value can never
    // be released twice.
    ~Json() { json_decref(m_value); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;

    json_t *get() const { return m_value; }

private:
    json_t *m_value;
};

// "big" is 2^53 + 1, which a double cannot hold exactly. The tests expect it back unchanged, so
// integers must be read as integers and not through a double.
const char *const kMixed = R"({
    "text": "caf\u00e9", "empty": "", "int": 5, "real": 2.5, "big": 9007199254740993,
    "neg": -7, "yes": true, "no": false, "one": 1, "zero": 0, "strTrue": "true",
    "nul": null, "arr": [1, null, 2], "obj": {"inner": "x", "n": null}
})";

} // namespace

class JsonTest : public QObject
{
    Q_OBJECT

private slots:
    void readerGetters();
    void readerBool_data();
    void readerBool();
    void readerOnNullHandle();
    void mapFromMixedObject();
    void mapFromNonObject();
    void mapToJson_data();
    void mapToJson();
};

void JsonTest::readerGetters()
{
    const Json json(kMixed);
    const JsonReader reader(json.get());
    QCOMPARE(reader.getString("text"), QStringLiteral("caf\u00e9"));
    // getString takes only JSON strings: an integer, like a missing key, gives QString().
    QCOMPARE(reader.getString("int"), QString()); // an integer is no string
    QCOMPARE(reader.getString("empty"), QString(""));
    QCOMPARE(reader.getString("missing"), QString());
    QCOMPARE(reader.getLong("int"), 5);
    QCOMPARE(reader.getLong("neg"), -7);
    // getLong takes only JSON integers, so 2.5 gives 0 rather than 2.
    QCOMPARE(reader.getLong("real"), 0); // a real reads 0
    QCOMPARE(reader.getLong("text"), 0);
    QCOMPARE(reader.getLong("big"), Q_INT64_C(9007199254740993)); // above 2^53, exact

    QCOMPARE(reader.getObject("obj").getString("inner"), QString("x"));
    QVERIFY(reader.getObject("arr").isNull()); // an array is no object
    QVERIFY(reader.getObject("missing").isNull());
    // getObject on a non-object gives a null reader whose getters return their defaults, so
    // chained reads stay safe.
    QCOMPARE(reader.getObject("arr").getString("inner"), QString());
}

void JsonTest::readerBool_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<bool>("value");
    QTest::newRow("true") << QByteArray("yes") << true;
    QTest::newRow("false") << QByteArray("no") << false;
    // getBool is true for JSON true and for any non-zero integer. A string "true", a real, null or
    // a missing key all read false.
    QTest::newRow("integer 1") << QByteArray("one") << true;
    QTest::newRow("integer 0") << QByteArray("zero") << false;
    QTest::newRow("integer 5") << QByteArray("int") << true;
    QTest::newRow("string 'true'") << QByteArray("strTrue") << false;
    QTest::newRow("real") << QByteArray("real") << false;
    QTest::newRow("null") << QByteArray("nul") << false;
    QTest::newRow("missing") << QByteArray("missing") << false;
}

void JsonTest::readerBool()
{
    QFETCH(QByteArray, key);
    QFETCH(bool, value);
    const Json json(kMixed);
    // Each data row parses its own copy of kMixed.
    QCOMPARE(JsonReader(json.get()).getBool(key.constData()), value);
}

void JsonTest::readerOnNullHandle()
{
    // A reader over a null handle answers every getter with its default.
    const JsonReader reader(nullptr);
    QCOMPARE(reader.getString("a"), QString());
    QCOMPARE(reader.getLong("a"), 0);
    QCOMPARE(reader.getBool("a"), false);
    QVERIFY(reader.getObject("a").isNull());
}

void JsonTest::mapFromMixedObject()
{
    const Json json(kMixed);
    const QVariantMap map = mapFromJson(json.get());

    QCOMPARE(map.value("text"), QVariant(QStringLiteral("caf\u00e9")));
    // JSON integers become LongLong and reals become Double in the map.
    QCOMPARE(map.value("int").typeId(), QMetaType::LongLong);
    QCOMPARE(map.value("big").toLongLong(), Q_INT64_C(9007199254740993));
    QCOMPARE(map.value("real").typeId(), QMetaType::Double);
    QCOMPARE(map.value("real").toDouble(), 2.5);
    QCOMPARE(map.value("yes"), QVariant(true));
    QCOMPARE(map.value("no"), QVariant(false));
    QVERIFY(!map.contains("nul")); // null members are left out

    // Null elements are dropped and later ones move up.
    const QVariantList arr = map.value("arr").toList();
    // [1, null, 2] becomes a list of two elements.
    QCOMPARE(arr, QVariantList({qlonglong(1), qlonglong(2)}));

    const QVariantMap obj = map.value("obj").toMap();
    // The nested "n": null is dropped too, leaving only "inner".
    QCOMPARE(obj, QVariantMap({{"inner", "x"}}));
}

void JsonTest::mapFromNonObject()
{
    const Json array("[1, 2]");
    // A root that is not an object gives an empty map, and so does a null handle.
    QVERIFY(mapFromJson(array.get()).isEmpty());
    QVERIFY(mapFromJson(nullptr).isEmpty());
    // A null dropped deep inside arrays nested in arrays leaves "b" as an empty list.
    const Json nested(R"({"a": [[1, {"b": [null]}]]})");
    const QVariantList outer = mapFromJson(nested.get()).value("a").toList();
    QCOMPARE(outer.size(), 1);
    const QVariantList inner = outer.first().toList();
    QCOMPARE(inner.value(0), QVariant(qlonglong(1)));
    QCOMPARE(inner.value(1).toMap().value("b").toList(), QVariantList());
}

void JsonTest::mapToJson_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<QString>("json");
    QTest::newRow("empty") << QVariantMap() << "{}";
    QTest::newRow("int and text, key order")
            << QVariantMap{{"b", "x"}, {"a", 1}} << R"({"a": 1, "b": "x"})";
    // Only int and QString values are written. bool, qlonglong, double, list and map values are
    // left out, so qlonglong 3 disappears while int -2 stays.
    QTest::newRow("other types left out") << QVariantMap{{"bool", true},
                                                         {"long", qlonglong(3)},
                                                         {"real", 1.5},
                                                         {"list", QVariantList{1}},
                                                         {"map", QVariantMap{{"a", 1}}},
                                                         {"i", -2}}
                                          << R"({"i": -2})";
    // A null QString is left out but an empty one is kept as "".
    QTest::newRow("null text left out, empty text kept")
            << QVariantMap{{"null", QString()}, {"empty", QString("")}} << R"({"empty": ""})";
    // The é is written as raw UTF-8 and the slash is not escaped, while the quote and the newline
    // are escaped.
    QTest::newRow("UTF-8 and slash unescaped, quotes escaped")
            << QVariantMap{{"k", QStringLiteral("\u00e9/\"\n")}}
            << QStringLiteral("{\"k\": \"\u00e9/\\\"\\n\"}");
}

void JsonTest::mapToJson()
{
    QFETCH(QVariantMap, map);
    QFETCH(QString, json);
    // The leading :: reaches the free function, which the slot of the same name hides inside the
    // class.
    QCOMPARE(::mapToJson(map), json);
}

QTEST_GUILESS_MAIN(JsonTest)
#include "test_json.moc"
