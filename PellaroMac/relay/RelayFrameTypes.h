/*
 * Holds the frame names in one place, so that code writing a frame and code recognising one cannot
 * drift apart. The values are wire text: renaming a constant is harmless, changing its string is
 * not.
 */
#pragma once

#include <QLatin1StringView>

// The "type" of every relay frame, compared as exact strings. The LAN server speaks the same names
// towards phones.
namespace RelayFrameTypes {
// RoomConnection sends this first once its socket opens, before it releases the frames waiting for
// that.
inline constexpr QLatin1StringView join("join");
inline constexpr QLatin1StringView joined("joined");
inline constexpr QLatin1StringView history("history");
inline constexpr QLatin1StringView msg("msg");
inline constexpr QLatin1StringView ack("ack");
// The constant cannot be called delete, which is a C++ keyword.
inline constexpr QLatin1StringView deleteMessage("delete");
inline constexpr QLatin1StringView deleteAck("delete-ack");
inline constexpr QLatin1StringView presence("presence");
inline constexpr QLatin1StringView peerModes("peer-modes");
inline constexpr QLatin1StringView lanPeers("lan-peers");
inline constexpr QLatin1StringView lanAdvertise("lan-advertise");
inline constexpr QLatin1StringView lanUnadvertise("lan-unadvertise");
inline constexpr QLatin1StringView fileInit("file-init");
inline constexpr QLatin1StringView fileInitOk("file-init-ok");
inline constexpr QLatin1StringView fileURL("file-url");
inline constexpr QLatin1StringView fileURLOk("file-url-ok");
inline constexpr QLatin1StringView ping("ping");
inline constexpr QLatin1StringView pong("pong");
inline constexpr QLatin1StringView error("error");
} // namespace RelayFrameTypes
