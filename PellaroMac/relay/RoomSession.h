#pragma once

#include <QByteArray>
#include <QString>

// The room of one sync code: the relay room's id and the 32-byte room key that seals every payload
// and file and keys the LAN nonces and token. Made only by RoomCrypto::deriveSession; never stored
// (the sync code is, and the session is derived again). Copied freely into background work.
struct RoomSession {
    QString roomID;
    QByteArray key;
};
