// The per-connection state of the Olymp Trade client: request ids per
// connection from "1", distinct across threads, a missing connection refused
// without a change, entries dropped with their connection.
#include "olymptrade_client/global_value.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

using namespace olymptrade_client;

TEST(OlymptradeState, RequestIdsStartAtOnePerConnection)
{
    auto a = global_value::init_global_value(900001, std::string("s-a"));
    auto b = global_value::init_global_value(900002, std::nullopt);
    EXPECT_EQ(global_value::get_req_id(900001), "1");
    EXPECT_EQ(global_value::get_req_id(900001), "2");
    EXPECT_EQ(global_value::get_req_id(900002), "1");
    EXPECT_EQ(global_value::get_req_id(900001), "3");
    EXPECT_EQ(a->SSID(), "s-a");
    EXPECT_EQ(b->SSID(), std::nullopt);
    EXPECT_EQ(a->check_websocket_if_connect(), std::nullopt);
    EXPECT_FALSE(a->check_websocket_if_error());
    EXPECT_EQ(a->websocket_error_reason(), std::nullopt);
    EXPECT_EQ(a->balance_id(), 0);
}

TEST(OlymptradeState, ThreadsNeverShareARequestId)
{
    auto st = global_value::init_global_value(900003, std::nullopt);
    constexpr int kThreads = 8, kEach = 200;
    std::vector<std::vector<std::string>> got(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            for (int n = 0; n < kEach; ++n)
                got[i].push_back(global_value::get_req_id(900003));
        });
    for (auto& t : threads)
        t.join();
    std::set<std::string> all;
    for (const auto& ids : got)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), std::size_t(kThreads * kEach));
    EXPECT_EQ(global_value::get_req_id(900003), std::to_string(kThreads * kEach + 1));
}

TEST(OlymptradeState, AConnectionWithoutEntriesIsRefusedAndEntriesGoWithTheirConnection)
{
    EXPECT_THROW(global_value::get_req_id(900004), std::out_of_range);
    EXPECT_EQ(global_value::find(900004), nullptr);
    {
        auto st = global_value::init_global_value(900004, std::nullopt);
        EXPECT_EQ(global_value::find(900004), st);
        EXPECT_TRUE(global_value::del_init_global_value(900004));
        EXPECT_EQ(global_value::find(900004), nullptr);
        EXPECT_THROW(global_value::get_req_id(900004), std::out_of_range);
        EXPECT_FALSE(global_value::del_init_global_value(900004));
    }
    {
        auto st = global_value::init_global_value(900005, std::nullopt);
    }
    EXPECT_EQ(global_value::find(900005), nullptr);  // a state let go is forgotten
}

TEST(OlymptradeState, StartReportsTheErrorBeforeTheClose)
{
    global_value::ConnectionState st(1, std::nullopt);
    st.set_error("handshake refused: 403");
    st.set_check_websocket_if_connect(0);
    const auto [how, reason] = st.wait_started(std::chrono::seconds(5));
    EXPECT_EQ(how, global_value::ConnectionState::Start::Error);
    EXPECT_EQ(reason, "handshake refused: 403");
    EXPECT_EQ(st.check_websocket_if_connect(), 0);
}
