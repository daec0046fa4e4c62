/*
 * Checks how the store takes in texts and files from other devices. A file arrives either as a
 * sealed upload staged on disk, made here by a Python script, or as a relay key that the fake
 * coordinator answers with bytes. Receiving returns at once and the work ends later, so the tests
 * wait on the message's state and then look at the folders, the manifest and the error message.
 * The failure tests also check that a staged upload survives until its contents are saved.
 */
#include "FakeTransferCoordinator.h"
#include "TransferStoreFixture.h"
#include "platform/FilePath.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>

using namespace TransferTest;

namespace {

// The 32 key bytes both seal the uploads in Python and open them in the store.
const RoomSession session{
    QStringLiteral("room"),
    QByteArray::fromHex("1f1e1d1c1b1a191817161514131211100f0e0d0c0b0a09080706050403020100")};

// Seals a file as a phone stages it on the LAN server, with an implementation that is not ours: the
// nonce from the announced seed, then ciphertext and tag. Prints the nonce as the phone announces it.
const QString sealInPython = QStringLiteral(R"(
import base64, hashlib, hmac, sys
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
key = bytes.fromhex(sys.argv[1])
nonce = hmac.new(key, b"pellaro-lan-iv-v1:" + sys.argv[2].encode(), hashlib.sha256).digest()[:12]
open(sys.argv[4], "wb").write(AESGCM(key).encrypt(nonce, open(sys.argv[3], "rb").read(), None))
print(base64.b64encode(nonce).decode())
)");

// Offers one helper for each way a file arrives, and others that wait for the result and inspect
// it.
class TransferReceivingTest : public StoreFixture {
protected:
    void SetUp() override {
        store = makeStore();
        coordinator.install(*store);
        staging = TestSupport::makeTemporaryFolder() + "/LANStaging";
        // The script opens its output file directly and would fail if the folder were missing.
        QDir().mkpath(staging);
    }

    // A staged upload of the plaintext for the message, and its metadata with the announced nonce.
    FileMetadata stage(const QString& id, const QString& name, const QByteArray& plaintext,
                       const QString& mime = "application/pdf", const QString& from = "phone-1") {
        const QString plainPath = TestSupport::makeTemporaryFolder() + "/plain";
        writeFile(plainPath, plaintext);
        // The seed holds the size of the plaintext, not of the sealed file: "png bytes" for m1
        // gives "xfer:m1:9". The store has to derive or receive the same nonce, or the upload does
        // not open.
        const QString seed = QStringLiteral("xfer:%1:%2").arg(id).arg(plaintext.size());
        const TestSupport::ProcessResult sealed = TestSupport::runPython(
            sealInPython, {QString::fromLatin1(session.key.toHex()), seed, plainPath, stagedPath(id)});
        EXPECT_EQ(sealed.exitCode, 0) << sealed.standardError.constData();
        // The output of print ends in a newline, which trimmed() removes so that the nonce stays
        // strict base64.
        return FileMetadata{name, plaintext.size(),
                            mime, QString::fromLatin1(sealed.standardOutput.trimmed()),
                            from, QStringLiteral("Phone")};
    }
    QString stagedPath(const QString& id) const { return staging + "/" + id + ".enc"; }

    // Passes no relay key, so the staged upload is the only source of the bytes.
    void receiveStaged(const QString& id, const FileMetadata& metadata, bool isExpired = false) {
        store->receiveIncomingFile(id, Timestamp::fromSecondsSince1970(100), metadata, std::nullopt,
                                   std::nullopt, isExpired, true, QUrl::fromLocalFile(stagedPath(id)),
                                   session);
    }
    // Passes no staged upload; with a null key as well, there is nothing to fetch from.
    void receiveRelay(const QString& id, const FileMetadata& metadata, bool isExpired = false,
                      const std::optional<QString>& key = QStringLiteral("relay-key")) {
        store->receiveIncomingFile(id, Timestamp::fromSecondsSince1970(100), metadata, key, std::nullopt,
                                   isExpired, false, std::nullopt, session);
    }
    // The result refers to an entry of the store's list, so look the message up again after a
    // change instead of keeping the reference.
    const RoomMessage& message(const QString& id) const {
        for (const RoomMessage& candidate : store->messages()) {
            if (candidate.id == id)
                return candidate;
        }
        // Static, so the reference stays valid after the return; an unknown id then fails the test
        // without crashing it.
        static const RoomMessage none;
        ADD_FAILURE() << "no message " << id.toStdString();
        return none;
    }
    // Says only that loading has ended, whether or not a file was saved, and is true at once for a
    // message that was not loading. Tests check localFileURL or the error afterwards.
    bool loaded(const QString& id) {
        return TestSupport::waitUntil([&] { return !message(id).isLoadingFile; });
    }
    QString saveFolder() const { return downloadsFolder() + "/Pellaro"; }
    // Everything in a folder, hidden temporary files included.
    static QStringList entries(const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
    }

