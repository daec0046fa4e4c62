/*
 * Exercises the sending side of the store: texts, single files, batches, the clipboard, saving a
 * copy elsewhere and deleting. A fake coordinator is installed as the store's handlers and records
 * the calls it gets, so a test can compare three places after an operation: those calls, the
 * store's messages and error text, and the folders on disk. Operations are coroutines; run()
 * drives one to its end, while startRecording() is used directly when a test must look at sends
 * that are still open. The coordinator's failure and hold members decide how a call ends and when.
 */
#include "FakeTransferCoordinator.h"
#include "TransferStoreFixture.h"
#include "platform/FilePath.h"
#include "platform/Paths.h"
#include "support/QtPrinting.h"
#include "support/TaskOutcome.h"
#include "support/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QUuid>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace TransferTest;

namespace {

// Gives a test a store already wired to the fake, plus a separate folder for source files, so that
// the copies a send makes can be told from their originals.
class TransferSendingTest : public StoreFixture {
protected:
    void SetUp() override {
        store = makeStore();
        // The handlers are members of the store, so the store has to exist before the coordinator
        // can install them.
        coordinator.install(*store);
        sources = TestSupport::makeTemporaryFolder();
    }

    // Runs the operation to its end; its result, when it has one.
    template <class T>
    auto run(QCoro::Task<T> task) {
        auto outcome = TestSupport::startRecording(std::move(task));
        // EXPECT and not ASSERT, because a fatal assertion can only be used in a function
        // returning void. After a timeout the run therefore goes on and returns whatever value the
        // outcome holds.
        EXPECT_TRUE(TestSupport::waitUntil([&] { return outcome->done; }));
        EXPECT_FALSE(outcome->error);
        return outcome->value;
    }

    // Creates the file at once. A path built by hand from sources instead stands for something
    // missing or made specially by the test.
    QString source(const QString& name, const QByteArray& contents) {
        const QString path = sources + "/" + name;
        writeFile(path, contents);
        return path;
    }

