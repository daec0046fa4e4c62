/*
 * Checks what the store keeps and where: file naming, the JSON manifest, message order and the cap
 * of 200, deletion on disk, and the choice of the save folder. Tests build state in two ways, by
 * upsert() on a live store or by writing a manifest before makeStore() reads it, and then look at
 * the messages, the manifest and the folders. Several make a second store on the same folders to
 * stand for a restart, which works because the state in question lives in the manifest and the
 * settings. The fake coordinator appears just where deletions are announced.
 */
#include "FakeTransferCoordinator.h"
#include "TransferStoreFixture.h"
#include "platform/FilePath.h"
#include "support/QtPrinting.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace TransferTest;

namespace {

using TransferStoreTest = StoreFixture;

// Inserting a key again replaces its value, so of two equal keys the later one counts.
QJsonObject entry(std::initializer_list<std::pair<QString, QJsonValue>> fields) {
    QJsonObject object;
    for (const auto& [key, value] : fields)
        object.insert(key, value);
    return object;
}

// Replaces the store's own writer, so a test can present entries that the store would not write
// itself. It has to run before makeStore(), which does the reading.
void writeManifest(const QString& path, const QJsonArray& entries) {
    writeFile(path, QJsonDocument(entries).toJson(QJsonDocument::Compact));
}

// Has no sourceDevice, and such entries are still expected to load.
QJsonObject textEntry(const QString& id, double timestamp, const QString& text) {
    return entry({{"id", id}, {"timestamp", timestamp}, {"isMine", true}, {"text", text}, {"viaLAN", false}});
}

// The base entry has neither a path nor a file key, which loads as expired; a test adds what it
// needs through more. Those fields are inserted last and so could also replace a base field.
QJsonObject fileEntry(const QString& id, double timestamp, const QString& mime, qint64 size,
                      std::initializer_list<std::pair<QString, QJsonValue>> more = {}) {
    QJsonObject object = entry({{"id", id},
                                {"timestamp", timestamp},
                                {"isMine", false},
                                {"fileName", "f.bin"},
                                {"fileSize", size},
                                {"fileMime", mime},
                                {"sourceDevice", "Phone"},
                                {"viaLAN", true}});
    for (const auto& [key, value] : more)
        object.insert(key, value);
    return object;
}

} // namespace

