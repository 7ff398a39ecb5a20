#pragma once

#include <QString>

#include <chrono>
#include <cstddef>
#include <optional>
#include <sys/un.h>

// Waiting on plain non-blocking sockets with a deadline, for the few clients and servers
// that talk over them without Qt Network.
namespace platform::sockets {

using Clock = std::chrono::steady_clock;

// The address of a local socket at the path; none for a path that no address can hold.
std::optional<sockaddr_un> localAddress(const QString& path);
// Until the descriptor is ready for `events` (poll's) or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline);
// All of it, waiting while the socket's buffer is full, until the deadline; never SIGPIPE.
bool sendAll(int fd, const char* data, std::size_t size, Clock::time_point deadline);

} // namespace platform::sockets
