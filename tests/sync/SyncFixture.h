/*
 * Provides the fixtures that run a sync coordinator against an in-process test relay and record
 * what it reports. Every callback turns its arguments into one line of text in a shared list, so a
 * test compares strings and their order instead of keeping a mock per callback. makeCoordinator
 * reads the flags, timings and settings, so these have to be set before it, and start comes after
 * it. The outbound fixture adds an in-memory store that answers the coordinator's questions about
 * pending work, and a second room connection that plays the phone. Both fixtures take their
 * connections down in their destructors, while the data the callbacks write to still exists.
 */
#pragma once

#include "lan/MacLocalServer.h"
#include "platform/UuidText.h"
#include "relay/RoomConnection.h"
#include "relay/RoomCrypto.h"
#include "relay/RoomSession.h"
#include "relay/WireJson.h"
#include "support/TestRelay.h"
#include "support/TestSupport.h"
#include "sync/ClipboardSyncCoordinator.h"

#include <QCoreApplication>
#include <QSet>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

namespace SyncFixture {

inline const QString codeA = QStringLiteral("PO1-ABCDE-FGHJK-MNPQR-STVWX-YZ012");
inline const QString codeB = QStringLiteral("PO1-23456-789AB-CDEFG-HJKMN-PQRST");
inline const QString thisDevice = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
inline const QString phoneDevice = QStringLiteral("PHONE-7A2B9C");

// Derived once per process: two runs of PBKDF2 are slow under the sanitizers.
inline const RoomSession& sessionFor(const QString& code) {
    // Both sessions are derived at the first call, whichever code it asks for. The references
    // returned stay valid until the process ends.
    static const RoomSession a = RoomCrypto::deriveSession(codeA);
    static const RoomSession b = RoomCrypto::deriveSession(codeB);
    // Any code other than codeA gets room B's session, so a third code would need a branch of its
    // own.
    return code == codeA ? a : b;
}

// Passing codeB seals the text under the other room's key, which gives a payload that room A's key
// does not open.
inline EncryptedPayload sealText(const QString& text, const QString& from, std::optional<QString> deviceName,
                                 const QString& code = codeA) {
    return RoomCrypto::sealPayload(WireJson::encode(TextPayload{text, from, std::move(deviceName)}),
                                   sessionFor(code).key);
}

inline WireMessage textMessage(const QString& id, const QString& text, const QString& from = phoneDevice,
                               std::optional<QString> deviceName = QStringLiteral("Pixel"),
                               const QString& kind = QStringLiteral("text")) {
    // The time is fixed, so a test can predict the event line made from it. The text is sealed for
    // room A, as no code is passed on.
    return WireMessage{id, 1'717'171'717'171, kind, sealText(text, from, std::move(deviceName))};
}

// Uses the same text form as the event lines, so an id made here can be looked up in them as it
// is.
inline QString newID() {
    return uuidText(QUuid::createUuid());
}

inline QString statusName(const ClipboardSyncCoordinator::Status& status) {
    using Case = ClipboardSyncCoordinator::Status::Case;
    // There is no default branch, which lets the compiler warn when a status is added. The empty
    // string below is reached only by a value outside the enum.
    switch (status.kind) {
    case Case::notConfigured:
        return QStringLiteral("notConfigured");
    case Case::connecting:
        return QStringLiteral("connecting");
    case Case::connected:
        return QStringLiteral("connected");
    case Case::disconnected:
        return QStringLiteral("disconnected");
    case Case::lanConnected:
        // The count is part of the name, so two phones give "lanConnected(2)" and a change from
        // one to two shows up as a new line.
        return QStringLiteral("lanConnected(%1)").arg(status.lanClientCount);
    }
    return {};
}

// Log lines of one category, collected while an instance lives.
class LogCapture final {
public:
    // Starts with an empty list. The lines are kept after the instance is gone, until the next one
    // clears them.
    LogCapture() {
        lines().clear();
        // Qt takes a plain function pointer here, so the lambda cannot capture the instance. That
        // is why the lines live in a static list.
        m_previous = qInstallMessageHandler(
            [](QtMsgType type, const QMessageLogContext& context, const QString& text) {
                // The category may be null, hence the fallback to an empty string. Only critical
                // messages get the "error: " prefix, and messages of other categories are dropped
                // rather than passed to the previous handler.
                if (QByteArrayView(context.category ? context.category : "").endsWith("CloudSync"))
                    lines().append((type == QtCriticalMsg ? QStringLiteral("error: ") : QString()) + text);
            });
    }
    // Puts the earlier handler back, so nested captures have to end in the reverse order of their
    // creation.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static QStringList& lines() {
        static QStringList collected;
        return collected;
    }

private:
    QtMessageHandler m_previous = nullptr;
};