// The name rule, sanitized ids and numbered variants, as stored and saved files are named.
TEST_F(TransferStoreTest, NamesFilesByTheNameRule) {
    // Outer spaces go, a colon or NUL inside the name becomes a dash, and of a path the last part
    // stays, so "a/b/" gives "b". Names that are blank or mean a folder, "." and "..", fall back
    // to a fixed name. The explicit length 7 is needed because the literal would otherwise end at
    // its NUL.
    const struct {
        QString given;
        QString cleaned;
    } names[] = {
        {"  report.pdf ", "report.pdf"},
        {"   ", "Pellaro File"},
        {"", "Pellaro File"},
        {"a:b.txt", "a-b.txt"},
        {".", "Pellaro File"},
        {"..", "Pellaro File"},
        {QString::fromUtf8("a\0b.txt", 7), "a-b.txt"},
        {"a/b/", "b"},
        {"folder/inner.txt", "inner.txt"},
        {"/", "-"},
        {".bashrc", ".bashrc"},
        {"Grüße ✓.txt", "Grüße ✓.txt"},
    };
    for (const auto& [given, cleaned] : names)
        EXPECT_EQ(MacTransferStore::cleanedFileName(given), cleaned) << given.toStdString();

    // 300 bytes of two-byte letters: shortened between letters, the extension kept, room for " (n)".
    const QString longName = QString(150, QChar(0xE9)) + QStringLiteral(".txt");
    // The name has 304 bytes: 150 letters of two bytes and four for ".txt". Within 245 bytes, 241
    // are left for letters, so 120 of them fit and the result has 244. The lower bound of 240
    // catches a cut that takes away too much.
    const QString shortened = MacTransferStore::cleanedFileName(longName);
    EXPECT_LE(shortened.toUtf8().size(), 245);
    EXPECT_GE(shortened.toUtf8().size(), 240);
    EXPECT_TRUE(shortened.endsWith(".txt"));
    // A cut through the middle of a two-byte letter would not survive this round trip.
    EXPECT_EQ(QString::fromUtf8(shortened.toUtf8()), shortened);
    EXPECT_EQ(shortened.chopped(4), QString((shortened.size() - 4), QChar(0xE9)));

    // Each unsuitable character becomes one underscore, so "../x" turns into "___x" and can no
    // longer lead out of its folder. Letters outside ASCII are kept.
    const struct {
        QString id;
        QString sanitized;
    } ids[] = {
        {"AB:cd/12", "AB_cd_12"}, {"../x", "___x"}, {QString::fromUtf8("a\0b", 3), "a_b"},
        {"Ünï-1", "Ünï-1"},       {"", ""},
    };
    for (const auto& [id, sanitized] : ids)
        EXPECT_EQ(MacTransferStore::sanitizedID(id), sanitized) << id.toStdString();

    auto store = makeStore();
    // Id and name are both cleaned before they form a path, so neither can add a level or step
    // upwards.
    EXPECT_EQ(store->storedFileURL("AB:cd/12", "  report.pdf ").toLocalFile(),
              filesFolder() + "/AB_cd_12/report.pdf");
    EXPECT_EQ(store->storedFileURL("../x", "..").toLocalFile(), filesFolder() + "/___x/Pellaro File");
    EXPECT_EQ(store->storedFileURL("", "a.txt").toLocalFile(), filesFolder() + "/a.txt");
    // Working out the path must not create the folder.
    EXPECT_FALSE(QFileInfo::exists(filesFolder() + "/AB_cd_12"));

    const QString folder = TestSupport::makeTemporaryFolder();
    writeFile(folder + "/photo.jpg", "1");
    writeFile(folder + "/photo (2).jpg", "2");
    QDir(folder).mkdir("README");
    writeFile(folder + "/.bashrc", "3");
    // A link whose target is missing. Its name is taken all the same, so a check that follows
    // links would wrongly call it free.
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(folder + "/link.txt").constData()), 0);
    const QUrl in = QUrl::fromLocalFile(folder);
    // Counting starts at 2 and goes on to the first free number, so photo.jpg with its (2) present
    // gives (3). A folder blocks a name just like a file, a leading dot does not start an
    // extension, and the given name is cleaned first: "a:b/photo.jpg" is treated as photo.jpg.
    const struct {
        QString name;
        QString chosen;
    } variants[] = {
        {"photo.jpg", "photo (3).jpg"}, {"README", "README (2)"}, {".bashrc", ".bashrc (2)"},
        {"link.txt", "link (2).txt"},   {"new.txt", "new.txt"},   {"a:b/photo.jpg", "photo (3).jpg"},
    };
    for (const auto& [name, chosen] : variants)
        EXPECT_EQ(MacTransferStore::uniqueDestinationURL(in, name).toLocalFile(), folder + "/" + chosen)
            << name.toStdString();

    // A name at the length limit still gets a numbered variant that fits.
    const QString fullLength = QString(251, QLatin1Char('n')) + QStringLiteral(".txt");
    writeFile(folder + "/" + fullLength, "4");
    const QString variant =
        FilePath::lastComponent(MacTransferStore::uniqueDestinationURL(in, fullLength).toLocalFile());
    EXPECT_LE(variant.toUtf8().size(), 255);
    EXPECT_TRUE(variant.endsWith(" (2).txt"));
}

TEST_F(TransferStoreTest, StartsEmptyWithPrivateFoldersAndWritesNothingUntilAChange) {
    auto store = makeStore();
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_TRUE(QFileInfo(filesFolder()).isDir());
    EXPECT_EQ(modeOf(rootFolder()), 0700);
    EXPECT_EQ(modeOf(filesFolder()), 0700);
    // Starting makes the folders but no manifest, so a missing manifest simply means that nothing
    // has been saved yet.
    EXPECT_FALSE(QFileInfo::exists(manifestPath()));

    store->upsert(textMessage("m1", 10, "hello"));
    store->persist();
    EXPECT_EQ(modeOf(manifestPath()), 0600);
    const QJsonArray written = readManifest(manifestPath());
    ASSERT_EQ(written.size(), 1);
    // Compares the whole object, so an extra key, such as one meant for files, would fail as well.
    EXPECT_EQ(written.at(0).toObject(), entry({{"id", "m1"},
                                               {"timestamp", 10.0},
                                               {"isMine", true},
                                               {"text", "hello"},
                                               {"sourceDevice", "Studio"},
                                               {"viaLAN", false}}));
}

