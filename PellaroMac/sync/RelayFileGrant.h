#pragma once

#include "relay/UploadDescriptor.h"

#include <QUrl>

// What the relay grants for a file transfer is checked before any request goes out: the relay names
// the hosts, so a broken or hostile grant must not make us send the sealed bytes, or anything of
// ours, somewhere unexpected. Each check throws RoomConnectionError::invalidResponse.
namespace RelayFileGrant {

// https, or http only while the relay itself is spoken to over ws:// (a test relay on loopback);
// a host and no user info.
void checkURL(const QUrl& url, const QUrl& relayURL);

// The URL as above, a PUT or POST, and headers that are HTTP tokens with values free of CR, LF and
// NUL and that name none of the fields the HTTP layer itself owns (Host, Cookie, Connection,
// Content-Length, Transfer-Encoding, Proxy-*).
void checkUploadSlot(const UploadDescriptor& slot, const QUrl& relayURL);

} // namespace RelayFileGrant
