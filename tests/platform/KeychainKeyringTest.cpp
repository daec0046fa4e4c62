/*
 * Checks keychain reads, writes and deletions against the session's keyring, using a second tool
 * to plant, look up and count items so that the code under test is not its only witness. The last
 * case runs a helper program twice to separate an unreachable service from an item that is not
 * there.
 */
#include "platform/Keychain.h"
#include "support/SecretTool.h"
#include "support/TestSupport.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {

// The tests share this one account, so running them at the same time on one keyring would make
// them disturb each other.
const QString account = QStringLiteral("test-keychain-account");

// Clearing before each test as well as after removes what an interrupted run left behind.
class KeychainTest : public ::testing::Test {
protected:
    void SetUp() override { SecretTool::clear(account); }
    void TearDown() override { SecretTool::clear(account); }
};

QString probe() {
    return QStringLiteral(PELLARO_TEST_PROGRAM_DIR "/pellaro-test-keychain-probe");
}

} // namespace

TEST_F(KeychainTest, BytesWithZerosRoundTripAndAnotherToolReadsThem) {
    // The explicit length is needed because the first byte is zero: without it the array would end
    // there and be empty.
    const QByteArray secret("\x00\x01\xff\x00key\x00", 8);
    ASSERT_TRUE(saveKeychainData(secret, account, true));
    EXPECT_EQ(keychainData(account), secret);
    EXPECT_EQ((Keychain::readItem(account)), (Keychain::ReadResult{Keychain::ReadStatus::found, secret}));
    EXPECT_EQ(SecretTool::lookup(account), secret);
    EXPECT_EQ(SecretTool::count(account), 1);
}

TEST_F(KeychainTest, SavingUpdatesAnItemStoredByAnotherToolInsteadOfAddingOne) {
    ASSERT_TRUE(SecretTool::store(account, "planted"));
    ASSERT_EQ(keychainData(account), QByteArray("planted"));

    // Both accessibility choices update the one item.
    ASSERT_TRUE(saveKeychainData("first", account, true));
    ASSERT_TRUE(saveKeychainData("second", account, false));
    EXPECT_EQ(SecretTool::count(account), 1);
    EXPECT_EQ(SecretTool::lookup(account), QByteArray("second"));
}

TEST_F(KeychainTest, MissingItemsAndDeletion) {
    EXPECT_EQ(Keychain::readItem(account).status, Keychain::ReadStatus::notFound);
    EXPECT_EQ(keychainData(account), std::nullopt);
    deleteKeychainItem(account); // a missing item is no error

    saveKeychainString(QStringLiteral("PO1-ÄBC"), account);
    // Text is stored as UTF-8, so these 7 characters take 8 bytes.
    EXPECT_EQ(keychainData(account), QStringLiteral("PO1-ÄBC").toUtf8());
    deleteKeychainItem(account);
    EXPECT_EQ(SecretTool::count(account), 0);
    EXPECT_EQ(Keychain::readItem(account).status, Keychain::ReadStatus::notFound);
}

TEST_F(KeychainTest, AnUnreachableServiceIsNotAMissingItem) {
    // The false bus address is set through env for the child process only, leaving this process on
    // the real bus.
    const TestSupport::ProcessResult result = TestSupport::runProcess(
        QStringLiteral("env"),
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS=unix:path=") + QDir::tempPath() + "/no-bus", probe(),
         QStringLiteral("read"), account});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.standardOutput.trimmed(), QByteArray("unavailable")) << result.standardError.constData();

    // The same probe on the session's bus tells the missing item apart.
    const TestSupport::ProcessResult reachable =
        TestSupport::runProcess(probe(), {QStringLiteral("read"), account});
    EXPECT_EQ(reachable.standardOutput.trimmed(), QByteArray("notFound"))
        << reachable.standardError.constData();
}
