/*
 * Checks how the sync switch, the connection status and the local server info together decide a
 * dot colour, a status text and a badge. One table feeds its rows to three TransferView functions
 * without making a view, and several rows pair inputs that compete, so the expected values also
 * pin which one wins.
 */
#include "windows/TransferView.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

// The header's rules over the values the model publishes; the first row that matches wins.

using Status = TransferView::Status;
using Info = TransferView::LocalServerInfo;

namespace {
const Info noPeers{.port = std::nullopt, .addresses = {}, .lanClientCount = 0, .remoteCloudPeerCount = 0};
const Info endpointOnly{.port = 52044, .addresses = {"192.168.1.20", "10.0.0.2"}};
// Has LAN and cloud peers at once: its badge is LAN Direct in both rows, so one LAN client
// outweighs three cloud peers.
const Info lanClient{
    .port = 52044, .addresses = {"192.168.1.20"}, .lanClientCount = 1, .remoteCloudPeerCount = 3};
// An address without a port makes no endpoint, so the text falls back to "LAN Direct connected".
const Info lanClientNoEndpoint{.port = std::nullopt, .addresses = {"192.168.1.20"}, .lanClientCount = 2};
const Info cloudPeer{.port = std::nullopt, .addresses = {}, .lanClientCount = 0, .remoteCloudPeerCount = 1};
} // namespace

TEST(TransferView, DotStatusAndBadgeFollowTheirRules) {
    const struct {
        // Takes no part in the badge: the first row has sync off and a secondary dot, yet keeps
        // the LAN Direct badge.
        bool syncOn;
        Status status;
        Info info;
        const char* dot;
        QString text;
        const char* badge;
        const char* badgeSymbol;
    } cases[] = {
        {false, Status::connected(), lanClient, "secondary",
         "Pair with your iPhone to transfer over LAN or Cloud", "LAN Direct", "bolt.horizontal.fill"},
        {true, Status::disconnected(), lanClient, "green", "LAN Direct · 192.168.1.20:52044", "LAN Direct",
         "bolt.horizontal.fill"},
        {true, Status::connecting(), lanClientNoEndpoint, "green", "LAN Direct connected", "LAN Direct",
         "bolt.horizontal.fill"},
        {true, Status::connecting(), cloudPeer, "blue", "Cloud Relay · iPhone online remotely", "Cloud Relay",
         "icloud.fill"},
        {true, Status::connecting(), endpointOnly, "orange", "LAN Ready · 192.168.1.20:52044", "LAN Ready",
         "wifi"},
        {true, Status::connected(), noPeers, "green", Status::connected().text(), "LAN Ready", "wifi"},
        {true, Status::lanConnected(2), noPeers, "green", Status::lanConnected(2).text(), "LAN Ready",
         "wifi"},
        {true, Status::disconnected(), noPeers, "secondary", Status::disconnected().text(), "LAN Ready",
         "wifi"},
        {true, Status::notConfigured(), noPeers, "secondary", Status::notConfigured().text(), "LAN Ready",
         "wifi"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.text.toStdString());
        EXPECT_EQ(TransferView::statusColorRole(test.syncOn, test.status, test.info), test.dot);
        EXPECT_EQ(TransferView::statusText(test.syncOn, test.status, test.info), test.text);
        const TransferView::Badge badge = TransferView::badge(test.info);
        EXPECT_EQ(badge.text, test.badge);
        EXPECT_EQ(badge.symbolName, test.badgeSymbol);
    }
    const TransferView::Badge ready = TransferView::badge(noPeers);
    EXPECT_FALSE(ready.semibold);
    EXPECT_EQ(ready.foregroundRole, "secondary");
    // An exact comparison, so the field must hold the very value of the literal and not one
    // reached by rounding arithmetic.
    EXPECT_EQ(ready.backgroundOpacity, 0.06);
}
