/*
 * Finds this process's connected TCP sockets by peer port through /proc/self/fd and sets
 * TCP_NODELAY on those absent from an earlier snapshot. The caller takes that snapshot with
 * tcp_sockets_to before the connection is made and hands it back afterwards.
 */
#include "platform/tcp_no_delay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {

namespace {

// The peer port of a connected TCP socket, else -1.
int peer_port(int fd)
{
    struct stat st {};
    // The listing holds descriptors of every sort, including the one open on /proc/self/fd itself,
    // so non-sockets drop out here.
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return -1;
    int type = 0;
    socklen_t length = sizeof type;
    if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_STREAM)
        return -1;
    sockaddr_storage peer{};
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return -1;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(peer).sin_port);
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(peer).sin6_port);
    return -1;
}

}  // namespace

std::set<int> tcp_sockets_to(int port)
{
    std::set<int> out;
    std::error_code error;
    // With the error_code overload, a folder that cannot be opened gives an empty range, hence an
    // empty set.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long fd = std::strtol(name.c_str(), &end, 10);
        if (!name.empty() && end && *end == '\0' && fd >= 0 && peer_port(static_cast<int>(fd)) == port)
            out.insert(static_cast<int>(fd));
    }
    return out;
}

int no_delay_on_new_sockets_to(int port, const std::set<int>& before)
{
    int done = 0;
    const int one = 1;
    // With before {7} and sockets 7 and 9 found, only 9 is changed and the result is 1.
    for (const int fd : tcp_sockets_to(port))
        if (!before.count(fd) && ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) == 0)
            ++done;
    return done;
}

bool no_delay(int fd)
{
    int on = 0;
    socklen_t length = sizeof on;
    // A failed query also gives false.
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on != 0;
}

}  // namespace platform
