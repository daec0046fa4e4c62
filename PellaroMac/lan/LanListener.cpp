/*
 * Hands each accepted descriptor to onAccept, or closes it when no callback is set so it cannot
 * leak.
 */
#include "lan/LanListener.h"

#include <unistd.h>

void LanListener::incomingConnection(qintptr descriptor) {
    if (onAccept)
        onAccept(descriptor);
    else
        ::close(int(descriptor));
}
