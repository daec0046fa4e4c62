/*
 * Checks how typed reads from a JSON object return values and record failure. A table runs one
 * read per case on a new reader over a shared record and compares the reader's final state with
 * the expected one. Further cases show that a failure, whether from a bad read or declared by the
 * caller, stays with the reader while later reads go on returning values.
 */
#include "platform/JsonReader.h"

#include <QJsonDocument>
#include <functional>
#include <gtest/gtest.h>

namespace {

// Text that does not parse marks the test as failed but does not stop it: the caller then gets an
// empty object, and its reads fail as if the keys were missing.
QJsonObject parse(const char* text) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << text;
    return document.object();
}

// The record every case reads one key of.
constexpr const char* kRecord = R"({
    "text": "hello", "flag": true, "count": 42, "ratio": 0.5, "child": {"a": 1}, "items": [1, "x"],
    "names": ["a", "b"], "mixed": ["a", 2], "nothing": null, "fraction": 1.5, "whole": 3.0,
    "big": 9007199254740993, "max": 9223372036854775807, "min": -9223372036854775808,
    "beyond": 9223372036854775808, "exponent": 1e3, "extra": "ignored"
})";

// The function makes the read and may also check what it returned; the flag is what the reader
// must report afterwards. Keeping the two apart lets a case check both the fallback value and the
// failure.
struct ReadCase {
    const char* name;
    std::function<void(JsonReader&)> read;
    bool ok;
};

} // namespace

// Every reader kind: its own type passes; a missing, null or other-typed required key fails the
// record; an optional key that is missing or null is absent, one of another type fails.
TEST(JsonReader, RequiredAndOptionalKeysFollowTheTypeRules) {
    const QJsonObject record = parse(kRecord);
    // The integer cases probe the edges of what a double can hold. 9007199254740993 is 2^53 + 1,
    // which a double would round, so it passes only if the value stays a 64-bit integer
    // throughout. 9223372036854775808 is one above the 64-bit maximum and must fail rather than
    // wrap or clamp. Whole values written as 3.0 or 1e3 are accepted as 3 and 1000, but 1.5 is
    // refused and gives 0 instead of being rounded.
    const ReadCase cases[] = {
        {"string", [](JsonReader& r) { EXPECT_EQ(r.string("text"), "hello"); }, true},
        {"string missing", [](JsonReader& r) { EXPECT_EQ(r.string("absent"), QString()); }, false},
        {"string null", [](JsonReader& r) { r.string("nothing"); }, false},
        {"string from number", [](JsonReader& r) { r.string("count"); }, false},
        {"optional string missing", [](JsonReader& r) { EXPECT_FALSE(r.optionalString("absent")); }, true},
        {"optional string null", [](JsonReader& r) { EXPECT_FALSE(r.optionalString("nothing")); }, true},
        {"optional string from bool", [](JsonReader& r) { EXPECT_FALSE(r.optionalString("flag")); }, false},
        {"boolean", [](JsonReader& r) { EXPECT_TRUE(r.boolean("flag")); }, true},
        {"boolean from number", [](JsonReader& r) { r.boolean("count"); }, false},
        {"optional boolean from string", [](JsonReader& r) { r.optionalBoolean("text"); }, false},
        {"integer", [](JsonReader& r) { EXPECT_EQ(r.integer("count"), 42); }, true},
        {"integer from fraction", [](JsonReader& r) { EXPECT_EQ(r.integer("fraction"), 0); }, false},
        {"integer from whole double", [](JsonReader& r) { EXPECT_EQ(r.integer("whole"), 3); }, true},
        {"integer from exponent", [](JsonReader& r) { EXPECT_EQ(r.integer("exponent"), 1000); }, true},
        {"integer above 2^53", [](JsonReader& r) { EXPECT_EQ(r.integer("big"), 9007199254740993LL); }, true},
        {"integer maximum", [](JsonReader& r) { EXPECT_EQ(r.integer("max"), INT64_MAX); }, true},
        {"integer minimum", [](JsonReader& r) { EXPECT_EQ(r.integer("min"), INT64_MIN); }, true},
        {"integer beyond 64 bits", [](JsonReader& r) { r.integer("beyond"); }, false},
        {"integer from bool", [](JsonReader& r) { r.integer("flag"); }, false},
        {"optional integer null", [](JsonReader& r) { EXPECT_FALSE(r.optionalInteger("nothing")); }, true},
        {"optional integer fraction", [](JsonReader& r) { EXPECT_FALSE(r.optionalInteger("fraction")); },
         false},
        {"number", [](JsonReader& r) { EXPECT_EQ(r.number("ratio"), 0.5); }, true},
        {"number from integer", [](JsonReader& r) { EXPECT_EQ(r.number("count"), 42.0); }, true},
        {"number from string", [](JsonReader& r) { r.number("text"); }, false},
        {"optional number", [](JsonReader& r) { EXPECT_EQ(r.optionalNumber("ratio"), 0.5); }, true},
        {"object", [](JsonReader& r) { EXPECT_EQ(r.object("child").value("a").toInteger(), 1); }, true},
        {"object from array", [](JsonReader& r) { r.object("items"); }, false},
        {"optional object missing", [](JsonReader& r) { EXPECT_FALSE(r.optionalObject("absent")); }, true},
        {"array", [](JsonReader& r) { EXPECT_EQ(r.array("items").size(), 2); }, true},
        {"array from object", [](JsonReader& r) { r.array("child"); }, false},
        {"optional array from string", [](JsonReader& r) { r.optionalArray("text"); }, false},
        {"string list",
         [](JsonReader& r) {
             // A string list is all or nothing: for the mixed array the required read gives an
             // empty list, not just "a", and the optional read gives no list.
             EXPECT_EQ(r.stringList("names"), QStringList({"a", "b"}));
         },
         true},
        {"string list with a number", [](JsonReader& r) { EXPECT_TRUE(r.stringList("mixed").isEmpty()); },
         false},
        {"optional string list null", [](JsonReader& r) { EXPECT_FALSE(r.optionalStringList("nothing")); },
         true},
        {"optional string list mixed", [](JsonReader& r) { EXPECT_FALSE(r.optionalStringList("mixed")); },
         false},
    };
    for (const ReadCase& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A failure is never cleared by a later read, so sharing one reader would make the cases
        // after the first failing one fail too.
        JsonReader reader(record);
        testCase.read(reader);
        EXPECT_EQ(reader.ok(), testCase.ok);
    }
}

TEST(JsonReader, OneFailureFailsTheWholeRecord) {
    // The size is a string of digits, which is not converted to a number. The unknown key is never
    // read, so its odd content has no effect on the result.
    JsonReader reader(parse(R"({"id": "a", "size": "12", "name": "n", "unknown": [null]})"));
    EXPECT_EQ(reader.string("id"), "a");
    // The fallback is an ordinary 0, so only ok() tells a failed read from a stored zero.
    EXPECT_EQ(reader.integer("size"), 0);
    // Later good reads still return their values, but the record stays failed.
    EXPECT_EQ(reader.string("name"), "n");
    EXPECT_FALSE(reader.ok());

    JsonReader manual(parse(R"({"id": "a"})"));
    // A caller can reject a record for reasons of its own, even when each key has the right type.
    manual.fail();
    EXPECT_EQ(manual.string("id"), "a");
    EXPECT_FALSE(manual.ok());
}
