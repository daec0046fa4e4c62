/*
 * Keeps the fixed texts of the LAN protocol in one place: status lines, content types, bodies, and
 * the names and paths requests are matched by. They are constants without a terminating-zero
 * guarantee to rely on, and bytes turns one into an owned body for respond.
 */
#pragma once

#include <QByteArray>
#include <QLatin1StringView>

// The status lines, content types and bodies the LAN server answers with. Phones compare some of
// them, so they stay exactly as they are.
namespace LanHttp {

// Code and reason phrase together, without the HTTP version that precedes them on the wire.
inline constexpr QLatin1StringView ok("200 OK");
// Answers a completed upload, with neither content type nor body.
inline constexpr QLatin1StringView noContent("204 No Content");
inline constexpr QLatin1StringView badRequest("400 Bad Request");
inline constexpr QLatin1StringView unauthorized("401 Unauthorized");
inline constexpr QLatin1StringView forbidden("403 Forbidden");
inline constexpr QLatin1StringView notFound("404 Not Found");
inline constexpr QLatin1StringView requestTimeout("408 Request Timeout");
// Covers an upload whose length is absent, malformed or negative, and one sent with a transfer
// encoding.
inline constexpr QLatin1StringView lengthRequired("411 Length Required");
inline constexpr QLatin1StringView payloadTooLarge("413 Payload Too Large");
inline constexpr QLatin1StringView headerFieldsTooLarge("431 Request Header Fields Too Large");
inline constexpr QLatin1StringView internalServerError("500 Internal Server Error");
inline constexpr QLatin1StringView serviceUnavailable("503 Service Unavailable");

inline constexpr QLatin1StringView textPlain("text/plain");
inline constexpr QLatin1StringView applicationJson("application/json");
inline constexpr QLatin1StringView octetStream("application/octet-stream");

inline constexpr QLatin1StringView notConfiguredBody("sync not configured");
inline constexpr QLatin1StringView unauthorizedBody("unauthorized");
inline constexpr QLatin1StringView notFoundBody("not found");
// Shared by malformed keys and keys with no pending upload, so the answer does not tell them
// apart.
inline constexpr QLatin1StringView uploadNotAuthorizedBody("upload not authorized");
inline constexpr QLatin1StringView missingContentLengthBody("missing content-length");
inline constexpr QLatin1StringView fileTooLargeBody("file too large");
inline constexpr QLatin1StringView couldNotStageBody("could not stage upload");
inline constexpr QLatin1StringView writeFailedBody("write failed");
inline constexpr QLatin1StringView finalizeFailedBody("finalize failed");
inline constexpr QLatin1StringView invalidKeyBody("invalid key");

// Must stay lower case: HttpRequestHead stores header names that way and looks them up exactly.
inline constexpr QLatin1StringView authHeader("x-pellaro-auth");
// Query names keep their case when parsed, so this one matches as written.
inline constexpr QLatin1StringView authQueryItem("auth");

inline constexpr QLatin1StringView healthPath("/health");
inline constexpr QLatin1StringView webSocketPath("/ws");
inline constexpr QLatin1StringView filesPathPrefix("/api/files/");

// A fixed text as the bytes of a body.
inline QByteArray bytes(QLatin1StringView text) {
    // Copies the text by its explicit size, so the result does not depend on the view.
    return QByteArray(text.data(), text.size());
}

} // namespace LanHttp
