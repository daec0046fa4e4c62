/*
 * Exercises the cipher constructor that takes no key and instead reads or creates one in the
 * desktop keyring. SecretTool looks at the same keyring item from outside, so each test can plant
 * a key before the cipher is built, or inspect it afterwards. The tests share one account name, so
 * they must not run at the same time. The last test needs a separate process, since it cuts the
 * keyring connection.
 */
#include "history/LocalDataCipher.h"
#include "platform/Keychain.h"
#include "support/SecretTool.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

const QString keyAccount = QString::fromLatin1(Keychain::localHistoryKeyAccount);

class LocalDataCipherKeyTest : public ::testing::Test {
protected:
    // Clearing beforehand as well as afterwards removes an item left by a run that was aborted
    // before its TearDown.
    void SetUp() override { SecretTool::clear(keyAccount); }
    void TearDown() override { SecretTool::clear(keyAccount); }
};

} // namespace

TEST_F(LocalDataCipherKeyTest, FirstStartCreatesTheKeyAndASecondStartReadsIt) {
    const LocalDataCipher first;
    const std::optional<QByteArray> stored = SecretTool::lookup(keyAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32);
    EXPECT_EQ(SecretTool::count(keyAccount), 1);

    // The explicit length matters: without it the literal would end at its first zero byte and the
    // data would be empty.
    const std::optional<QByteArray> box = first.seal(QStringLiteral("hello"), QByteArray("\x00\x01", 2));
    const LocalDataCipher second;
    const auto [text, data] = second.open(box);
    EXPECT_EQ(text, QStringLiteral("hello"));
    EXPECT_EQ(data, QByteArray("\x00\x01", 2));
    EXPECT_EQ(SecretTool::lookup(keyAccount), stored) << "the second start keeps the key";
}

TEST_F(LocalDataCipherKeyTest, AKeyOfTheWrongLengthIsReplacedInPlace) {
    ASSERT_TRUE(SecretTool::store(keyAccount, "0123456789abcdef"));
    const LocalDataCipher cipher;
    const std::optional<QByteArray> stored = SecretTool::lookup(keyAccount);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->size(), 32);
    EXPECT_EQ(SecretTool::count(keyAccount), 1) << "the planted item is updated, no second item is added";

    // The new key is the one in use.
    const LocalDataCipher withStoredKey(*stored);
    EXPECT_EQ(withStoredKey.open(cipher.seal(QStringLiteral("x"), std::nullopt)).first, QStringLiteral("x"));
}

TEST_F(LocalDataCipherKeyTest, AKeyWithZeroBytesSurvives) {
    // Zero at the front and nonzero at 5 and 31 expose a key path that treats the bytes as a C
    // string: it would stop at length 0.
    QByteArray key(32, '\x00');
    key[5] = '\x7f';
    key[31] = '\x01';
    ASSERT_TRUE(SecretTool::store(keyAccount, key));
    const LocalDataCipher fromKeyring;
    const LocalDataCipher direct(key);
    EXPECT_EQ(direct.open(fromKeyring.seal(QStringLiteral("z"), std::nullopt)).first, QStringLiteral("z"));
    EXPECT_EQ(SecretTool::lookup(keyAccount), key);
}

TEST_F(LocalDataCipherKeyTest, AKeyringThatCannotBeAskedStopsStartUpWithoutANewKey) {
    ASSERT_TRUE(SecretTool::store(keyAccount, QByteArray(32, 'k')));
    const QString database = TestSupport::makeTemporaryFolder() + "/Clipboard.sqlite3";
    // Setting the bus address through env affects the child alone, so the lookups below still
    // reach the real keyring.
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral("env"),
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + QDir::tempPath() + "/no-bus",
         QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-keychain-probe"), QStringLiteral("store"),
         database});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(QString::fromUtf8(result.standardOutput.trimmed()),
              QStringLiteral("Pellaro could not read its local encryption key from the keyring."))
        << result.standardError.constData();
    EXPECT_EQ(SecretTool::lookup(keyAccount), QByteArray(32, 'k'));
    EXPECT_EQ(SecretTool::count(keyAccount), 1);
}