// A coordinator on a test relay with short waits, every report written into events as one line.
class CoordinatorTest : public ::testing::Test {
public:
    ~CoordinatorTest() override {
        // Has to happen here and not in the member destructors: events, clips and markers are
        // declared after the coordinator and would be destroyed before it, while its callbacks
        // still write to them.
        coordinator.reset();
        // Waits failed by the teardown resume in a later turn; let them finish.
        QCoreApplication::sendPostedEvents();
        // Jobs on the pool can post their results back to this thread, so posted events are
        // delivered again once the pool is idle, and a second time for work that the first
        // delivery set off.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents();
    }

    // Called by makeCoordinator and not by a constructor, so an override in a derived fixture
    // takes effect.
    virtual ClipboardSyncCoordinatorSettings settings() {
        ClipboardSyncCoordinatorSettings shortWaits;
        shortWaits.relayURL = relay.baseURL();
        shortWaits.handshakeTimeout = std::chrono::seconds(5);
        shortWaits.reconnectUnit = std::chrono::milliseconds(40);
        // A constant zero takes chance out of the waits, so they are the same in every run.
        shortWaits.random = [] { return quint32(0); };
        shortWaits.connectionTimings = timings;
        shortWaits.fileTransferTimeout = std::chrono::seconds(10);
        return shortWaits;
    }

    void makeCoordinator() {
        // The new coordinator is built before the old one is destroyed. A test that must not have
        // two at once resets the pointer first.
        coordinator = std::make_unique<ClipboardSyncCoordinator>(thisDevice, localServices, settings());
        if (!localServices) {
            // The relay's side alone: the LAN server neither listens nor is heard.
            coordinator->localServer().onClientCountChange = nullptr;
            coordinator->localServer().onListeningChange = nullptr;
        }
        ClipboardSyncCoordinator& c = *coordinator;
        c.onStatusChange = [this](ClipboardSyncCoordinator::Status status) {
            events.append(QStringLiteral("status(%1)").arg(statusName(status)));
        };
        c.onLocalServerInfoChange = [this](ClipboardSyncCoordinator::LocalServerInfo info) {
            events.append(QStringLiteral("info(peers=%1)").arg(info.remoteCloudPeerCount));
        };
        c.onRemoteClip = [this](ClipboardClip clip) {
            clips.append(clip);
            // Shows the text if there is one, else the file name, else nothing, so a clip without
            // text named a.txt gives "clip(a.txt)".
            events.append(
                QStringLiteral("clip(%1)").arg(clip.text.value_or(clip.fileName.value_or(QString()))));
        };
        c.onRemoteDelete = [this](QUuid id) {
            events.append(QStringLiteral("remoteDelete(%1)").arg(uuidText(id)));
        };
        c.onHistorySnapshot = [this](QSet<QUuid> ids) {
            QStringList texts;
            for (const QUuid& id : ids)
                texts.append(uuidText(id));
            // A set has no fixed order, so the ids are sorted to make the line the same each time.
            texts.sort();
            events.append(QStringLiteral("snapshot(%1)").arg(texts.join(u',')));
        };
        c.onCursorChange = [this](qint64 cursor) { events.append(QStringLiteral("cursor(%1)").arg(cursor)); };
        c.onCursorReset = [this] { events.append(QStringLiteral("cursorReset")); };
        c.onIncomingTransferText = [this](QString id, Timestamp sent, TextPayload payload, bool viaLAN) {
            events.append(QStringLiteral("transferText(%1;%2;%3;%4)")
                              .arg(id, payload.text)
                              .arg(sent.millisecondsSince1970())
                              .arg(viaLAN));
        };
        // A missing key is written as "-", a missing expiry as -1 and flags as 1 or 0. The last
        // field is 1 when the session belongs to room A, so a file with neither key nor expiry
        // could end in ";-;-1;0;1;0;1)".
        c.onIncomingTransferFile = [this](QString id, Timestamp, FileMetadata metadata,
                                          std::optional<QString> key, std::optional<Timestamp> expiry,
                                          bool expired, bool viaLAN, std::optional<QUrl> staged,
                                          RoomSession session) {
            events.append(QStringLiteral("transferFile(%1;%2;%3;%4;%5;%6;%7;%8)")
                              .arg(id, metadata.name, key.value_or(QStringLiteral("-")))
                              .arg(expiry ? expiry->millisecondsSince1970() : -1)
                              .arg(expired)
                              .arg(viaLAN)
                              .arg(staged.has_value())
                              .arg(session.roomID == sessionFor(codeA).roomID));
        };
        c.onIncomingTransferDelete = [this](QString id) {
            // Markers are kept out of events, so waiting for one does not disturb a comparison of
            // the whole list.
            if (id.startsWith(QStringLiteral("MARKER")))
                markers.append(id);
            else
                events.append(QStringLiteral("transferDelete(%1)").arg(id));
        };
        c.onActionableError = [this](QString text) {
            events.append(QStringLiteral("actionable(%1)").arg(text));
        };
    }