// A manifest written by this store reads back as the same conversation, but for what the manifest
// does not keep: the sender's nonce, its "from" and the loading state.
TEST_F(TransferStoreTest, ManifestRoundTrip) {
    // One file lies inside Files and one in the save folder, because the manifest records the two
    // kinds of path differently.
    const QString inStore = filesFolder() + "/own/photo.png";
    const QString saved = downloadsFolder() + "/Pellaro/doc.pdf";
    writeFile(inStore, "png bytes");
    writeFile(saved, "pdf bytes");
    FileMetadata received = metadata("doc.pdf", 9, "application/pdf", "phone-1");
    // Set so that its absence after loading proves something.
    received.fileIv = "announced";
    {
        // This store ends with the block, so the second one below learns about the messages from
        // disk alone.
        auto store = makeStore();
        store->upsert(textMessage("t1", 1.25, "hello"));
        store->upsert(fileMessage("own", 2, metadata("photo.png", 9, "image/png", "mac-device"), inStore));
        RoomMessage fromPhone = fileMessage("got", 3, received, saved, false);
        fromPhone.fileKey = "relay-1";
        // A download under way cannot go on after a restart, so this flag must come back as false.
        fromPhone.isLoadingFile = true;
        store->upsert(fromPhone);
        store->persist();
    }
    const QJsonArray written = readManifest(manifestPath());
    ASSERT_EQ(written.size(), 3);
    // A path inside Files is stored relative to it, any other one as absolute, and an entry gets
    // one of the two keys, not both.
    EXPECT_EQ(written.at(1).toObject().value("relativeFilePath"), "own/photo.png");
    EXPECT_FALSE(written.at(1).toObject().contains("absoluteFilePath"));
    EXPECT_EQ(written.at(2).toObject().value("absoluteFilePath"), saved);
    EXPECT_FALSE(written.at(2).toObject().contains("relativeFilePath"));
    EXPECT_FALSE(written.at(0).toObject().contains("fileKey"));

    auto store = makeStore();
    ASSERT_EQ(ids(store->messages()), QStringList({"t1", "own", "got"}));
    const RoomMessage& own = store->messages().at(1);
    // The sender's id is not kept, so loading fills in a value by direction: this device for an
    // own message, "remote" for a received one.
    EXPECT_EQ(own.content.fileValue()->from, "mac-device");
    // The preview equals the bytes of the stored file, which here are no real PNG, so loading does
    // not insist on a decodable image.
    EXPECT_EQ(own.previewData, QByteArray("png bytes"));
    EXPECT_EQ(own.localFileURL, QUrl::fromLocalFile(inStore));
    const RoomMessage& got = store->messages().at(2);
    EXPECT_EQ(got.content.fileValue()->from, "remote");
    EXPECT_EQ(got.content.fileValue()->fileIv, "");
    EXPECT_EQ(got.content.fileValue()->deviceName, "Phone");
    EXPECT_EQ(got.fileKey, "relay-1");
    EXPECT_FALSE(got.isLoadingFile);
    EXPECT_FALSE(got.isExpired);
    EXPECT_FALSE(got.previewData.has_value());
    // 1.25 is exact in binary, so plain equality is enough to show that fractions of a second
    // survive.
    EXPECT_EQ(store->messages().at(0).timestamp.secondsSince1970, 1.25);
}

