#include "platform/UserDefaults.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <cmath>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& contents) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    ASSERT_TRUE(Paths::writePrivateFileAtomically(path, contents));
}

mode_t modeOf(const QString& path) {
    struct stat status {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0) << path.toStdString();
    return status.st_mode & 07777;
}

QString defaultsIn(const QString& folder) {
    return folder + "/Pellaro/defaults.json";
}

} // namespace

TEST(UserDefaults, ReadersAcceptOnlyTheirJsonTypes) {
    using std::nullopt;
    const struct {
        const char* json;
        std::optional<bool> boolean;
        std::optional<qint64> integer;
        std::optional<double> number;
        std::optional<QString> string;
    } cases[] = {
        {"true", true, 1, 1.0, nullopt},
        {"false", false, 0, 0.0, nullopt},
        {"0", false, 0, 0.0, nullopt},
        {"2", true, 2, 2.0, nullopt},
        {"0.25", true, 0, 0.25, nullopt},
        {"1.9", true, 1, 1.9, nullopt},
        {"-1.9", true, -1, -1.9, nullopt},
        {"9007199254740993", true, 9007199254740993LL, 9007199254740992.0, nullopt},
        {"1e300", true, nullopt, 1e300, nullopt},
        {"\"1\"", nullopt, nullopt, nullopt, QString("1")},
        {"\"true\"", nullopt, nullopt, nullopt, QString("true")},
        {"null", nullopt, nullopt, nullopt, nullopt},
        {"[1]", nullopt, nullopt, nullopt, nullopt},
        {"{\"date\": 5}", nullopt, nullopt, nullopt, nullopt},
    };
    const QString path = defaultsIn(TestSupport::makeTemporaryFolder());
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.json);
        writeFile(path, QByteArray("{\"k\": ") + testCase.json + "}");
        const UserDefaults defaults(path, UserDefaults::Access::ReadOnly);
        EXPECT_TRUE(defaults.contains("k"));
        EXPECT_EQ(defaults.boolValue("k"), testCase.boolean);
        EXPECT_EQ(defaults.integerValue("k"), testCase.integer);
        EXPECT_EQ(defaults.doubleValue("k"), testCase.number);
        EXPECT_EQ(defaults.stringValue("k"), testCase.string);
        EXPECT_FALSE(defaults.boolValue("absent"));
    }
}

TEST(UserDefaults, StringListsAndDatesAreStrict) {
    const QString path = defaultsIn(TestSupport::makeTemporaryFolder());
    writeFile(path, R"({"list": ["a", "b"], "empty": [], "mixed": ["a", 1], "text": "a",
                        "date": {"date": 1700000000.25}, "number": 1700000000, "badDate": {"date": "x"}})");
    const UserDefaults defaults(path, UserDefaults::Access::ReadOnly);
    EXPECT_EQ(defaults.stringListValue("list"), QStringList({"a", "b"}));
    EXPECT_EQ(defaults.stringListValue("empty"), QStringList());
    EXPECT_EQ(defaults.stringListValue("mixed"), std::nullopt);
    EXPECT_EQ(defaults.stringListValue("text"), std::nullopt);
    EXPECT_EQ(defaults.stringListValue("absent"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("date"), Timestamp::fromSecondsSince1970(1700000000.25));
    // A date is told apart from a plain number.
    EXPECT_EQ(defaults.dateValue("number"), std::nullopt);
    EXPECT_EQ(defaults.integerValue("date"), std::nullopt);
    EXPECT_EQ(defaults.dateValue("badDate"), std::nullopt);
}

TEST(UserDefaults, ValuesRoundTripThroughAPrivateFile) {
    const QString root = TestSupport::makeTemporaryFolder();
    const QString path = defaultsIn(root);
    const qint64 big = (qint64(1) << 53) + 1;
    {
        UserDefaults defaults(path);
        EXPECT_TRUE(defaults.setInteger("big", big));
        EXPECT_TRUE(defaults.setInteger("min", INT64_MIN));
        EXPECT_TRUE(defaults.setBool("flag", true));
        EXPECT_TRUE(defaults.setDouble("ratio", 0.1));
        EXPECT_TRUE(defaults.setString("name", "Zoë"));
        EXPECT_TRUE(defaults.setStringList("apps", {"org.example.A", "org.example.B"}));
        EXPECT_TRUE(defaults.setDate("when", Timestamp::fromSecondsSince1970(1700000000.125)));
        EXPECT_TRUE(defaults.setValue("gone", QJsonValue(1)));
        EXPECT_TRUE(defaults.remove("gone"));
        EXPECT_TRUE(defaults.remove("never there"));
        // JSON cannot hold these; storing them would silently lose the change.
        EXPECT_FALSE(defaults.setDouble("ratio", std::nan("")));
        EXPECT_FALSE(defaults.setDouble("ratio", INFINITY));
        EXPECT_EQ(defaults.doubleValue("ratio"), 0.1);
    }
    EXPECT_TRUE(readFile(path).contains("9007199254740993")) << readFile(path).constData();
    EXPECT_EQ(modeOf(path), 0600u);
    EXPECT_EQ(modeOf(root + "/Pellaro"), 0700u);

    const UserDefaults reopened(path);
    EXPECT_EQ(reopened.integerValue("big"), big);
    EXPECT_EQ(reopened.integerValue("min"), INT64_MIN);
    EXPECT_EQ(reopened.boolValue("flag"), true);
    EXPECT_EQ(reopened.doubleValue("ratio"), 0.1);
    EXPECT_EQ(reopened.stringValue("name"), QString("Zoë"));
    EXPECT_EQ(reopened.stringListValue("apps"), QStringList({"org.example.A", "org.example.B"}));
    EXPECT_EQ(reopened.dateValue("when"), Timestamp::fromSecondsSince1970(1700000000.125));
    EXPECT_FALSE(reopened.contains("gone"));
    QStringList keys = reopened.keys();
    keys.sort();
    EXPECT_EQ(keys, QStringList({"apps", "big", "flag", "min", "name", "ratio", "when"}));
}

