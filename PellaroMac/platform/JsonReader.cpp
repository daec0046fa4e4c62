/*
 * Turns the members of one JSON object into typed values, with one flag for the whole record. Each
 * getter hands its key, whether the key is required and a converter to readKey, which looks the
 * key up, lets the converter check the type and clears the flag on failure. Nothing here sets the
 * flag back, so a caller can read all the fields first and check ok() once at the end. That check
 * is needed: a required getter's fallback, such as 0 or an empty string, is also a legal value.
 */
#include "platform/JsonReader.h"

#include <QJsonValue>
#include <QStringList>

namespace {

// Qt keeps an integer literal as an exact 64-bit value and converts a whole double that fits; any
// other number (a fraction, or beyond 64 bits) gives back the default, so two defaults tell
// "no integer" apart from a real 0.
std::optional<qint64> exactInteger(const QJsonValue& value) {
    if (!value.isDouble())
        return std::nullopt;
    const qint64 first = value.toInteger(0);
    // For 0 both calls give 0, so 0 is returned; for 1.5 they give 0 and 1, so there is no
    // integer.
    if (first != 0 || value.toInteger(1) == 0)
        return first;
    return std::nullopt;
}

std::optional<QStringList> stringsOf(const QJsonValue& value) {
    if (!value.isArray())
        return std::nullopt;
    QStringList strings;
    const QJsonArray array = value.toArray();
    strings.reserve(array.size());
    for (const QJsonValue& element : array) {
        // One wrong element rejects the whole list: ["a", 1] gives nothing rather than a shortened
        // list, while [] is a valid empty list.
        if (!element.isString())
            return std::nullopt;
        strings.append(element.toString());
    }
    return strings;
}

// Reads one key: nullopt when it is missing or null (a failure when required), or when it has
// another type (always a failure).
template <typename Convert>
auto readKey(const QJsonObject& object, const QString& key, bool required, bool& ok, Convert convert)
    -> decltype(convert(QJsonValue())) {
    const QJsonValue value = object.value(key);
    // Must come before convert, which would reject both cases as a wrong type and so fail the
    // record for an absent optional key too.
    if (value.isUndefined() || value.isNull()) {
        if (required)
            ok = false;
        return std::nullopt;
    }
    auto converted = convert(value);
    // The flag is only ever cleared, so a good key read later cannot hide this failure.
    if (!converted)
        ok = false;
    return converted;
}

std::optional<QString> asString(const QJsonValue& value) {
    return value.isString() ? std::optional<QString>(value.toString()) : std::nullopt;
}
std::optional<bool> asBool(const QJsonValue& value) {
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}
// Takes integers as well as fractions, but beyond 2^53 an integer may be rounded here;
// exactInteger keeps it exact.
std::optional<double> asNumber(const QJsonValue& value) {
    return value.isDouble() ? std::optional<double>(value.toDouble()) : std::nullopt;
}
std::optional<QJsonObject> asObject(const QJsonValue& value) {
    return value.isObject() ? std::optional<QJsonObject>(value.toObject()) : std::nullopt;
}
std::optional<QJsonArray> asArray(const QJsonValue& value) {
    return value.isArray() ? std::optional<QJsonArray>(value.toArray()) : std::nullopt;
}

} // namespace

QString JsonReader::string(const QString& key) {
    return readKey(m_object, key, true, m_ok, asString).value_or(QString());
}
std::optional<QString> JsonReader::optionalString(const QString& key) {
    return readKey(m_object, key, false, m_ok, asString);
}

bool JsonReader::boolean(const QString& key) {
    return readKey(m_object, key, true, m_ok, asBool).value_or(false);
}
std::optional<bool> JsonReader::optionalBoolean(const QString& key) {
    return readKey(m_object, key, false, m_ok, asBool);
}

qint64 JsonReader::integer(const QString& key) {
    return readKey(m_object, key, true, m_ok, exactInteger).value_or(0);
}
std::optional<qint64> JsonReader::optionalInteger(const QString& key) {
    return readKey(m_object, key, false, m_ok, exactInteger);
}

double JsonReader::number(const QString& key) {
    return readKey(m_object, key, true, m_ok, asNumber).value_or(0.0);
}
std::optional<double> JsonReader::optionalNumber(const QString& key) {
    return readKey(m_object, key, false, m_ok, asNumber);
}

QJsonObject JsonReader::object(const QString& key) {
    return readKey(m_object, key, true, m_ok, asObject).value_or(QJsonObject());
}
std::optional<QJsonObject> JsonReader::optionalObject(const QString& key) {
    return readKey(m_object, key, false, m_ok, asObject);
}

QJsonArray JsonReader::array(const QString& key) {
    return readKey(m_object, key, true, m_ok, asArray).value_or(QJsonArray());
}
std::optional<QJsonArray> JsonReader::optionalArray(const QString& key) {
    return readKey(m_object, key, false, m_ok, asArray);
}

QStringList JsonReader::stringList(const QString& key) {
    return readKey(m_object, key, true, m_ok, stringsOf).value_or(QStringList());
}
std::optional<QStringList> JsonReader::optionalStringList(const QString& key) {
    return readKey(m_object, key, false, m_ok, stringsOf);
}
