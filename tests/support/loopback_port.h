#pragma once
// A TCP socket of this process on a free port of 127.0.0.1, held for the
// object's life, so no other program can take the port meanwhile. Bound
// only, it refuses every connection to the port; listening, the kernel
// completes connections that nobody has to answer.

namespace test_support {

class LoopbackPort {
public:
    enum class Mode { Bound, Listening };
    // port 0: a free port the kernel picks. Another port is taken as asked;
    // port() is 0 when it cannot be had.
    explicit LoopbackPort(Mode mode, int port = 0);
    ~LoopbackPort();
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    // The port; 0 when the socket could not be set up.
    int port() const { return port_; }
    // The socket, for accepting connections.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port of 127.0.0.1 that refuses every connection for the rest of the
// test process: bound here and never listened on, so, unlike a port that was
// free a moment ago, no other program can take it and answer.
int closed_port();

}  // namespace test_support