    // Declared before the store and therefore destroyed after it.
    FakeTransferCoordinator coordinator;
    std::unique_ptr<MacTransferStore> store;
    QString staging;
};

} // namespace

TEST_F(TransferReceivingTest, ReceivesTextsAndReplacesThemInPlace) {
    store->receiveIncomingText("a", Timestamp::fromSecondsSince1970(1), {"first", "phone-1", "Phone"}, true);
    store->receiveIncomingText("b", Timestamp::fromSecondsSince1970(2), {"mine", "mac-device", std::nullopt},
                               false);
    // The later timestamp does not move the message: "a" stays in front of "b" and takes the new
    // text and the new viaLAN value.
    store->receiveIncomingText("a", Timestamp::fromSecondsSince1970(9), {"edited", "phone-1", "Phone"},
                               false);
    ASSERT_EQ(ids(store->messages()), QStringList({"a", "b"}));
    const RoomMessage& a = store->messages().at(0);
    EXPECT_EQ(*a.content.textValue(), "edited");
    EXPECT_FALSE(a.isMine);
    EXPECT_EQ(a.sourceDevice, "Phone");
    EXPECT_FALSE(a.viaLAN);
    EXPECT_TRUE(store->messages().at(1).isMine);
    EXPECT_FALSE(store->messages().at(1).sourceDevice.has_value());
    // Two entries for three deliveries, so the repeat replaced its record in the manifest too.
    EXPECT_EQ(readManifest(manifestPath()).size(), 2);
}

TEST_F(TransferReceivingTest, OpensAStagedUploadIntoTheSaveFolder) {
    const QByteArray plaintext = QByteArray("%PDF ") + QByteArray(3 << 20, 'x'); // several decryption pieces
    // The five bytes of "%PDF " and 3 MiB of filler make 3145733 bytes, so the seed ends in that
    // number.
    const FileMetadata metadata = stage("m1", "report.pdf", plaintext);
    // Takes the name in advance, so the received file has to be saved as "report (2).pdf" and the
    // older one left alone.
    writeFile(saveFolder() + "/report.pdf", "an older file of that name");
    receiveStaged("m1", metadata);
    // Checked before the event loop runs again, so it shows the state that receiving sets
    // immediately.
    EXPECT_TRUE(message("m1").isLoadingFile);
    ASSERT_TRUE(loaded("m1"));

    EXPECT_FALSE(store->errorMessage().has_value());
    const QString saved = saveFolder() + "/report (2).pdf";
    EXPECT_EQ(message("m1").localFileURL, QUrl::fromLocalFile(saved));
    EXPECT_EQ(readFile(saved), plaintext);
    EXPECT_EQ(modeOf(saved), 0600);
    // The exact list also proves that no temporary file is left beside the two reports.
    EXPECT_EQ(entries(saveFolder()), QStringList({"report (2).pdf", "report.pdf"}));
    // The sealed upload goes once its plaintext is saved.
    EXPECT_FALSE(QFileInfo::exists(stagedPath("m1")));
    EXPECT_EQ(readManifest(manifestPath()).at(0).toObject().value("absoluteFilePath"), saved);
    EXPECT_FALSE(message("m1").previewData.has_value());

    // The same message again, now with bytes: ignored, even when it says expired.
    receiveRelay("m1", metadata, true);
    EXPECT_EQ(message("m1").localFileURL, QUrl::fromLocalFile(saved));
    EXPECT_FALSE(message("m1").isExpired);
    // The repeat carried a relay key, yet nothing was fetched because the message already had its
    // file.
    EXPECT_TRUE(coordinator.calls.isEmpty());
}

