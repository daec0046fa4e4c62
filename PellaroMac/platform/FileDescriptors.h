#pragma once

#include <QByteArrayView>

namespace FileDescriptors {

enum class Kind {
    file,
    // A socket: written with send() and MSG_NOSIGNAL, so a peer that went away is an error, not a
    // SIGPIPE that ends the program.
    socket,
};

// Writes all of bytes, going on after interrupted and partial writes. False on any other failure,
// with errno telling why (EIO when the descriptor took nothing).
bool writeAll(int descriptor, QByteArrayView bytes, Kind kind = Kind::file);

} // namespace FileDescriptors