TEST_F(TransferStoreTest, ReadsManifestEntriesOneByOne) {
    const QString existing = filesFolder() + "/x/f.bin";
    // Both paths of "abs-wins" must lead to existing files, or the choice between them would prove
    // nothing.
    writeFile(existing, "x");
    const QString elsewhere = home.path() + "/elsewhere.bin";
    writeFile(elsewhere, "e");
    // Text and file keys: a text, whose file keys the next write drops.
    QJsonObject textAndFileKeys = textEntry("both", 3, "text wins");
    textAndFileKeys.insert("fileName", "ignored.txt");
    textAndFileKeys.insert("fileKey", "k");
    // Ten entries, of which six load. Dropped are the one without viaLAN, the file without a size,
    // the plain string, and the one whose timestamp is a string and not a number. A bad entry
    // costs itself only: "good-2" stands after them and must still arrive.
    writeManifest(
        manifestPath(),
        QJsonArray{
            textEntry("good-1", 1, "first"),
            entry({{"id", "no-via-lan"}, {"timestamp", 2}, {"isMine", true}, {"text", "t"}}),
            textAndFileKeys,
            entry({{"id", "no-size"},
                   {"timestamp", 4},
                   {"isMine", true},
                   {"fileName", "a"},
                   {"fileMime", "text/plain"},
                   {"viaLAN", false}}),
            fileEntry("abs-wins", 5, "text/plain", 1,
                      {{"absoluteFilePath", elsewhere}, {"relativeFilePath", "x/f.bin"}}),
            fileEntry("empty-paths", 6, "text/plain", 1,
                      {{"absoluteFilePath", ""}, {"relativeFilePath", ""}, {"fileKey", "k6"}}),
            fileEntry("expired", 7, "text/plain", 1),
            "not an object",
            entry(
                {{"id", "bad-type"}, {"timestamp", "8"}, {"isMine", true}, {"text", "t"}, {"viaLAN", true}}),
            textEntry("good-2", 9, "last"),
        });

    auto store = makeStore();
    ASSERT_EQ(ids(store->messages()),
              QStringList({"good-1", "both", "abs-wins", "empty-paths", "expired", "good-2"}));
    EXPECT_EQ(*store->messages().at(1).content.textValue(), "text wins");
    EXPECT_EQ(store->messages().at(2).localFileURL, QUrl::fromLocalFile(elsewhere));
    const RoomMessage& emptyPaths = store->messages().at(3);
    EXPECT_FALSE(emptyPaths.localFileURL.has_value());
    // This entry has no usable path but carries a file key, so it is not expired. The entry after
    // it has neither and is.
    EXPECT_FALSE(emptyPaths.isExpired);
    EXPECT_FALSE(emptyPaths.isLoadingFile);
    EXPECT_TRUE(store->messages().at(4).isExpired);

    // Nothing is lost: the whole file is kept aside before the first write replaces it.
    const QByteArray original = readFile(manifestPath());
    EXPECT_FALSE(QFileInfo::exists(rootFolder() + "/messages.json.corrupt"));
    store->upsert(textMessage("new", 10, "new"));
    store->persist();
    EXPECT_EQ(readFile(rootFolder() + "/messages.json.corrupt"), original);
    const QJsonArray written = readManifest(manifestPath());
    // The six loaded entries and the new one. The entries that could not be read are not written
    // again; they live on in the file set aside.
    ASSERT_EQ(written.size(), 7);
    EXPECT_FALSE(written.at(1).toObject().contains("fileName"));
    EXPECT_FALSE(written.at(1).toObject().contains("fileKey"));

    // Only the first write after loading sets the file aside.
    store->upsert(textMessage("newer", 11, "newer"));
    store->persist();
    EXPECT_EQ(readFile(rootFolder() + "/messages.json.corrupt"), original);
}

TEST_F(TransferStoreTest, KeepsAManifestThatIsNoArrayAside) {
    // Three ways to be no array: a valid object, an array cut off in the middle, and bytes that
    // are not UTF-8.
    for (const QByteArray& contents :
         {QByteArray("{\"id\":\"x\"}"), QByteArray("[{\"id\":"), QByteArray("\xff\xfe")}) {
        // Removes the copy of the round before, so the check below sees the one made in this
        // round.
        QFile::remove(rootFolder() + "/messages.json.corrupt");
        writeFile(manifestPath(), contents);
        auto store = makeStore();
        EXPECT_TRUE(store->messages().isEmpty());
        EXPECT_EQ(readFile(manifestPath()), contents);
        // Nothing was changed, yet writing must still set the unreadable file aside before it
        // stores an empty array.
        store->persist();
        EXPECT_EQ(readFile(rootFolder() + "/messages.json.corrupt"), contents);
        EXPECT_EQ(readManifest(manifestPath()), QJsonArray());
    }
}