TEST(UserDefaults, StoresOnOneFileKeepEachOthersKeys) {
    const QString path = defaultsIn(TestSupport::makeTemporaryFolder());
    UserDefaults first(path);
    UserDefaults second(path);
    EXPECT_FALSE(first.contains("b"));
    ASSERT_TRUE(first.setInteger("a", 1));
    ASSERT_TRUE(second.setInteger("b", 2));
    EXPECT_EQ(first.integerValue("b"), 2);
    ASSERT_TRUE(first.remove("a"));
    EXPECT_EQ(second.integerValue("a"), std::nullopt);
    EXPECT_EQ(second.integerValue("b"), 2);

    // Quick changes of the same size are noticed, from a store or from outside, even when the file
    // system's clock has not moved on in between.
    for (const int value : {3, 4, 5}) {
        ASSERT_TRUE(second.setInteger("b", value));
        EXPECT_EQ(first.integerValue("b"), value);
    }
    writeFile(path, R"({"b": 6})");
    EXPECT_EQ(first.integerValue("b"), 6);
    writeFile(path, R"({"b": 7})");
    EXPECT_EQ(first.integerValue("b"), 7);
    EXPECT_EQ(second.integerValue("b"), 7);
}

TEST(UserDefaults, CorruptFileReadsAsEmptyAndIsKeptAsideBeforeTheFirstWrite) {
    const char* contents[] = {"{\"a\": 1,,", "[1, 2]", ""};
    for (const char* corrupt : contents) {
        SCOPED_TRACE(corrupt);
        const QString path = defaultsIn(TestSupport::makeTemporaryFolder());
        writeFile(path, corrupt);
        UserDefaults defaults(path);
        EXPECT_TRUE(defaults.keys().isEmpty());
        EXPECT_EQ(defaults.integerValue("a").value_or(7), 7);
        EXPECT_FALSE(QFile::exists(path + ".corrupt")) << "reading alone changes nothing";

        ASSERT_TRUE(defaults.setBool("flag", true));
        EXPECT_EQ(readFile(path + ".corrupt"), QByteArray(corrupt));
        EXPECT_EQ(modeOf(path + ".corrupt"), 0600u);
        EXPECT_EQ(QJsonDocument::fromJson(readFile(path)).object(), QJsonObject({{"flag", true}}));
        EXPECT_EQ(UserDefaults(path).boolValue("flag"), true);
    }
}

TEST(UserDefaults, ReadOnlyStoreNeverWrites) {
    const QString root = TestSupport::makeTemporaryFolder();
    {
        // Not even the folder of a missing file is created.
        UserDefaults defaults(defaultsIn(root), UserDefaults::Access::ReadOnly);
        EXPECT_TRUE(defaults.isReadOnly());
        EXPECT_FALSE(defaults.setBool("flag", true));
        EXPECT_FALSE(defaults.remove("flag"));
        EXPECT_FALSE(QFile::exists(root + "/Pellaro"));
    }
    for (const QByteArray& contents : {QByteArray(R"({"flag": false})"), QByteArray("not json")}) {
        SCOPED_TRACE(contents.constData());
        const QString path = defaultsIn(root);
        writeFile(path, contents);
        UserDefaults defaults(path, UserDefaults::Access::ReadOnly);
        EXPECT_FALSE(defaults.setBool("flag", true));
        EXPECT_FALSE(defaults.setString("other", "x"));
        EXPECT_EQ(readFile(path), contents);
        EXPECT_EQ(QDir(root + "/Pellaro").entryList(QDir::Files | QDir::Hidden),
                  QStringList({"defaults.json"}));
    }
}

TEST(UserDefaults, StandardStoreUsesTheConfigFolder) {
    UserDefaults defaults = UserDefaults::standard();
    EXPECT_EQ(defaults.filePath(), Paths::defaultsFile());
    EXPECT_FALSE(defaults.isReadOnly());
}
