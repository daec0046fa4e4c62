/*
 * Repeats send() or write() until the buffer is used up, moving past what each call took; an empty
 * buffer succeeds without a system call.
 */
#include "platform/FileDescriptors.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

bool FileDescriptors::writeAll(int descriptor, QByteArrayView bytes, Kind kind) {
    const char* data = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t count = kind == Kind::socket ? ::send(descriptor, data, size_t(left), MSG_NOSIGNAL)
                                                   : ::write(descriptor, data, size_t(left));
        if (count < 0 && errno == EINTR)
            continue;
        // A zero count does not set errno, so EIO replaces whatever an earlier call left there.
        if (count <= 0) {
            if (count == 0)
                errno = EIO;
            return false;
        }
        data += count;
        left -= count;
    }
    return true;
}