TEST_F(TransferStoreTest, PreviewsOnlySmallImagesByStoredAndRealSize) {
    const qint64 limit = MacTransferStore::previewByteLimit;
    const QByteArray atLimit(limit, 'p');
    writeFile(filesFolder() + "/a/at.png", atLimit);
    writeFile(filesFolder() + "/b/over.png", atLimit + "p");
    writeFile(filesFolder() + "/c/small.png", "tiny");
    // A preview needs a lower-case image type and both sizes within the limit, the one in the
    // entry and the one on disk. "stored-over" points at a file that is small enough and
    // "real-over" has an acceptable entry, so each tests one of the sizes alone.
    writeManifest(
        manifestPath(),
        QJsonArray{
            fileEntry("at-limit", 1, "image/png", limit, {{"relativeFilePath", "a/at.png"}}),
            fileEntry("stored-over", 2, "image/png", limit + 1, {{"relativeFilePath", "a/at.png"}}),
            fileEntry("real-over", 3, "image/png", limit, {{"relativeFilePath", "b/over.png"}}),
            fileEntry("upper-case", 4, "IMAGE/PNG", 4, {{"relativeFilePath", "c/small.png"}}),
            fileEntry("not-image", 5, "text/plain", 4, {{"relativeFilePath", "c/small.png"}}),
            fileEntry("gone", 6, "image/png", 4, {{"relativeFilePath", "d/gone.png"}, {"fileKey", "k"}}),
        });
    auto store = makeStore();
    ASSERT_EQ(store->messages().size(), 6);
    EXPECT_EQ(store->messages().at(0).previewData, atLimit);
    for (int index = 1; index < 6; ++index)
        EXPECT_FALSE(store->messages().at(index).previewData.has_value()) << index;
    // Too large for a preview does not mean unusable: the file stays linked.
    EXPECT_TRUE(store->messages().at(2).localFileURL.has_value());
    // The file is not there, so the path from the entry is dropped even though it was well formed.
    EXPECT_FALSE(store->messages().at(5).localFileURL.has_value());
}

TEST_F(TransferStoreTest, InsertsInTimestampOrderAndCapsAtTwoHundred) {
    auto store = makeStore();
    QSignalSpy changes(store.get(), &MacTransferStore::messagesChanged);
    store->upsert(textMessage("b", 2, "b"));
    store->upsert(textMessage("a", 1, "a"));
    // With equal times the later arrival goes behind the earlier one, so "b2" follows "b".
    store->upsert(textMessage("b2", 2, "same time, later"));
    EXPECT_EQ(ids(store->messages()), QStringList({"a", "b", "b2"}));
    EXPECT_EQ(changes.size(), 3);

    // Replacing keeps the place, even with another time; the next insertion sorts again.
    store->upsert(textMessage("a", 5, "replaced"));
    EXPECT_EQ(ids(store->messages()), QStringList({"a", "b", "b2"}));
    EXPECT_EQ(*store->messages().at(0).content.textValue(), "replaced");
    // The times are now a 5, b 2, b2 2 and c 3, so sorting moves "a" from the first place to the
    // last.
    store->upsert(textMessage("c", 3, "c"));
    EXPECT_EQ(ids(store->messages()), QStringList({"b", "b2", "c", "a"}));

    // The 201st message drops the oldest with its stored folder; a file in the save folder stays.
    store->clearAll();
    const QString storedCopy = filesFolder() + "/m0/f.txt";
    const QString savedCopy = downloadsFolder() + "/Pellaro/f.txt";
    writeFile(storedCopy, "0");
    writeFile(savedCopy, "1");
    // The two oldest messages carry files, one in Files and one in the save folder, so the next
    // two insertions test both kinds of removal.
    store->upsert(fileMessage("m0", 0, metadata("f.txt", 1), storedCopy));
    store->upsert(fileMessage("m1", 1, metadata("f.txt", 1), savedCopy, false));
    // Adds m2 to m199, 198 messages, which with m0 and m1 makes exactly 200.
    for (int index = 2; index < 200; ++index)
        store->upsert(textMessage(QStringLiteral("m%1").arg(index), index, "t"));
    ASSERT_EQ(store->messages().size(), 200);
    store->upsert(textMessage("m200", 200, "t"));
    EXPECT_EQ(store->messages().size(), 200);
    EXPECT_EQ(store->messages().first().id, "m1");
    EXPECT_FALSE(QFileInfo::exists(filesFolder() + "/m0"));
    // Pushes out m1. Its file lies in the save folder and belongs to the user, so the message goes
    // and the file stays.
    store->upsert(textMessage("m201", 201, "t"));
    EXPECT_EQ(store->messages().first().id, "m2");
    EXPECT_TRUE(QFileInfo::exists(savedCopy));
    EXPECT_TRUE(QFileInfo(filesFolder()).isDir());

    // A message older than all 200 goes at once.
    store->upsert(textMessage("ancient", -5, "t"));
    EXPECT_EQ(store->messages().size(), 200);
    EXPECT_FALSE(ids(store->messages()).contains("ancient"));
}

