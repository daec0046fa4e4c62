#pragma once

#include <QStringView>

// Whether a Host header may go into a URL that the server hands to a client: a DNS name (ASCII
// letters, digits, "-" and ".", no empty label), an IPv4 literal or a bracketed IPv6 literal,
// optionally followed by ":" and a port from 1 to 65535. Anything else (user information, paths,
// percent escapes, spaces) could turn the URL towards another place.
namespace UrlHost {
bool isValid(QStringView hostAndPort);
} // namespace UrlHost