TEST_F(TransferReceivingTest, KeepsTheStagedUploadWhenItDoesNotOpen) {
    const FileMetadata metadata = stage("m1", "photo.png", "png bytes", "image/png");
    QByteArray sealed = readFile(stagedPath("m1"));
    // Flips the lowest bit of the last byte, which belongs to the GCM tag. The ciphertext is
    // untouched, but authentication must still fail.
    sealed[sealed.size() - 1] = char(sealed.at(sealed.size() - 1) ^ 1);
    writeFile(stagedPath("m1"), sealed);
    receiveStaged("m1", metadata);
    ASSERT_TRUE(loaded("m1"));
    EXPECT_EQ(store->errorMessage(), "The encrypted data could not be authenticated.");
    EXPECT_FALSE(message("m1").localFileURL.has_value());
    // The upload remains byte for byte, so a failed opening loses nothing.
    EXPECT_EQ(readFile(stagedPath("m1")), sealed);
    EXPECT_TRUE(entries(saveFolder()).isEmpty());

    // A nonce that is no strict base64 or of the wrong length fails as every sealed box does.
    FileMetadata badNonce = metadata;
    // No upload is staged for m2, so this error also shows that the nonce is decoded before the
    // absent file matters.
    badNonce.fileIv = "not base64!";
    receiveStaged("m2", badNonce);
    // Waits for the new text, because errorMessage still holds the one from the failure before.
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return store->errorMessage() == "The server returned an invalid response."; }));
    // Valid base64, but it decodes to three bytes where the nonce needs 12.
    badNonce.fileIv = "AAAA";
    writeFile(stagedPath("m3"), sealed);
    receiveStaged("m3", badNonce);
    EXPECT_TRUE(TestSupport::waitUntil(
        [&] { return store->errorMessage() == "The key or nonce has the wrong size."; }));
    EXPECT_TRUE(QFileInfo::exists(stagedPath("m1")));
}

TEST_F(TransferReceivingTest, FallsBackToTheStoreWhenTheSaveFolderCannotBeUsed) {
    // A plain file at the folder's path makes every save below it fail with "Not a directory",
    // even for root.
    writeFile(saveFolder(), "a file where the folder should be");
    const FileMetadata metadata = stage("m1", "notes.txt", "the notes", "text/plain");
    receiveStaged("m1", metadata);
    ASSERT_TRUE(loaded("m1"));
    const QString stored = filesFolder() + "/m1/notes.txt";
    EXPECT_EQ(message("m1").localFileURL, QUrl::fromLocalFile(stored));
    EXPECT_EQ(readFile(stored), "the notes");
    // The message names the folder that failed, the reason and the place used instead, because the
    // file is not where the user expects it.
    EXPECT_EQ(store->errorMessage(),
              "Could not save to ~/Incoming/Pellaro: The file “notes.txt” could not be "
              "saved: Not a directory. Saved inside Pellaro instead.");
    // Saving in the fallback place counts as success, so the staged upload is removed.
    EXPECT_FALSE(QFileInfo::exists(stagedPath("m1")));

    // Both places blocked: the fallback's own error, and the staged upload stays.
    const FileMetadata second = stage("m2", "more.txt", "more", "text/plain");
    // The save folder is still blocked, so now neither place can take the file.
    writeFile(filesFolder() + "/m2", "blocks the message folder");
    receiveStaged("m2", second);
    ASSERT_TRUE(loaded("m2"));
    EXPECT_EQ(store->errorMessage(), "The file “more.txt” could not be saved: Not a directory.");
    EXPECT_FALSE(message("m2").localFileURL.has_value());
    EXPECT_TRUE(QFileInfo::exists(stagedPath("m2")));
}