TEST_F(TransferStoreTest, LoadsALongManifestWholeAndTrimsOnTheNextInsertion) {
    QJsonArray entries;
    for (int index = 0; index < 230; ++index)
        entries.append(textEntry(QStringLiteral("m%1").arg(index), index, "t"));
    writeManifest(manifestPath(), entries);
    auto store = makeStore();
    EXPECT_EQ(store->messages().size(), 230);
    store->upsert(textMessage("new", 1000, "t"));
    EXPECT_EQ(store->messages().size(), 200);
    // Loading does not apply the cap, but an insertion does: 230 and 1 make 231, so 31 go, m0 to
    // m30, and m31 becomes the first.
    EXPECT_EQ(store->messages().first().id, "m31");
}

TEST_F(TransferStoreTest, RemovesOnlyWhatLiesInsideFiles) {
    auto store = makeStore();
    const QString ownFolder = filesFolder() + "/own";
    writeFile(ownFolder + "/a.txt", "a");
    // No message mentions this file. It goes too, because the message's whole folder is removed.
    writeFile(ownFolder + "/extra.txt", "b");
    const QString loose = filesFolder() + "/loose.txt";
    writeFile(loose, "c");
    const QString outside = rootFolder() + "/outside/f";
    writeFile(outside, "d");
    const QString saved = downloadsFolder() + "/Pellaro/saved.txt";
    writeFile(saved, "e");
    QDir(filesFolder()).mkdir("folder-only");
    const QString target = home.path() + "/precious";
    writeFile(target + "/keep.txt", "f");
    // A link inside Files that leads out of it. Following it while deleting would destroy the
    // contents of a folder the store does not own.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                        QFile::encodeName(filesFolder() + "/linked").constData()),
              0);

    store->upsert(fileMessage("own", 1, metadata("a.txt", 1), ownFolder + "/a.txt"));
    store->upsert(fileMessage("", 2, metadata("loose.txt", 1), loose));
    // The text of this path begins with the Files folder, but its two steps upwards lead to the
    // folder beside it. A comparison of prefixes without resolving the dots would take it for a
    // stored file.
    store->upsert(fileMessage("crafted", 3, metadata("f", 1), filesFolder() + "/x/../../outside/f"));
    store->upsert(fileMessage("saved", 4, metadata("saved.txt", 1), saved, false));
    // Here the message's local path is itself a folder directly in Files. It is no file, so it
    // must stay.
    store->upsert(fileMessage("files-itself", 5, metadata("folder-only", 1), filesFolder() + "/folder-only"));
    store->upsert(
        fileMessage("through-link", 6, metadata("keep.txt", 1), filesFolder() + "/linked/keep.txt"));
    store->upsert(textMessage("dup", 7, "first"));
    store->upsert(textMessage("other", 8, "other"));
    store->persist();

    store->removeMessage("own");
    EXPECT_FALSE(QFileInfo::exists(ownFolder));
    // This file lies directly in Files with no folder of its own, so the file alone may go and
    // Files has to remain.
    store->removeMessage("");
    EXPECT_FALSE(QFileInfo::exists(loose));
    store->removeMessage("crafted");
    EXPECT_TRUE(QFileInfo::exists(outside));
    store->removeMessage("saved");
    EXPECT_TRUE(QFileInfo::exists(saved));
    store->removeMessage("files-itself");
    EXPECT_TRUE(QFileInfo(filesFolder() + "/folder-only").isDir());
    store->removeMessage("through-link");
    EXPECT_TRUE(QFileInfo::exists(target + "/keep.txt"));
    // The link itself was removed while its target was kept. The check must not follow links, as
    // it asks about the link and not about what it leads to.
    EXPECT_FALSE(FilePath::existsWithoutFollowingLinks(filesFolder() + "/linked"));
    EXPECT_TRUE(QFileInfo(filesFolder()).isDir());
    EXPECT_EQ(ids(store->messages()), QStringList({"dup", "other"}));
    EXPECT_EQ(readManifest(manifestPath()).size(), 2);

    // An unknown id changes nothing and still writes the manifest.
    QFile::remove(manifestPath());
    store->removeMessage("nobody");
    EXPECT_EQ(ids(store->messages()), QStringList({"dup", "other"}));
    EXPECT_EQ(readManifest(manifestPath()).size(), 2);
}

