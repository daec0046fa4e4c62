/*
 * Checks how the relay's JSON records are written, read back and refused, and what the connection
 * errors say. Records pass through WireJson::encode and WireJson::decode, where an empty optional
 * means that the text did not read. Round trips compare whole records, while tables of short JSON
 * texts list what reads and what does not. Reading is strict about required keys and value types
 * and ignores unknown keys; the history frame is more lenient and counts or flags the entries it
 * leaves out.
 */
#include "relay/AcknowledgementFrame.h"
#include "relay/ErrorFrame.h"
#include "relay/FileInitResponse.h"
#include "relay/FileMetadata.h"
#include "relay/FileURLResponse.h"
#include "relay/FrameType.h"
#include "relay/HistoryFrame.h"
#include "relay/LANPeerAdvertisement.h"
#include "relay/LANPeerEndpoint.h"
#include "relay/LANPeersFrame.h"
#include "relay/MessageFrame.h"
#include "relay/PeerModesFrame.h"
#include "relay/PresenceFrame.h"
#include "relay/RoomConnectionError.h"
#include "relay/RoomMessage.h"
#include "relay/TextPayload.h"
#include "relay/WireJson.h"
#include "relay/WireMessage.h"

#include <QJsonDocument>
#include <QLocale>
#include <gtest/gtest.h>
#include <limits>

