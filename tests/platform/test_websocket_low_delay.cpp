// The WebSocket client writes each frame the moment it is sent: its TCP
// socket has Nagle's algorithm off once open, over TLS and plain, on every
// run of the same object. Otherwise the later orders of a burst wait in the
// socket until the peer acknowledges the earlier ones.
#include "platform/websocket_app.h"

#include "support/peer_process.h"
#include "support/test_ca.h"
#include "support/test_env.h"
#include "support/websocket_recorder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace {

using platform::WebSocketApp;
using test_support::PeerProcess;

// Whether this process's TCP socket connected to 127.0.0.1:port has
// TCP_NODELAY on; nullopt when there is no such socket.
std::optional<bool> low_delay_to(int port)
{
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        socklen_t on_size = sizeof on;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &on_size) == 0)
            return on != 0;
    }
    return std::nullopt;
}

class WebSocketLowDelayTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        env_.set("tls/ca_bundle", QString::fromStdString(test_support::TestCa::instance().ca_file()));
        ASSERT_TRUE(peer_.start()) << peer_.error();
    }
    bool tls() const { return std::string(GetParam()) == "wss"; }
    int port() const { return peer_.port(tls() ? "wss_port" : "ws_port"); }

    test_support::TestEnv env_;
    PeerProcess peer_{"ws_peer.js"};
};

TEST_P(WebSocketLowDelayTest, EveryRunWritesFramesWithoutWaitingForAcknowledgements)
{
    WebSocketApp app(std::string(GetParam()) + "://127.0.0.1:" + std::to_string(port()) + "/");
    test_support::WsRecorder rec;
    rec.attach(app);
    for (int run = 1; run <= 2; ++run) {
        test_support::WsRunner runner(app);
        ASSERT_TRUE(rec.wait_kind("open", run)) << peer_.error();
        EXPECT_EQ(low_delay_to(port()), std::optional<bool>(true)) << "run " << run;
        app.close();
        ASSERT_EQ(runner.wait(), std::optional<bool>(true));
    }
}

INSTANTIATE_TEST_SUITE_P(Schemes, WebSocketLowDelayTest, ::testing::Values("wss", "ws"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