    // Entries of Files, so a test sees that a failed send left nothing behind.
    QStringList storedFolders() const {
        // Hidden entries are included so that a leftover whose name starts with a dot counts too.
        return QDir(filesFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // Declared before the store: members are destroyed in reverse order, so the store with its
    // handlers goes before the coordinator they report to.
    FakeTransferCoordinator coordinator;
    std::unique_ptr<MacTransferStore> store;
    QString sources;
};

// A real, decodable PNG, for the cases where the image is decoded and not merely judged by its
// name and size.
QByteArray pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

TEST_F(TransferSendingTest, SendsTrimmedTexts) {
    // Text that is blank after trimming gives false without reaching the handler, and it is not an
    // error.
    EXPECT_EQ(run(store->sendText(" \n\t ")), false);
    EXPECT_TRUE(coordinator.calls.isEmpty());
    EXPECT_FALSE(store->errorMessage().has_value());

    // One successful send is expected to change the flag twice, up and down again, which is the
    // count of 2 checked below.
    QSignalSpy sending(store.get(), &MacTransferStore::isSendingChanged);
    coordinator.textViaLAN = true;
    EXPECT_EQ(run(store->sendText("  hello there \n")), true);
    ASSERT_EQ(coordinator.calls.size(), 1);
    EXPECT_EQ(coordinator.calls.at(0).text, "hello there");
    ASSERT_EQ(store->messages().size(), 1);
    const RoomMessage& sent = store->messages().at(0);
    EXPECT_EQ(sent.id, coordinator.calls.at(0).id);
    EXPECT_FALSE(QUuid::fromString(sent.id).isNull());
    EXPECT_EQ(*sent.content.textValue(), "hello there");
    EXPECT_TRUE(sent.isMine);
    EXPECT_TRUE(sent.viaLAN);
    EXPECT_EQ(sent.sourceDevice, "Studio");
    // The test does not call persist() here, so the send itself must have written the manifest.
    EXPECT_EQ(readManifest(manifestPath()).size(), 1);
    EXPECT_EQ(sending.size(), 2);
    EXPECT_FALSE(store->isSending());

    // The failure stays set on the coordinator until it is reset. The text sent before remains the
    // single message, and the flag must fall on this path as well.
    coordinator.failure = RoomConnectionError::disconnected();
    EXPECT_EQ(run(store->sendText("lost")), false);
    EXPECT_EQ(store->errorMessage(), "The room is not connected.");
    EXPECT_EQ(store->messages().size(), 1);
    EXPECT_FALSE(store->isSending());

    store->sendTextHandler = nullptr;
    // Clears the error left by the failed send, so the next check sees what the missing handler
    // reports.
    store->setErrorMessage(std::nullopt);
    EXPECT_EQ(run(store->sendText("no sync")), false);
    EXPECT_EQ(store->errorMessage(), "Enable Sync in Settings to transfer with your iPhone.");
}

TEST_F(TransferSendingTest, SendsACopyOfTheFileWithItsTypeAndPreview) {
    // The limit is inclusive: a PNG name with exactly this many bytes gets a preview, one byte
    // more gets none. The filler is no real image, so type and size decide, not decoding.
    const qint64 limit = MacTransferStore::previewByteLimit;
    const struct {
        QString name;
        QByteArray contents;
        QString mime;
        bool preview;
    } cases[] = {
        {"notes.txt", "some notes", "text/plain", false},
        {"README", "no extension", "application/octet-stream", false},
        {"data.zzqx", "unknown", "application/octet-stream", false},
        {"photo.png", pngBytes(4, 4), "image/png", true},
        {"at-limit.png", QByteArray(limit, 'p'), "image/png", true},
        {"over-limit.png", QByteArray(limit + 1, 'p'), "image/png", false},
    };
    coordinator.sentFile = {"relay-key-7", false};
    for (const auto& [name, contents, mime, preview] : cases) {
        // The count before the send shows that exactly one call was added, so last() below belongs
        // to this case and not to an earlier one.
        const qsizetype before = coordinator.calls.size();
        run(store->sendFile(QUrl::fromLocalFile(source(name, contents))));
        ASSERT_EQ(coordinator.calls.size(), before + 1) << name.toStdString();
        const FakeTransferCoordinator::Call& call = coordinator.calls.last();
        EXPECT_EQ(call.name, name);
        EXPECT_EQ(call.mime, mime) << name.toStdString();
        EXPECT_EQ(call.size, contents.size());
        EXPECT_EQ(call.fileBytes, contents);
        // The handler is given the copy in Files, in a folder named by the message id, and not the
        // source path.
        EXPECT_EQ(call.fileURL.toLocalFile(), filesFolder() + "/" + call.id + "/" + name);

        const RoomMessage& message = store->messages().last();
        EXPECT_EQ(message.id, call.id);
        EXPECT_EQ(message.localFileURL, call.fileURL);
        EXPECT_EQ(message.fileKey, "relay-key-7");
        EXPECT_EQ(message.previewData.has_value(), preview) << name.toStdString();
        if (preview) {
            EXPECT_EQ(*message.previewData, contents);
        }
        EXPECT_EQ(*message.content.fileValue(),
                  (FileMetadata{name, contents.size(), mime, QString(), "mac-device", "Studio"}));
        // Copy and folder are private to the owner, whatever permissions the source had.
        EXPECT_EQ(modeOf(call.fileURL.toLocalFile()), 0600);
        EXPECT_EQ(modeOf(filesFolder() + "/" + call.id), 0700);
    }
    EXPECT_FALSE(store->errorMessage().has_value());
    EXPECT_FALSE(store->isSending());
    // The source stays where it was, and the store folder holds nothing but the copies.
    EXPECT_TRUE(QFileInfo::exists(sources + "/notes.txt"));
    // One file per folder: a temporary or partial file left beside a copy would raise the count.
    for (const QString& folder : storedFolders())
        EXPECT_EQ(QDir(filesFolder() + "/" + folder).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(TransferSendingTest, RefusesWhatIsNoRegularFile) {
    QDir(sources).mkdir("folder");
    // Opening a pipe for reading normally blocks until a writer appears, so a store that opened it
    // before checking its type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(sources + "/pipe").constData(), 0600), 0);
    ASSERT_EQ(::symlink(QFile::encodeName(sources + "/pipe").constData(),
                        QFile::encodeName(sources + "/to-pipe").constData()),
              0);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = QFile::encodeName(sources + "/socket");
    // The path field of a Unix socket address is a short fixed array. Strictly less keeps at least
    // one zero byte at the end, since the address starts zeroed.
    ASSERT_LT(socketPath.size(), qsizetype(sizeof address.sun_path));
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    // Binding is what creates the socket entry in the folder; nothing ever connects to it.
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The messages name the last part of the given path, so the link is reported as “to-pipe”
    // although the pipe is its target. Reading /dev/zero would never reach an end, so it too must
    // be refused by type.
    const struct {
        QString path;
        QString error;
    } cases[] = {
        {sources + "/socket", "“socket” is not a regular file."},
        {sources + "/folder", "Folders are not supported yet. Compress the folder to a ZIP file first."},
        {sources + "/pipe", "“pipe” is not a regular file."},
        {"/dev/zero", "“zero” is not a regular file."},
        {sources + "/to-pipe", "“to-pipe” is not a regular file."},
        {sources + "/missing.txt", "The file “missing.txt” could not be read: No such file or directory."},
    };
    for (const auto& [path, error] : cases) {
        // Reset for each case, or a refusal that reported nothing could pass on an older message.
        store->setErrorMessage(std::nullopt);
        run(store->sendFile(QUrl::fromLocalFile(path)));
        EXPECT_EQ(store->errorMessage(), error) << path.toStdString();
        EXPECT_FALSE(store->isSending());
    }
    ::close(socket);
    EXPECT_TRUE(coordinator.calls.isEmpty());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_TRUE(storedFolders().isEmpty());

    store->sendFileHandler = nullptr;
    // A regular file this time, so the error comes from the missing handler alone, and no copy may
    // stay behind.
    run(store->sendFile(QUrl::fromLocalFile(source("a.txt", "a"))));
    EXPECT_EQ(store->errorMessage(), "Enable Sync in Settings to transfer with your iPhone.");
    EXPECT_TRUE(storedFolders().isEmpty());
}

TEST_F(TransferSendingTest, AFailedSendLeavesNothingInTheStore) {
    // The limit is 2 to the power of 30 bytes and is shown in decimal units: 1,073,741,824 /
    // 1,000,000,000 gives 1.07 GB.
    coordinator.failure = RoomConnectionError::fileTooLarge(1'073'741'824);
    run(store->sendFile(QUrl::fromLocalFile(source("big.bin", "pretend it is big"))));
    ASSERT_EQ(coordinator.calls.size(), 1);
    // The fake still has the bytes although the copy is gone, so the handler was called while the
    // copy existed and the cleanup came after it.
    EXPECT_EQ(coordinator.calls.at(0).fileBytes, "pretend it is big");
    EXPECT_EQ(store->errorMessage(), "This file is larger than the room limit of 1.07 GB.");
    EXPECT_TRUE(storedFolders().isEmpty());
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(store->isSending());

    // A failure does not stop the files after it; each overwrites the error.
    coordinator.failure.reset();
    QDir(sources).mkdir("folder");
    run(store->sendFiles({QUrl::fromLocalFile(source("1.txt", "1")), QUrl::fromLocalFile(sources + "/folder"),
                          QUrl::fromLocalFile(sources + "/gone.txt"),
                          QUrl::fromLocalFile(source("2.txt", "2"))}));
    // The folder's error came first and was replaced by the one for gone.txt. The success of 2.txt
    // afterwards does not clear it.
    EXPECT_EQ(store->errorMessage(), "The file “gone.txt” could not be read: No such file or directory.");
    QStringList names;
    for (const RoomMessage& message : store->messages())
        names.append(message.content.fileValue()->name);
    EXPECT_EQ(names, QStringList({"1.txt", "2.txt"}));
    // The batch is sent one file at a time; two open calls at once would make this 2.
    EXPECT_EQ(coordinator.mostRunning, 1);
}

// Sends that overlap are ordered by completion, and the one flag falls with the first that ends.
TEST_F(TransferSendingTest, OverlappingSends) {
    // While hold is set, a call stays open until release() is given its index in the order of
    // arrival.
    coordinator.hold = true;
    auto first = TestSupport::startRecording(store->sendText("first"));
    auto second =
        TestSupport::startRecording(store->sendFile(QUrl::fromLocalFile(source("second.txt", "2"))));
    ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator.calls.size() == 2; }));
    EXPECT_TRUE(store->isSending());
    // Ends the file send, which was started second, while the text send is still open.
    coordinator.release(1);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return second->done; }));
    EXPECT_FALSE(store->isSending());
    EXPECT_FALSE(first->done);
    coordinator.release(0);
    ASSERT_TRUE(TestSupport::waitUntil([&] { return first->done; }));
    // The file comes first because it finished first, although the text was started before it.
    ASSERT_EQ(store->messages().size(), 2);
    EXPECT_TRUE(store->messages().at(0).content.fileValue());
    EXPECT_EQ(*store->messages().at(1).content.textValue(), "first");
}

