/*
 * Helpers for non-blocking Unix sockets: localAddress builds an address, waitFor polls one
 * descriptor until a deadline, and sendAll repeats send, waiting through waitFor whenever the
 * buffer is full.
 */
#include "platform/foundation/Sockets.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace platform::sockets {

std::optional<sockaddr_un> localAddress(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray encoded = QFile::encodeName(path);
    // The address is zeroed, so refusing paths of sizeof(sun_path) bytes or more keeps a
    // terminating NUL; an embedded NUL would cut the path short.
    if (encoded.isEmpty() || std::size_t(encoded.size()) >= sizeof(address.sun_path) || encoded.contains('\0'))
        return std::nullopt;
    std::memcpy(address.sun_path, encoded.constData(), std::size_t(encoded.size()));
    return address;
}

bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        // Rounded up so 0.3 ms left waits 1 ms instead of spinning; clamped because poll takes an
        // int and a negative timeout waits forever.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, int(std::clamp<long long>(left, 0, 1 << 30)));
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
}

bool sendAll(int fd, const char* data, std::size_t size, Clock::time_point deadline)
{
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0)
            sent += std::size_t(n);
        else if ((errno != EAGAIN && errno != EINTR) || !waitFor(fd, POLLOUT, deadline))
            return false;
    }
    return true;
}

} // namespace platform::sockets
