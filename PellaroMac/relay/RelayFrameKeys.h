#pragma once

#include <QLatin1StringView>

// The body keys of the frames the Mac writes to the relay, and the one transport it asks for.
namespace RelayFrameKeys {
inline constexpr QLatin1StringView type("type");
inline constexpr QLatin1StringView roomId("roomId");
inline constexpr QLatin1StringView cursor("cursor");
inline constexpr QLatin1StringView deviceId("deviceId");
inline constexpr QLatin1StringView role("role");
inline constexpr QLatin1StringView mode("mode");
inline constexpr QLatin1StringView skipHistory("skipHistory");
inline constexpr QLatin1StringView id("id");
inline constexpr QLatin1StringView kind("kind");
inline constexpr QLatin1StringView enc("enc");
inline constexpr QLatin1StringView fileKey("fileKey");
inline constexpr QLatin1StringView reqId("reqId");
inline constexpr QLatin1StringView key("key");
inline constexpr QLatin1StringView transport("transport");
// File bytes always travel through the relay's own upload and download URLs.
inline constexpr QLatin1StringView proxyTransport("proxy");
} // namespace RelayFrameKeys