TEST_F(TransferSendingTest, SendsWhatThePasteboardHolds) {
    const QString temporary = Paths::privateTemporary();
    // A fatal assertion inside a lambda leaves the lambda only, so the test itself goes on after a
    // failed write.
    const auto put = [&](const Pasteboard::Item& item) { ASSERT_TRUE(pasteboard.write(item)); };

    // Files win.
    Pasteboard::Item files;
    files.setFileURL(QUrl::fromLocalFile(source("copied.txt", "copied")));
    put(files);
    run(store->sendCurrentClipboard());
    ASSERT_EQ(coordinator.calls.size(), 1);
    EXPECT_EQ(coordinator.calls.last().name, "copied.txt");

    // An image goes as PNG through a private temporary file that is gone afterwards.
    Pasteboard::Item image;
    image.setData(Pasteboard::pngType, pngBytes(3, 2));
    // With both an image and a text on the pasteboard, the image must win.
    image.setString("not this");
    put(image);
    run(store->sendCurrentClipboard());
    ASSERT_EQ(coordinator.calls.size(), 2);
    EXPECT_TRUE(coordinator.calls.last().name.startsWith("Clipboard-"));
    EXPECT_TRUE(coordinator.calls.last().name.endsWith(".png"));
    EXPECT_EQ(coordinator.calls.last().mime, "image/png");
    // Compares the decoded size and not the bytes, so the image may be encoded anew on its way.
    EXPECT_EQ(QImage::fromData(coordinator.calls.last().fileBytes).size(), QSize(3, 2));
    EXPECT_TRUE(store->messages().last().previewData.has_value());
    EXPECT_EQ(modeOf(temporary), 0700);
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files | QDir::Hidden).filter("Clipboard-").isEmpty());

    // Image data that does not decode: the text goes instead, unchanged until the send trims it.
    Pasteboard::Item broken;
    broken.setData(Pasteboard::pngType, "not a png");
    broken.setString("  the text  ");
    put(broken);
    run(store->sendCurrentClipboard());
    ASSERT_EQ(coordinator.calls.size(), 3);
    EXPECT_EQ(coordinator.calls.last().operation, "text");
    EXPECT_EQ(coordinator.calls.last().text, "the text");

    // Nothing usable: nothing happens, nothing is reported.
    Pasteboard::Item blank;
    // The count must stay at 3 from the sends above, and the blank text must not set an error.
    blank.setString("   ");
    put(blank);
    run(store->sendCurrentClipboard());
    EXPECT_EQ(coordinator.calls.size(), 3);
    EXPECT_FALSE(store->errorMessage().has_value());
}