TEST_F(TransferStoreTest, ClearAllTellsEachDeletionInOrderOneAtATime) {
    // Declared before the store, so it is destroyed after the store whose handlers report to it.
    FakeTransferCoordinator coordinator;
    auto store = makeStore();
    const QString stored = filesFolder() + "/b/f.txt";
    writeFile(stored, "b");
    store->upsert(textMessage("a", 1, "a"));
    store->upsert(fileMessage("b", 2, metadata("f.txt", 1), stored));
    store->upsert(textMessage("c", 3, "c"));

    // Without a handler it only clears.
    store->clearAll();
    EXPECT_TRUE(store->messages().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(filesFolder() + "/b"));
    EXPECT_EQ(readManifest(manifestPath()), QJsonArray());

    store->upsert(textMessage("a", 1, "a"));
    store->upsert(textMessage("b", 2, "b"));
    store->upsert(textMessage("c", 3, "c"));
    coordinator.install(*store);
    // Keeps the deletions open, so their number at any moment can be observed.
    coordinator.hold = true;
    store->clearAll();
    // A handler installed afterwards is not the one called.
    store->deleteMessageHandler = nullptr;
    EXPECT_TRUE(store->messages().isEmpty());
    // The first deletion starts within clearAll() itself; the other two wait for their turn.
    ASSERT_EQ(coordinator.calls.size(), 1);
    // Each round finds one call open, ends it and lets the event loop start the next, until after
    // the third round none is running.
    for (int released = 1; released <= 3; ++released) {
        EXPECT_EQ(coordinator.running, 1);
        coordinator.release();
        TestSupport::spinEventLoop(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(coordinator.calls.size(), 3);
    QStringList called;
    for (const auto& call : coordinator.calls)
        called.append(call.operation + ":" + call.id);
    EXPECT_EQ(called, QStringList({"delete:a", "delete:b", "delete:c"}));
    EXPECT_EQ(coordinator.mostRunning, 1);
    EXPECT_EQ(coordinator.running, 0);
}

TEST_F(TransferStoreTest, ChoosesTheSaveFolder) {
    const QString defaultFolder = downloadsFolder() + "/Pellaro";
    {
        auto store = makeStore();
        EXPECT_EQ(store->downloadDirectory().toLocalFile(), defaultFolder);
        EXPECT_EQ(MacTransferStore::defaultDownloadDirectory().toLocalFile(), defaultFolder);
        EXPECT_FALSE(store->isUsingCustomDownloadDirectory());
        // Asking for the folder does not create it; that is left to the moment it is needed.
        EXPECT_FALSE(QFileInfo::exists(defaultFolder));

        QSignalSpy changes(store.get(), &MacTransferStore::downloadDirectoryChanged);
        // Dots are resolved in the text of the path, so neither "sub" nor "Chosen" has to exist.
        const QString chosen = home.path() + "/Chosen/./sub/..";
        EXPECT_TRUE(store->setDownloadDirectory(QUrl::fromLocalFile(chosen)));
        EXPECT_EQ(store->downloadDirectory().toLocalFile(), home.path() + "/Chosen");
        EXPECT_TRUE(store->isUsingCustomDownloadDirectory());
        // The cleaned path is stored, not the one given.
        EXPECT_EQ(defaults.stringValue(MacTransferStore::downloadDirectoryKey), home.path() + "/Chosen");
        EXPECT_EQ(changes.size(), 1);
    }
    // The chosen folder comes back at the next start; choosing the default stores it but is no custom one.
    {
        auto store = makeStore();
        EXPECT_EQ(store->downloadDirectory().toLocalFile(), home.path() + "/Chosen");
        EXPECT_TRUE(store->setDownloadDirectory(QUrl::fromLocalFile(defaultFolder)));
        // Custom means different from the default, not merely present in the settings, where the
        // key still stands after this choice.
        EXPECT_FALSE(store->isUsingCustomDownloadDirectory());
        EXPECT_TRUE(defaults.contains(MacTransferStore::downloadDirectoryKey));

        // The store's own folder, anything inside it, or a link into it is refused.
        const QString link = home.path() + "/into-store";
        // The link has an unsuspicious path outside the store, so it is refused only if links are
        // resolved.
        ASSERT_EQ(::symlink(QFile::encodeName(rootFolder()).constData(), QFile::encodeName(link).constData()),
                  0);
        // "new/deeper" does not exist yet, so the check has to work for missing folders too and
        // cannot rely on resolving the full path.
        for (const QString& refused : {rootFolder(), filesFolder(), filesFolder() + "/new/deeper",
                                       link + "/Files", link, QStringLiteral("")}) {
            EXPECT_FALSE(store->setDownloadDirectory(QUrl::fromLocalFile(refused))) << refused.toStdString();
        }
        EXPECT_FALSE(store->setDownloadDirectory(QUrl("https://example.invalid/folder")));
        // None of the refused choices may replace the last accepted one.
        EXPECT_EQ(store->downloadDirectory().toLocalFile(), defaultFolder);

        store->resetDownloadDirectory();
        // A reset removes the key, unlike choosing the default folder by hand, which stores it.
        EXPECT_FALSE(defaults.contains(MacTransferStore::downloadDirectoryKey));
        EXPECT_FALSE(store->isUsingCustomDownloadDirectory());
    }
    // Blank or relative settings mean the default; a given folder wins over the setting.
    for (const QString& stored : {QStringLiteral("  \n\t"), QStringLiteral("relative/folder")}) {
        defaults.setString(MacTransferStore::downloadDirectoryKey, stored);
        EXPECT_EQ(makeStore()->downloadDirectory().toLocalFile(), defaultFolder);
    }
    // The setting still holds the relative path of the last round. The closing slash of the given
    // folder is dropped.
    EXPECT_EQ(makeStore(QUrl::fromLocalFile(home.path() + "/given/"))->downloadDirectory().toLocalFile(),
              home.path() + "/given");
}

// Under the offscreen platform the request goes nowhere, but the missing folder is made, 0700 only
// in the parts made here.
TEST_F(TransferStoreTest, OpeningTheSaveFolderCreatesIt) {
    auto store = makeStore();
    QDir().mkpath(downloadsFolder());
    // Read, write and search for the owner, read and search for the group, which is 0750. It
    // differs from 0700 on purpose, so a change to this existing folder would show.
    QFile::setPermissions(downloadsFolder(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadGroup |
                                                 QFileDevice::ExeGroup);
    store->openDownloadDirectory();
    EXPECT_TRUE(QFileInfo(downloadsFolder() + "/Pellaro").isDir());
    EXPECT_EQ(modeOf(downloadsFolder() + "/Pellaro"), 0700);
    EXPECT_EQ(modeOf(downloadsFolder()), 0750);

    // None of the three levels exists, so each is made by the store; the first and the last are
    // checked for 0700.
    ASSERT_TRUE(store->setDownloadDirectory(QUrl::fromLocalFile(home.path() + "/a/b/c")));
    store->openDownloadDirectory();
    EXPECT_EQ(modeOf(home.path() + "/a"), 0700);
    EXPECT_EQ(modeOf(home.path() + "/a/b/c"), 0700);
}