namespace {

// JSON texts in the tables use single quotes for readability.
QByteArray json(const char* text) {
    // Replaces each single quote, so a text passed through here cannot contain an apostrophe of
    // its own. Values that must stay untouched are appended after the call.
    return QByteArray(text).replace('\'', '"');
}

template <class Record>
std::optional<Record> read(const char* text) {
    return WireJson::decode<Record>(json(text));
}

QStringList keysOf(const QJsonObject& object) {
    // Sorting makes the comparison depend on the set of keys alone, so the expected lists below
    // have to be in sorted order.
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// Fills in all the optional fields, so a field that the writer or reader forgets breaks the round
// trip. expired is false on purpose to be told apart from absent: it still has to be written.
WireMessage fullMessage() {
    return WireMessage{QStringLiteral("3F2504E0-4F89-11D3-9A0C-0305E82C3301"),
                       1'717'171'717'171,
                       QString(WireMessageKind::file),
                       EncryptedPayload{QStringLiteral("AAAAAAAAAAAAAAAA"), QStringLiteral("c2VhbGVk")},
                       QStringLiteral("files/abc"),
                       1'717'171'999'000,
                       false,
                       42};
}

struct ReadCase {
    const char* name;
    const char* json;
    // True when the text must decode to a record, false when decoding must return nothing.
    bool reads;
};

} // namespace

TEST(WireMessage, WritesCompactJsonWithoutAbsentOptionals) {
    const WireMessage message{QStringLiteral("id-1"), 5, QString(WireMessageKind::text),
                              EncryptedPayload{QStringLiteral("aXY="), QStringLiteral("Y3Q=")}};
    const QByteArray text = WireJson::encode(message);
    // Searching for a space only works because none of the values contains one.
    EXPECT_FALSE(text.contains(' ')) << text.constData();
    EXPECT_FALSE(text.contains('\n'));
    EXPECT_FALSE(text.contains("null"));
    const QJsonObject object = QJsonDocument::fromJson(text).object();
    // The optionals were left empty, and their keys have to be missing altogether and not be
    // written as null.
    EXPECT_EQ(keysOf(object), (QStringList{"enc", "id", "kind", "ts"}));
    EXPECT_EQ(keysOf(object.value("enc").toObject()), (QStringList{"ct", "iv"}));

    const QJsonObject full = fullMessage().toJsonObject();
    EXPECT_EQ(keysOf(full),
              (QStringList{"enc", "expired", "expiresAt", "fileKey", "id", "kind", "revision", "ts"}));
}

TEST(WireMessage, RoundTripsAndKeepsSixtyFourBitTimesExact) {
    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold; read through a
    // double it would come back as 9007199254740992. The two limits cover the rest of the 64-bit
    // range.
    for (const qint64 ts : {qint64(0), qint64(9'007'199'254'740'993), std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min()}) {
        WireMessage message = fullMessage();
        message.ts = ts;
        message.expiresAt = ts;
        message.revision = ts;
        const std::optional<WireMessage> back = WireJson::decode<WireMessage>(WireJson::encode(message));
        ASSERT_TRUE(back.has_value()) << ts;
        EXPECT_EQ(*back, message) << ts;
    }
    // Starts from a literal text, so the reader is tested without the writer. It also shows that
    // iv and ct may be empty strings at this level, since only their type is checked.
    const std::optional<WireMessage> read = WireJson::decode<WireMessage>(
        json("{'id':'a','ts':9223372036854775807,'kind':'text','enc':{'iv':'','ct':''}}"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->ts, std::numeric_limits<qint64>::max());
}

TEST(WireMessage, ReadsStrictlyAndIgnoresUnknownKeys) {
    // An optional may be absent or null, but a value of the wrong type fails the whole message, as
    // do null and absence for a required key. Numbers must be whole and fit 64 bits:
    // 9223372036854775808 is one too many. The kind is not limited to known names, as the row with
    // k reads. Unknown keys are ignored inside enc too.
    const ReadCase cases[] = {
        {"minimal", "{'id':'a','ts':1,'kind':'text','enc':{'iv':'x','ct':'y'}}", true},
        {"optionals null",
         "{'id':'a','ts':1,'kind':'text','enc':{'iv':'x','ct':'y'},'fileKey':null,"
         "'expiresAt':null,'expired':null,'revision':null}",
         true},
        {"unknown keys", "{'id':'a','ts':1,'kind':'k','enc':{'iv':'x','ct':'y','v':2},'roomId':'r'}", true},
        {"ts missing", "{'id':'a','kind':'text','enc':{'iv':'x','ct':'y'}}", false},
        {"ts string", "{'id':'a','ts':'1','kind':'text','enc':{'iv':'x','ct':'y'}}", false},
        {"ts fraction", "{'id':'a','ts':1.5,'kind':'text','enc':{'iv':'x','ct':'y'}}", false},
        {"ts beyond 64 bits", "{'id':'a','ts':9223372036854775808,'kind':'text','enc':{'iv':'x','ct':'y'}}",
         false},
        {"id null", "{'id':null,'ts':1,'kind':'text','enc':{'iv':'x','ct':'y'}}", false},
        {"kind number", "{'id':'a','ts':1,'kind':3,'enc':{'iv':'x','ct':'y'}}", false},
        {"enc missing", "{'id':'a','ts':1,'kind':'text'}", false},
        {"enc a string", "{'id':'a','ts':1,'kind':'text','enc':'xy'}", false},
        {"enc without ct", "{'id':'a','ts':1,'kind':'text','enc':{'iv':'x'}}", false},
        {"fileKey number", "{'id':'a','ts':1,'kind':'file','enc':{'iv':'x','ct':'y'},'fileKey':7}", false},
        {"expired string", "{'id':'a','ts':1,'kind':'file','enc':{'iv':'x','ct':'y'},'expired':'true'}",
         false},
        {"revision fraction", "{'id':'a','ts':1,'kind':'text','enc':{'iv':'x','ct':'y'},'revision':2.5}",
         false},
        {"not an object", "[{'id':'a','ts':1,'kind':'text','enc':{'iv':'x','ct':'y'}}]", false},
        {"not JSON", "{'id':'a',", false},
    };
    for (const ReadCase& test : cases)
        EXPECT_EQ(read<WireMessage>(test.json).has_value(), test.reads) << test.name;

    // Index 1 is the row with the null optionals, so that row has to stay second in the table.
    const std::optional<WireMessage> nulls = read<WireMessage>(cases[1].json);
    ASSERT_TRUE(nulls.has_value());
    EXPECT_FALSE(nulls->fileKey || nulls->expiresAt || nulls->expired || nulls->revision);
}

TEST(WireMessage, RefusesTextThatIsNotUtf8) {
    // The byte 0xff occurs nowhere in valid UTF-8. The text is written with escaped quotes and
    // goes straight to the decoder. Keep the quote right after the byte: a hex digit in its place
    // would be taken as part of the escape.
    EXPECT_FALSE(WireJson::decode<WireMessage>(QByteArray("{\"id\":\"a\xff\",\"ts\":1,\"kind\":\"text\","
                                                          "\"enc\":{\"iv\":\"x\",\"ct\":\"y\"}}"))
                     .has_value());
}

TEST(WireRecords, PayloadsRoundTripAndReadStrictly) {
    // The quotes and the line break need escaping in JSON, and the last character takes two UTF-16
    // units, so the round trip covers both.
    const TextPayload text{QStringLiteral("héllo \"quoted\"\n𝄞"), QStringLiteral("device-1"), std::nullopt};
    EXPECT_EQ(WireJson::decode<TextPayload>(WireJson::encode(text)), text);
    TextPayload named = text;
    named.deviceName = QStringLiteral("Anna's phone");
    EXPECT_EQ(WireJson::decode<TextPayload>(WireJson::encode(named)), named);
    EXPECT_EQ(keysOf(text.toJsonObject()), (QStringList{"from", "text"}));

    const FileMetadata file{QStringLiteral("photo.png"), 94'371'840,
                            QStringLiteral("image/png"), QStringLiteral("f27L71ntYBCkL82c"),
                            QStringLiteral("device-2"),  QStringLiteral("Mac")};
    EXPECT_EQ(WireJson::decode<FileMetadata>(WireJson::encode(file)), file);

    // deviceName may be absent or null, while from is required. A number for the name is an error
    // and is not treated as absent.
    const ReadCase cases[] = {
        {"text payload", "{'text':'t','from':'f'}", true},
        {"text null device", "{'text':'t','from':'f','deviceName':null}", true},
        {"text without from", "{'text':'t'}", false},
        {"text device number", "{'text':'t','from':'f','deviceName':1}", false},
    };
    for (const ReadCase& test : cases)
        EXPECT_EQ(read<TextPayload>(test.json).has_value(), test.reads) << test.name;

    // The size follows the same rule as the times: a whole JSON number, neither text nor a
    // fraction.
    const ReadCase fileCases[] = {
        {"file", "{'name':'n','size':3,'mime':'m','fileIv':'i','from':'f'}", true},
        {"size string", "{'name':'n','size':'3','mime':'m','fileIv':'i','from':'f'}", false},
        {"size fraction", "{'name':'n','size':3.5,'mime':'m','fileIv':'i','from':'f'}", false},
        {"fileIv missing", "{'name':'n','size':3,'mime':'m','from':'f'}", false},
        {"mime null", "{'name':'n','size':3,'mime':null,'fileIv':'i','from':'f'}", false},
    };
    for (const ReadCase& test : fileCases)
        EXPECT_EQ(read<FileMetadata>(test.json).has_value(), test.reads) << test.name;
}

TEST(WireRecords, LanEndpointAndAdvertisement) {
    // 65535 is the highest port that reads; the table below tries the next one up.
    const LANPeerEndpoint endpoint{QStringLiteral("mac-1"), QStringLiteral("Studio"),
                                   QStringList{QStringLiteral("192.168.1.20"), QStringLiteral("10.0.0.4")},
                                   65535, LANPeerEndpoint::currentProtocolVersion};
    EXPECT_EQ(WireJson::decode<LANPeerEndpoint>(WireJson::encode(endpoint)), endpoint);
    // Pins the version number as it goes over the wire, so raising the constant fails here and is
    // noticed.
    EXPECT_EQ(endpoint.toJsonObject().value("protocolVersion").toInteger(), 1);

    // The port must lie between 0 and 65535, and 0 itself reads. One address that is not a string
    // fails the whole endpoint, but an empty list of addresses is accepted.
    const ReadCase cases[] = {
        {"port 0", "{'deviceId':'d','deviceName':'n','addresses':[],'port':0,'protocolVersion':1}", true},
        {"port 65536", "{'deviceId':'d','deviceName':'n','addresses':[],'port':65536,'protocolVersion':1}",
         false},
        {"port -1", "{'deviceId':'d','deviceName':'n','addresses':[],'port':-1,'protocolVersion':1}", false},
        {"port fraction", "{'deviceId':'d','deviceName':'n','addresses':[],'port':80.5,'protocolVersion':1}",
         false},
        {"address number",
         "{'deviceId':'d','deviceName':'n','addresses':['a',1],'port':1,'protocolVersion':1}", false},
        {"no version", "{'deviceId':'d','deviceName':'n','addresses':[],'port':1}", false},
    };
    for (const ReadCase& test : cases)
        EXPECT_EQ(read<LANPeerEndpoint>(test.json).has_value(), test.reads) << test.name;

    const LANPeerAdvertisement advertisement{QStringLiteral("phone"), EncryptedPayload{"a", "b"}, 99};
    EXPECT_EQ(WireJson::decode<LANPeerAdvertisement>(WireJson::encode(advertisement)), advertisement);
}

TEST(WireRecords, UploadAndDownloadGrantsTakeOnlyWebURLs) {
    // The URL has to come back character for character. Decoding its escapes would turn %2F into a
    // slash and %3D into an equals sign, which gives a different query.
    const char* signedURL = "https://files.relay.invalid/up/abc?X-Sig=a%2Fb%3D&exp=1#frag";
    const std::optional<FileURLResponse> download = WireJson::decode<FileURLResponse>(
        json("{'type':'file-url-ok','reqId':'r1','url':'") + signedURL + json("','roomId':'x'}"));
    ASSERT_TRUE(download.has_value());
    EXPECT_EQ(download->reqId, "r1");
    EXPECT_EQ(WireJson::urlText(download->url), QString::fromLatin1(signedURL));
    EXPECT_EQ(download->toJsonObject().value("url").toString(), QString::fromLatin1(signedURL));

    // These lack a scheme or a host, contain a space, or use a scheme other than http and https.
    const char* urls[] = {"not a url",
                          "/relative/path",
                          "files.relay.invalid/x",
                          "file:///etc/passwd",
                          "ftp://files.relay.invalid/x",
                          "javascript:alert(1)",
                          "https://",
                          "http://exa mple.com/",
                          ""};
    // Both records have to apply the same rule, so each URL is tried as a download and as an
    // upload.
    for (const char* url : urls) {
        EXPECT_FALSE(WireJson::decode<FileURLResponse>(json("{'type':'file-url-ok','reqId':'r','url':'") +
                                                       url + json("'}"))
                         .has_value())
            << url;
        EXPECT_FALSE(WireJson::decode<UploadDescriptor>(json("{'method':'PUT','url':'") + url + json("'}"))
                         .has_value())
            << url;
    }
    // Plain http to a local address is accepted. The type is x here, so the record reads without
    // comparing its type; telling frames apart is not done at this step.
    EXPECT_TRUE(
        read<FileURLResponse>("{'type':'x','reqId':'r','url':'http://127.0.0.1:8080/f'}").has_value());

    const std::optional<UploadDescriptor> bare =
        read<UploadDescriptor>("{'method':'PUT','url':'https://a.invalid/'}");
    ASSERT_TRUE(bare.has_value());
    // Missing headers stay apart from an empty set: they read as none, and the key is left out
    // when writing.
    EXPECT_FALSE(bare->headers.has_value());
    EXPECT_FALSE(bare->toJsonObject().contains("headers"));
    // Header values must be strings, and the headers must be an object; either mistake fails the
    // whole descriptor.
    EXPECT_FALSE(read<UploadDescriptor>("{'method':'PUT','url':'https://a.invalid/','headers':{'a':1}}"));
    EXPECT_FALSE(read<UploadDescriptor>("{'method':'PUT','url':'https://a.invalid/','headers':['a']}"));

    const std::optional<FileInitResponse> grant =
        read<FileInitResponse>("{'type':'file-init-ok','reqId':'r2','key':'k','maxBytes':104857600,"
                               "'upload':{'method':'PUT','url':'https://a.invalid/u','headers':"
                               "{'Content-Type':'application/octet-stream','x-amz-acl':'private'}}}");
    ASSERT_TRUE(grant.has_value());
    EXPECT_EQ(grant->maxBytes, 104'857'600);
    ASSERT_TRUE(grant->upload.headers.has_value());
    EXPECT_EQ(grant->upload.headers->value("x-amz-acl"), "private");
    // The grant goes through the writer and the reader once more and is compared field by field,
    // headers included.
    const std::optional<FileInitResponse> again =
        WireJson::decode<FileInitResponse>(WireJson::encode(*grant));
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->type, "file-init-ok");
    EXPECT_EQ(again->key, "k");
    EXPECT_EQ(again->upload.url, grant->upload.url);
    EXPECT_EQ(again->upload.headers, grant->upload.headers);
    // A URL refused inside the upload makes the enclosing grant fail too. The text after it has a
    // valid URL but lacks maxBytes, which is required.
    EXPECT_FALSE(read<FileInitResponse>("{'type':'file-init-ok','reqId':'r','key':'k','maxBytes':1,"
                                        "'upload':{'method':'PUT','url':'file:///tmp/x'}}"));
    EXPECT_FALSE(read<FileInitResponse>("{'type':'file-init-ok','reqId':'r','key':'k',"
                                        "'upload':{'method':'PUT','url':'https://a.invalid/'}}"));
}

TEST(RelayFrames, HistoryDeliversTheMessagesThatRead) {
    // Of the four entries, the second has a text as its time and the third is a number. Both are
    // left out, the order of the others is kept, and skippedMessageCount becomes 2. The cursor is
    // 2^53 + 1 again, so it must not pass through a double.
    const std::optional<HistoryFrame> frame =
        read<HistoryFrame>("{'type':'history','reset':true,'complete':true,'cursor':9007199254740993,"
                           "'deletedIds':['gone'],'messages':["
                           "{'id':'one','ts':1,'kind':'text','enc':{'iv':'a','ct':'b'}},"
                           "{'id':'bad','ts':'soon','kind':'text','enc':{'iv':'a','ct':'b'}},"
                           "7,"
                           "{'id':'two','ts':2,'kind':'file','enc':{'iv':'a','ct':'b'},'fileKey':'k'}]}");
    ASSERT_TRUE(frame.has_value());
    ASSERT_EQ(frame->messages.size(), 2);
    EXPECT_EQ(frame->messages[0].id, "one");
    EXPECT_EQ(frame->messages[1].id, "two");
    EXPECT_EQ(frame->skippedMessageCount, 2);
    EXPECT_TRUE(frame->reset);
    EXPECT_EQ(frame->complete, true);
    EXPECT_EQ(frame->cursor, 9'007'199'254'740'993);
    EXPECT_EQ(frame->deletedIds, QStringList{"gone"});

    const std::optional<HistoryFrame> bare =
        read<HistoryFrame>("{'type':'history','reset':false,'messages':[]}");
    ASSERT_TRUE(bare.has_value());
    // Absent optionals stay empty, so a receiver can tell a missing complete from one that is
    // false.
    EXPECT_FALSE(bare->complete || bare->deletedIds || bare->cursor);
    EXPECT_EQ(bare->skippedMessageCount, 0);

    // Leniency ends at the containers: a single bad message is skipped, but messages or deletedIds
    // given as an object fail the frame. reset and messages are required; the other three may be
    // null.
    const ReadCase cases[] = {
        {"no reset", "{'type':'history','messages':[]}", false},
        {"reset string", "{'type':'history','reset':'true','messages':[]}", false},
        {"no messages", "{'type':'history','reset':true}", false},
        {"messages object", "{'type':'history','reset':true,'messages':{}}", false},
        {"deleted ids object", "{'type':'history','reset':true,'messages':[],'deletedIds':{}}", false},
        {"nulls",
         "{'type':'history','reset':true,'messages':[],'complete':null,'deletedIds':null,'cursor':null}",
         true},
    };
    for (const ReadCase& test : cases)
        EXPECT_EQ(read<HistoryFrame>(test.json).has_value(), test.reads) << test.name;
}

// The relay resends a history at every join: one bad id or cursor must not fail it for good.
TEST(RelayFrames, HistorySkipsBadDeletedIdsAndAnUnreadableCursor) {
    // Of the six ids only a and c are strings, so four are counted as skipped. The cursor is a
    // text and is dropped with skippedCursor set, while the rest of the frame still arrives.
    const std::optional<HistoryFrame> frame =
        read<HistoryFrame>("{'type':'history','reset':false,'complete':true,'messages':[],"
                           "'deletedIds':['a',1,null,{'id':'b'},'c',['d']],'cursor':'17'}");
    ASSERT_TRUE(frame.has_value());
    EXPECT_EQ(frame->deletedIds, (QStringList{"a", "c"}));
    EXPECT_EQ(frame->skippedDeletedIdCount, 4);
    EXPECT_EQ(frame->complete, true);
    EXPECT_FALSE(frame->cursor.has_value());
    EXPECT_TRUE(frame->skippedCursor);

    // A fraction, a text, a boolean, an object and a number far beyond 64 bits: each gives no
    // cursor and sets the flag, which tells this case from a cursor that was absent.
    for (const char* cursor : {"1.5", "'5'", "true", "{}", "1e300"}) {
        const QByteArray text =
            QByteArray("{'type':'history','reset':true,'messages':[],'cursor':") + cursor + "}";
        const std::optional<HistoryFrame> badCursor = read<HistoryFrame>(text.constData());
        ASSERT_TRUE(badCursor.has_value()) << cursor;
        EXPECT_FALSE(badCursor->cursor.has_value()) << cursor;
        EXPECT_TRUE(badCursor->skippedCursor) << cursor;
        EXPECT_TRUE(badCursor->reset) << cursor;
    }
    // The counterpart: a readable cursor and an empty id list must leave the flag unset and the
    // count at zero.
    const std::optional<HistoryFrame> good =
        read<HistoryFrame>("{'type':'history','reset':true,'messages':[],'deletedIds':[],'cursor':5}");
    ASSERT_TRUE(good.has_value());
    EXPECT_EQ(good->cursor, 5);
    EXPECT_FALSE(good->skippedCursor);
    EXPECT_EQ(good->skippedDeletedIdCount, 0);
}

TEST(RelayFrames, SmallFramesReadStrictly) {
    const std::optional<AcknowledgementFrame> ack =
        read<AcknowledgementFrame>("{'type':'ack','id':'m','revision':12}");
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->id, "m");
    EXPECT_EQ(ack->revision, 12);
    // One record serves ack, delete and delete-ack. The revision may be absent or null, and both
    // read as none.
    for (const char* text :
         {"{'type':'delete','id':'m'}", "{'type':'delete-ack','id':'m','revision':null}"}) {
        const std::optional<AcknowledgementFrame> frame = read<AcknowledgementFrame>(text);
        ASSERT_TRUE(frame.has_value()) << text;
        EXPECT_FALSE(frame->revision.has_value()) << text;
    }

    const std::optional<PeerModesFrame> modes =
        read<PeerModesFrame>("{'type':'peer-modes','cloudPeers':2,'lanPeers':1,'hosts':3,'roomId':'r'}");
    ASSERT_TRUE(modes.has_value());
    // The three counts differ, so two of them swapped in the reader or in summary() would be
    // noticed.
    EXPECT_EQ(modes->summary(), (PeerModesSummary{2, 1, 3}));

    const std::optional<MessageFrame> message = read<MessageFrame>(
        "{'type':'msg','message':{'id':'m','ts':3,'kind':'text','enc':{'iv':'a','ct':'b'}}}");
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->message.ts, 3);

    // FrameType looks at the type alone, so it reads even when the rest of the frame is wrong,
    // here peers given as a string.
    EXPECT_EQ(read<FrameType>("{'type':'lan-peers','peers':'whatever'}")->type, "lan-peers");
    EXPECT_EQ(read<ErrorFrame>("{'type':'error','message':'Room is full'}")->message, "Room is full");
    EXPECT_EQ(read<PresenceFrame>("{'type':'presence','count':4}")->count, 4);
    const std::optional<LANPeersFrame> peers = read<LANPeersFrame>(
        "{'type':'lan-peers','peers':[{'deviceId':'p','enc':{'iv':'a','ct':'b'},'updatedAt':5}]}");
    ASSERT_TRUE(peers.has_value());
    EXPECT_EQ(peers->peers.value(0).updatedAt, 5);

    // The rows hold the finished result and not the text, because each may decode a different
    // record type and one loop could not name them all. In contrast to the history, one bad peer
    // fails the whole list of peers, and a bad inner message fails its frame.
    const struct {
        const char* name;
        bool reads;
    } failing[] = {
        {"type missing", read<FrameType>("{'id':'m'}").has_value()},
        {"type number", read<FrameType>("{'type':3}").has_value()},
        {"ack without id", read<AcknowledgementFrame>("{'type':'ack','revision':1}").has_value()},
        {"ack revision string",
         read<AcknowledgementFrame>("{'type':'ack','id':'m','revision':'1'}").has_value()},
        {"modes without hosts",
         read<PeerModesFrame>("{'type':'peer-modes','cloudPeers':1,'lanPeers':0}").has_value()},
        {"msg with bad message",
         read<MessageFrame>("{'type':'msg','message':{'id':'m','kind':'text'}}").has_value()},
        {"error without message", read<ErrorFrame>("{'type':'error'}").has_value()},
        {"presence string", read<PresenceFrame>("{'type':'presence','count':'4'}").has_value()},
        {"one bad peer",
         read<LANPeersFrame>("{'type':'lan-peers','peers':[{'deviceId':'p','enc':{'iv':'a','ct':'b'},"
                             "'updatedAt':5},{'deviceId':'q'}]}")
             .has_value()},
    };
    for (const auto& test : failing)
        EXPECT_EQ(test.reads, false) << test.name;
}

TEST(RoomConnectionError, Texts) {
    // The sizes are formatted by the default locale, so it is set to US English for these checks
    // and restored afterwards. Use EXPECT in between: a failing ASSERT would return early and
    // leave the changed locale to later tests.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The units are decimal: 614400 bytes are 614.4 thousand, shown as 614 KB, and 1073741824
    // bytes are 1.07 GB and not 1.
    EXPECT_EQ(RoomConnectionError::fileTooLarge(614'400).localizedDescription(),
              "This file is larger than the room limit of 614 KB.");
    EXPECT_EQ(RoomConnectionError::fileTooLarge(1'073'741'824).localizedDescription(),
              "This file is larger than the room limit of 1.07 GB.");
    // what() has to carry the same text, for code that sees only a std::exception.
    EXPECT_STREQ(RoomConnectionError::fileTooLarge(614'400).what(),
                 "This file is larger than the room limit of 614 KB.");
    QLocale::setDefault(previous);

    // The server's own message is passed on unchanged, and an empty one stays empty without a
    // substitute text.
    EXPECT_EQ(RoomConnectionError::server(QString()).localizedDescription(), QString());
    EXPECT_EQ(RoomConnectionError::server("Room limit reached").localizedDescription(), "Room limit reached");
    EXPECT_EQ(RoomConnectionError::disconnected().localizedDescription(), "The room is not connected.");
    EXPECT_EQ(RoomConnectionError::timedOut().localizedDescription(),
              "The request timed out. Please try again.");
    EXPECT_EQ(RoomConnectionError::invalidResponse().localizedDescription(),
              "The server returned an invalid response.");
    // The limit is kept as a number as well, so callers need not read it out of the text.
    EXPECT_EQ(RoomConnectionError::fileTooLarge(5).kind(), RoomConnectionError::Kind::fileTooLarge);
    EXPECT_EQ(RoomConnectionError::fileTooLarge(5).limitInBytes(), 5);
}

TEST(WireRecords, EqualityCoversEveryField) {
    WireMessage revised = fullMessage();
    // fullMessage() sets 42, so the two messages differ in this one field.
    revised.revision = 43;
    EXPECT_NE(revised, fullMessage());

    const RoomMessage message{QStringLiteral("m"), Timestamp::fromSecondsSince1970(1.5), true,
                              MessageContent::text(QStringLiteral("hi"))};
    RoomMessage loading = message;
    // Only the loading flag changes; a comparison that ignored it would treat a message as
    // unchanged when its loading starts or ends.
    loading.isLoadingFile = true;
    EXPECT_NE(loading, message);

    const FileMetadata file{QStringLiteral("hi"), 2, QStringLiteral("text/plain"), "iv", "f", std::nullopt};
    // The text and the file name are both hi, so the two contents can only differ by their kind.
    EXPECT_NE(MessageContent::text(QStringLiteral("hi")), MessageContent::file(file));
    EXPECT_EQ(MessageContent::file(file), MessageContent::file(file));
    // The accessors return null for the kind that is not held, so callers have to test the pointer
    // before using it.
    ASSERT_NE(MessageContent::file(file).fileValue(), nullptr);
    EXPECT_EQ(MessageContent::file(file).textValue(), nullptr);
}