// A full disk, played by a file-size limit: root ignores modes, not this. The signal the limit sends
// is ignored, so writes fail with EFBIG as on a full disk they fail with ENOSPC.
TEST_F(TransferReceivingTest, AFullDiskIsNeverSilent) {
    // Staged before the limit is lowered, because the script itself writes files of 256 KiB.
    const FileMetadata staged =
        stage("m1", "big.bin", QByteArray(256 << 10, 'b'), "application/octet-stream");
    coordinator.downloadedBytes = QByteArray(256 << 10, 'r');
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process; when it is ignored, the write returns an error the
    // store can report.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // A limit of 64 KiB against files of 256 KiB makes each write fail partway. Only the soft
    // limit changes, so it can be raised again without privileges.
    small.rlim_cur = 64 << 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);

    receiveStaged("m1", staged);
    // The results are kept and asserted later: a failing ASSERT here would return with the limit
    // and the ignored signal still in force for the tests that follow.
    const bool lanDone = loaded("m1");
    receiveRelay("m2", metadata("relay.bin", 256 << 10, "application/octet-stream"));
    const bool relayDone = loaded("m2");

    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(lanDone && relayDone);
    // The relay file came last, so its error has replaced that of the staged one.
    EXPECT_EQ(store->errorMessage(), "The file “relay.bin” could not be saved: File too large.");
    EXPECT_FALSE(message("m1").localFileURL.has_value());
    EXPECT_FALSE(message("m2").localFileURL.has_value());
    EXPECT_TRUE(QFileInfo::exists(stagedPath("m1")));
    // Nothing partial is left in the save folder or, below, in the store's own folder, hidden
    // files included.
    EXPECT_TRUE(entries(saveFolder()).isEmpty());
    EXPECT_TRUE(entries(filesFolder() + "/m1").isEmpty());
}

// A file whose sender is this device goes into the store's folder for the message, whichever way
// it arrived.
TEST_F(TransferReceivingTest, KeepsThisMachinesOwnFilesInTheStore) {
    const FileMetadata own = stage("m1", "mine.txt", "my own", "text/plain", "mac-device");
    receiveStaged("m1", own);
    ASSERT_TRUE(loaded("m1"));
    EXPECT_TRUE(message("m1").isMine);
    EXPECT_EQ(message("m1").localFileURL, QUrl::fromLocalFile(filesFolder() + "/m1/mine.txt"));
    // The save folder is not even created for such a file.
    EXPECT_FALSE(QFileInfo::exists(saveFolder()));

    coordinator.downloadedBytes = "relayed own";
    receiveRelay("m2", metadata("mine.txt", 11, "text/plain", "mac-device"));
    ASSERT_TRUE(loaded("m2"));
    EXPECT_EQ(readFile(filesFolder() + "/m2/mine.txt"), "relayed own");
}

TEST_F(TransferReceivingTest, FetchesFromTheRelayOnlyWhatIsThere) {
    // Expired or without a key: stored as not loading, never fetched.
    receiveRelay("expired", metadata("a.txt", 1), true);
    receiveRelay("no-key", metadata("b.txt", 1), false, std::nullopt);
    EXPECT_FALSE(message("expired").isLoadingFile);
    EXPECT_TRUE(message("expired").isExpired);
    EXPECT_FALSE(message("no-key").isLoadingFile);
    // Gives a fetch that was wrongly queued the chance to start; checking at once could miss it.
    TestSupport::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_TRUE(coordinator.calls.isEmpty());

    // A staged upload is opened even when the message says expired.
    const FileMetadata staged = stage("late", "late.txt", "late", "text/plain");
    receiveStaged("late", staged, true);
    // An expired message is not marked as loading although its upload is being opened, so loaded()
    // would return too early and the next line waits for the file instead.
    EXPECT_FALSE(message("late").isLoadingFile);
    EXPECT_TRUE(TestSupport::waitUntil([&] { return message("late").localFileURL.has_value(); }));

    // A failed download, or none installed, only ends the loading.
    coordinator.failure = RoomConnectionError::server("Transfer file download failed.");
    receiveRelay("failing", metadata("c.txt", 1));
    ASSERT_TRUE(loaded("failing"));
    // The fake records the file key of a download as the call's id.
    EXPECT_EQ(coordinator.calls.last().id, "relay-key");
    EXPECT_EQ(coordinator.calls.last().metadata.name, "c.txt");
    // With no handler the store must still end the loading, or the message would appear to load
    // forever.
    store->downloadCloudFileHandler = nullptr;
    receiveRelay("unhandled", metadata("d.txt", 1));
    ASSERT_TRUE(loaded("unhandled"));
    // Unlike a failed save, a failed download leaves no error message.
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_FALSE(message("failing").localFileURL.has_value());
}

