/*
 * Opens a loopback TCP socket in the constructor, keeps the port number the kernel reports for it
 * and closes it in the destructor.
 */
#include "support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <deque>
#include <mutex>

namespace test_support {

LoopbackPort::LoopbackPort(Mode mode, int port)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && port != 0) {
        // A port asked for by number may have been let go a moment ago.
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    // The first step that fails ends the chain and leaves port_ at 0. For port 0, getsockname
    // overwrites addr with the port the kernel picked.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
        (mode == Mode::Bound || ::listen(fd_, 16) == 0) &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port_ = ntohs(addr.sin_port);
}

LoopbackPort::~LoopbackPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

int closed_port()
{
    static std::mutex mutex;
    // A deque grows at its end without moving its elements, which LoopbackPort, having no copy or
    // move, requires.
    static std::deque<LoopbackPort> held;
    std::lock_guard lock(mutex);
    return held.emplace_back(LoopbackPort::Mode::Bound).port();
}

}  // namespace test_support