TEST_F(TransferSendingTest, SavesACopyWhereTheUserChooses) {
    run(store->sendFile(QUrl::fromLocalFile(source("report.pdf", "the report"))));
    ASSERT_EQ(store->messages().size(), 1);
    // A copy, so that the path to the local file stays at hand whatever the store does with its
    // list.
    const RoomMessage message = store->messages().at(0);
    const QString local = message.localFileURL->toLocalFile();

    std::optional<QString> chosen;
    QStringList suggested;
    // Captures chosen by reference, so each later assignment decides the answer to the next save.
    // As long as it is empty the dialog counts as cancelled.
    store->saveLocationProvider = [&](QString suggestion) {
        suggested.append(suggestion);
        return chosen;
    };
    // Cancelled: nothing.
    run(store->saveFileAs(message));
    EXPECT_EQ(suggested, QStringList({home.path() + "/report.pdf"}));

    // Onto another file: replaced, and the message still points at its own copy.
    const QString other = sources + "/existing.pdf";
    writeFile(other, "old contents");
    chosen = other;
    run(store->saveFileAs(message));
    EXPECT_EQ(readFile(other), "the report");
    EXPECT_EQ(store->messages().at(0).localFileURL, message.localFileURL);
    EXPECT_FALSE(store->errorMessage().has_value());

    // Onto the local file itself: unchanged.
    chosen = local;
    // Source and target are the same file here; truncating the target before reading would lose
    // the contents.
    run(store->saveFileAs(message));
    EXPECT_EQ(readFile(local), "the report");
    EXPECT_FALSE(store->errorMessage().has_value());

    // Onto a folder: refused, the folder untouched.
    QDir(sources).mkpath("folder/inside");
    chosen = sources + "/folder";
    run(store->saveFileAs(message));
    EXPECT_EQ(store->errorMessage(), "The file “folder” could not be saved: Is a directory.");
    EXPECT_TRUE(QFileInfo(sources + "/folder/inside").isDir());

    // From a local file that was deleted: a read error, the old target kept.
    QFile::remove(local);
    chosen = other;
    run(store->saveFileAs(message));
    // The error names the message's file and not the target, since reading failed. The target
    // still holds the text saved earlier.
    EXPECT_EQ(store->errorMessage(), "The file “report.pdf” could not be read: No such file or directory.");
    EXPECT_EQ(readFile(other), "the report");
    EXPECT_TRUE(QDir(sources).entryList(QDir::Hidden | QDir::Files).filter(".Pellaro-").isEmpty());
}

TEST_F(TransferSendingTest, DeletesHereAndTellsTheOthers) {
    run(store->sendFile(QUrl::fromLocalFile(source("a.txt", "a"))));
    run(store->sendText("b"));
    // A copy, because the message leaves the list before its id is compared below.
    const RoomMessage file = store->messages().at(0);
    store->deleteMessage(file);
    // Message and folder are gone as soon as the call returns; the handler is only waited for
    // afterwards.
    EXPECT_EQ(store->messages().size(), 1);
    EXPECT_TRUE(storedFolders().isEmpty());
    ASSERT_TRUE(TestSupport::waitUntil([&] { return coordinator.calls.last().operation == "delete"; }));
    EXPECT_EQ(coordinator.calls.last().id, file.id);

    // Without a handler the deletion stays here.
    store->deleteMessageHandler = nullptr;
    const qsizetype calls = coordinator.calls.size();
    store->deleteMessage(store->messages().at(0));
    // Gives a wrongly started deletion time to show up before the calls are counted again.
    TestSupport::spinEventLoop(std::chrono::milliseconds(20));
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_EQ(coordinator.calls.size(), calls);
    EXPECT_EQ(readManifest(manifestPath()), QJsonArray());
}