    // Starts sync with a code and waits until the room is joined.
    void startAndJoin(const QString& code = codeA, std::optional<qint64> cursor = std::nullopt) {
        // A test that needs special settings or callbacks can build the coordinator beforehand,
        // and it is kept.
        if (!coordinator)
            makeCoordinator();
        coordinator->start(code, cursor);
        ASSERT_TRUE(TestSupport::waitUntil([this] { return coordinator->isSignalingConnected(); }));
    }

    const QString& roomA() const { return sessionFor(codeA).roomID; }

    // Frames of one socket arrive in order: once the coordinator has seen this one, it has seen
    // everything sent before it.
    void sendMarkerAndWait() {
        // The growing number makes each marker new, so one that arrived earlier cannot satisfy a
        // later wait.
        const QString marker = QStringLiteral("MARKER-%1").arg(++m_markerCount);
        relay.broadcastFrame(
            QJsonObject{{QStringLiteral("type"), QStringLiteral("delete")}, {QStringLiteral("id"), marker}});
        ASSERT_TRUE(TestSupport::waitUntil([&] { return markers.contains(marker); }));
    }

    // The relay nests the message under its own key, whereas a client sends the fields at the top
    // level of the frame.
    void sendMessageFrame(const WireMessage& message) {
        relay.broadcastFrame(QJsonObject{{QStringLiteral("type"), QStringLiteral("msg")},
                                         {QStringLiteral("message"), message.toJsonObject()}});
    }

    // Keeps the order of arrival. Including the bracket in the prefix matters: "cursor(" leaves
    // out "cursorReset", while "cursor" would match both.
    QStringList eventsMatching(const QString& prefix) const {
        QStringList matching;
        for (const QString& event : events) {
            if (event.startsWith(prefix))
                matching.append(event);
        }
        return matching;
    }

    // Whether the coordinator starts its LAN server and address discovery, and hears them.
    bool localServices = false;
    TestRelay relay;
    // Copied into the settings by makeCoordinator, so a later change does not reach a coordinator
    // that already exists.
    RoomConnectionTimings timings;
    std::unique_ptr<ClipboardSyncCoordinator> coordinator;
    QStringList events;
    QList<ClipboardClip> clips;
    QStringList markers;

private:
    int m_markerCount = 0;
};

// The owner's side of the outbound queue in memory, and a phone in the room as a cloud peer.
class OutboundTest : public CoordinatorTest {
public:
    ~OutboundTest() override {
        // The phone's handler uses this object, so it goes first, and what it posted is delivered
        // while the members are still there.
        phone.reset();
        QCoreApplication::sendPostedEvents();
    }

    void makeOutboundCoordinator() {
        makeCoordinator();
        ClipboardSyncCoordinator& c = *coordinator;
        c.pendingClips = [this] {
            ++pendingReads;
            QList<QUuid> pending;
            // Walks the list and not the map, which is sorted by id, so clips are offered in the
            // order they were added.
            for (const QUuid& id : order) {
                if (store.value(id).syncState == ClipboardSyncState::pending)
                    pending.append(id);
            }
            return pending;
        };
        c.clipByIDProvider = [this](QUuid id) {
            return store.contains(id) ? std::optional(store.value(id)) : std::nullopt;
        };
        c.pendingDeletions = [this] { return tombstones; };
        c.onClipSynced = [this](QUuid id) {
            // Leaving the pending state is what takes the clip out of the next pendingClips
            // answer. A rejected clip leaves the same way, as localOnly, and is not offered again.
            store[id].syncState = ClipboardSyncState::synced;
            events.append(QStringLiteral("synced(%1)").arg(label(id)));
        };
        c.onClipRejected = [this](QUuid id, QString text) {
            store[id].syncState = ClipboardSyncState::localOnly;
            events.append(QStringLiteral("rejected(%1;%2)").arg(label(id), text));
        };
        c.onDeletionSynced = [this](QUuid id) {
            // The tombstone stays in the list until the deletion is confirmed, so an unconfirmed
            // one is offered again.
            tombstones.removeAll(id);
            events.append(QStringLiteral("deletionSynced(%1)").arg(uuidText(id)));
        };
    }