// Each case changes one condition, so a lost check on the declared size, the real size or the type
// fails its own row. The limit itself is still allowed.
TEST_F(TransferReceivingTest, PreviewsWhenDeclaredAndRealSizeAreSmall) {
    const qint64 limit = MacTransferStore::previewByteLimit;
    const struct {
        QString id;
        qint64 declared;
        qsizetype real;
        QString mime;
        bool preview;
    } cases[] = {
        {"at-limit", limit, qsizetype(limit), "image/png", true},
        {"declared-over", limit + 1, 10, "image/png", false},
        {"real-over", limit, qsizetype(limit + 1), "image/png", false},
        {"no-image", 10, 10, "text/plain", false},
    };
    for (const auto& [id, declared, real, mime, preview] : cases) {
        coordinator.downloadedBytes = QByteArray(real, 'i');
        // Every name ends in ".png", so the row without a preview for "text/plain" shows that the
        // declared type decides, not the suffix.
        receiveRelay(id, metadata(id + ".png", declared, mime));
        ASSERT_TRUE(loaded(id));
        EXPECT_TRUE(message(id).localFileURL.has_value());
        EXPECT_EQ(message(id).previewData.has_value(), preview) << id.toStdString();
    }
    // The same preview rule is checked for a staged upload, whose bytes come from decryption
    // instead of a download.
    const FileMetadata staged = stage("lan", "photo.png", "tiny image bytes", "image/png");
    receiveStaged("lan", staged);
    ASSERT_TRUE(loaded("lan"));
    EXPECT_EQ(message("lan").previewData, QByteArray("tiny image bytes"));
}

// A message is ignored as a repeat only once it has its file. Until then the same id starts
// another fetch, and each result is saved.
TEST_F(TransferReceivingTest, ARepeatDuringAFetchStartsASecondOne) {
    // Holds both downloads, so the second delivery arrives while the first is still unfinished.
    coordinator.hold = true;
    coordinator.downloadedBytes = "same";
    receiveRelay("m1", metadata("twice.txt", 4));
    receiveRelay("m1", metadata("twice.txt", 4));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator.calls.size() == 2; }));
    // Lets only the first download answer; the second waits until the first file is in place,
    // which fixes the order of the names.
    coordinator.release(0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return message("m1").localFileURL.has_value(); }));
    EXPECT_EQ(message("m1").localFileURL, QUrl::fromLocalFile(saveFolder() + "/twice.txt"));
    coordinator.release(1);
    // The second result finds "twice.txt" taken, is saved as "twice (2).txt" and becomes the file
    // the message points to.
    ASSERT_TRUE(TestSupport::waitUntil(
        [&] { return message("m1").localFileURL == QUrl::fromLocalFile(saveFolder() + "/twice (2).txt"); }));
    EXPECT_EQ(entries(saveFolder()), QStringList({"twice (2).txt", "twice.txt"}));
    EXPECT_EQ(readFile(saveFolder() + "/twice (2).txt"), "same");
    EXPECT_EQ(store->messages().size(), 1);
}

TEST_F(TransferReceivingTest, AFetchThatEndsAfterItsMessageWasDeleted) {
    coordinator.hold = true;
    coordinator.downloadedBytes = "bytes";
    receiveRelay("theirs", metadata("theirs.txt", 5));
    receiveRelay("mine", metadata("mine.txt", 5, "text/plain", "mac-device"));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator.calls.size() == 2; }));
    // Removed while both downloads are held, so their bytes arrive for messages that no longer
    // exist.
    store->removeMessage("theirs");
    store->removeMessage("mine");
    coordinator.release();
    // The file "mine" leaves no lasting sign to wait for, so the test waits for the other file and
    // for the thread pool to become idle.
    ASSERT_TRUE(TestSupport::waitUntil([&] {
        return QFileInfo::exists(saveFolder() + "/theirs.txt") &&
               QThreadPool::globalInstance()->activeThreadCount() == 0;
    }));
    // Work that ended on a pool thread may still have its result waiting in the event loop; the
    // cleanup can run only when that is handled.
    TestSupport::spinEventLoop(std::chrono::milliseconds(100));
    // The copy inside the store would belong to no message: it goes; the saved file stays.
    EXPECT_FALSE(QFileInfo::exists(filesFolder() + "/mine"));
    EXPECT_TRUE(QFileInfo::exists(saveFolder() + "/theirs.txt"));
    EXPECT_TRUE(store->messages().isEmpty());
    // The late results must not bring either message back into the manifest.
    EXPECT_EQ(readManifest(manifestPath()), QJsonArray());
}
