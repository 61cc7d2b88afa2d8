#pragma once
// A TCP socket of this process on a free port of 127.0.0.1, held for the
// object's life, so no other program can take the port meanwhile. Bound
// only, it refuses every connection to the port; listening, the kernel
// completes connections that nobody has to answer.

namespace test_support {

class LoopbackPort {
public:
    enum class Mode { Bound, Listening };
    explicit LoopbackPort(Mode mode);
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

}  // namespace test_support
