#include "platform/Crypto.h"
#include "support/QtPrinting.h"
#include "sync/SyncFixture.h"

#include <QTimer>

using namespace SyncFixture;
using TestSupport::waitUntil;

namespace {

class SoakTest : public OutboundTest {
public:
    ClipboardSyncCoordinatorSettings settings() override {
        ClipboardSyncCoordinatorSettings fast = OutboundTest::settings();
        fast.reconnectUnit = std::chrono::milliseconds(5);
        return fast;
    }
};

// The relay drops every link at 100 points of the flush while another peer keeps writing: nothing
// is lost, nothing is held twice, nothing comes up twice, and the cursor ends where the room does.
TEST_F(SoakTest, ClipsAndPeerMessagesSurviveAHundredDroppedLinks) {
    makeOutboundCoordinator();
    for (int index = 0; index < 300; ++index) {
        if (index % 10 == 9)
            addFile(ClipboardClipKind::image, Crypto::randomBytes(1500),
                    QStringLiteral("image %1.png").arg(index), QStringLiteral("image/png"));
        else
            addText(QStringLiteral("soak text %1").arg(index));
    }

    int frames = 0;
    int drops = 0;
    QObject::connect(&relay, &TestRelay::frameReceived, &relay, [&](const QString& type, const QJsonObject&) {
        static const QStringList counted{"msg", "delete", "file-init", "join"};
        if (!counted.contains(type) || ++frames % 4 != 0 || drops >= 100)
            return;
        ++drops;
        relay.abortConnections();
    });

    startAndJoin();
    joinPhone(true);
    QStringList peerIDs;
    QTimer writer;
    QObject::connect(&writer, &QTimer::timeout, &writer, [&] {
        if (peerIDs.size() == 100)
            return;
        peerIDs.append(newID());
        relay.deliverMessage(roomA(),
                             textMessage(peerIDs.last(), QStringLiteral("peer %1").arg(peerIDs.size())));
    });
    writer.start(20);

    const auto allSynced = [&] {
        for (const ClipboardClip& clip : store) {
            if (clip.syncState != ClipboardSyncState::synced)
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(
        [&] {
            return allSynced() && peerIDs.size() == 100 && clips.size() >= 100 &&
                   coordinator->historyCursor() == relay.latestRevision(roomA());
        },
        std::chrono::seconds(100)))
        << "drops " << drops << ", clips " << clips.size() << ", peer messages " << peerIDs.size();
    writer.stop();

    EXPECT_EQ(drops, 100);
    QStringList held = heldIDs();
    for (const QUuid& id : order)
        EXPECT_EQ(held.count(uuidText(id)), 1) << label(id).toStdString();
    QStringList handedUp;
    for (const ClipboardClip& clip : clips)
        handedUp.append(uuidText(clip.id));
    handedUp.sort();
    peerIDs.sort();
    EXPECT_EQ(handedUp, peerIDs);
    EXPECT_EQ(coordinator->historyCursor(), relay.latestRevision(roomA()));
    EXPECT_TRUE(eventsMatching(QStringLiteral("rejected")).isEmpty());
}

} // namespace