    // A pending clip of the owner's, newest last.
    QUuid addText(const QString& text, ClipboardClipKind kind = ClipboardClipKind::text) {
        ClipboardClip clip;
        clip.id = QUuid::createUuid();
        clip.kind = kind;
        clip.text = text;
        clip.syncState = ClipboardSyncState::pending;
        // Event lines name the clip by its first 20 characters, which keeps large texts readable
        // there.
        return add(clip, text.left(20));
    }

    QUuid addFile(ClipboardClipKind kind, QByteArray data, std::optional<QString> name = std::nullopt,
                  std::optional<QString> mime = std::nullopt) {
        ClipboardClip clip;
        clip.id = QUuid::createUuid();
        clip.kind = kind;
        clip.data = std::move(data);
        clip.fileName = name;
        clip.mimeType = mime;
        clip.syncState = ClipboardSyncState::pending;
        // Files without a name share the label "file", so tests that tell them apart have to name
        // them.
        return add(clip, name.value_or(QStringLiteral("file")));
    }

    // The clip has to enter both the map and the list, as one without the other is never offered.
    // The coordinator is not told, and sees the clip only when it next asks for pending ones.
    QUuid add(const ClipboardClip& clip, const QString& name) {
        store.insert(clip.id, clip);
        order.append(clip.id);
        labels.insert(clip.id, name);
        return clip.id;
    }

    QString label(const QUuid& id) const { return labels.value(id, uuidText(id)); }

    // Joins the room as a cloud peer; the relay then reports one cloud peer to the coordinator. With
    // rejoins, the phone comes back whenever the relay drops it.
    void joinPhone(bool rejoins = false) {
        phone = std::make_unique<RoomConnection>();
        // Comparing with the count so far lets the method be called again in one test, since
        // phoneJoins is never reset.
        const int joinsBefore = phoneJoins;
        phone->onConnectionChange = [this, rejoins](bool joined) {
            if (joined) {
                ++phoneJoins;
                return;
            }
            // The timer reconnects in a later turn and not from inside the connection's own
            // callback. With the phone as its context, it does not fire once the phone has been
            // destroyed.
            if (rejoins)
                QTimer::singleShot(10, phone.get(), [this] { connectPhone(); });
        };
        connectPhone();
        // Joined once: the relay may well drop it again at once.
        ASSERT_TRUE(TestSupport::waitUntil([this, joinsBefore] { return phoneJoins > joinsBefore; }));
    }

    void connectPhone() {
        phone->connect(roomA(), std::nullopt, phoneDevice, QStringLiteral("phone"), QStringLiteral("cloud"),
                       true, relay.roomURL(roomA()));
    }

    void startWithPhone() {
        if (!coordinator)
            makeOutboundCoordinator();
        // The coordinator joins first, so the phone's arrival is what changes its peer count from
        // 0 to 1 and produces the line waited for below.
        startAndJoin();
        joinPhone();
        // Seen once: a failing flush may drop the link, and the count with it, at once.
        ASSERT_TRUE(
            TestSupport::waitUntil([this] { return events.contains(QStringLiteral("info(peers=1)")); }));
    }

    bool waitForFlushToEnd() {
        // True at once when no flush is running, so a caller that expects one has to know it has
        // started before waiting.
        return TestSupport::waitUntil([this] { return !coordinator->isFlushRunning(); });
    }

    // The messages the relay holds, by id.
    QStringList heldIDs() const {
        QStringList ids;
        for (const QJsonValue& entry : relay.history(roomA()))
            ids.append(entry.toObject().value("id").toString());
        return ids;
    }

    QMap<QUuid, ClipboardClip> store;
    QList<QUuid> order;
    QList<QUuid> tombstones;
    QMap<QUuid, QString> labels;
    // Counts how often the coordinator asked for pending clips, which shows whether it looked for
    // work even when nothing was sent.
    int pendingReads = 0;
    int phoneJoins = 0;
    std::unique_ptr<RoomConnection> phone;
};

} // namespace SyncFixture
