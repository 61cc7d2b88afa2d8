// What a broken broker or network may send, through the scripted Deriv API
// over the real link: frames no request waits for (nested past the parser's
// limit, a megabyte of text, replies with impossible req_ids) and replies to
// the proposal, the buy and the contract status whose ids, prices, payouts,
// balances or profits are no usable numbers. After each the client keeps
// serving, nothing false is filed (no garbage id, price or profit becomes a
// bought contract, a shown balance or a result; a buy that went out sends the
// trader to the broker), the martingale lock is free and a valid signal
// trades afterwards.
#include "deriv_buy_fixture.h"
#include "support/param_name.h"

#include "platform/pytext.h"

#include <QSignalSpy>

#include <mutex>
#include <string>
#include <vector>

using namespace deriv_test;
using robot_test::kStart;

namespace {

// How the hostile step ends.
enum class Outcome {
    Nothing,          // a frame no request waits for: no buy, no record
    ProposalRefused,  // an unusable proposal: refused as a failed proposal, nothing bought
    NoAnswer,         // an unusable reply to the buy: "no answer", check on the broker
    NoResult,         // an unusable profit of the bought contract: "no result", check on the broker
};

struct HostileCase {
    const char* name;
    const char* call;   // the kind of request whose reply is made hostile; null: a frame pushed on its own
    const char* field;  // the dotted field replaced; empty: the whole frame
    std::string raw;    // what stands in its place (or the pushed frame), as raw text
    Outcome outcome;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::string kNested = std::string(100000, '[') + std::string(100000, ']');
const std::string kMegabyte = std::string(1 << 20, 'x');

// A buy reply that no request waits for, under the req_id given as raw text.
std::string stray_buy_reply(const std::string& req_id)
{
    return R"({"echo_req": {"buy": "p1", "price": 10}, "msg_type": "buy", "buy": {"contract_id": 1, )"
           R"("buy_price": 10, "balance_after": 1}, "req_id": )" +
           req_id + "}";
}

constexpr const char* kStatus = "proposal_open_contract";

const HostileCase kHostile[] = {
    {"NestedPastTheLimit", nullptr, "", kNested, Outcome::Nothing},
    {"AMegabyteErrorMessage", nullptr, "",
     R"({"msg_type": "error", "error": {"code": "X", "message": ")" + kMegabyte + "\"}}", Outcome::Nothing},
    {"StrayReplyReqIdNaN", nullptr, "", stray_buy_reply("NaN"), Outcome::Nothing},
    {"StrayReplyReqIdInfinity", nullptr, "", stray_buy_reply("Infinity"), Outcome::Nothing},
    {"StrayReplyReqIdMinus1e300", nullptr, "", stray_buy_reply("-1e300"), Outcome::Nothing},
    {"StrayReplyReqIdNegative", nullptr, "", stray_buy_reply("-1"), Outcome::Nothing},
    {"StrayReplyReqIdPastTheRange", nullptr, "", stray_buy_reply("18446744073709551615"), Outcome::Nothing},
    {"StrayReplyReqIdAText", nullptr, "", stray_buy_reply("\"1\""), Outcome::Nothing},
    {"ProposalPayoutNaN", "proposal", "proposal.payout", "NaN", Outcome::ProposalRefused},
    {"ProposalPayout1e300", "proposal", "proposal.payout", "1e300", Outcome::ProposalRefused},
    {"ProposalIdANumber", "proposal", "proposal.id", "12345", Outcome::ProposalRefused},
    {"ProposalIdOfAMegabyte", "proposal", "proposal.id", "\"" + kMegabyte + "\"", Outcome::ProposalRefused},
    {"ContractIdNaN", "buy", "buy.contract_id", "NaN", Outcome::NoAnswer},
    {"ContractId1e300", "buy", "buy.contract_id", "1e300", Outcome::NoAnswer},
    {"ContractIdNegative", "buy", "buy.contract_id", "-200001", Outcome::NoAnswer},
    {"ContractIdPastTheRange", "buy", "buy.contract_id", "18446744073709551615", Outcome::NoAnswer},
    {"ContractIdAText", "buy", "buy.contract_id", "\"200001\"", Outcome::NoAnswer},
    {"BuyPriceNaN", "buy", "buy.buy_price", "NaN", Outcome::NoAnswer},
    {"BuyPriceInfinity", "buy", "buy.buy_price", "Infinity", Outcome::NoAnswer},
    {"BuyPrice1e300", "buy", "buy.buy_price", "1e300", Outcome::NoAnswer},
    {"BalanceAfterMinus1e300", "buy", "buy.balance_after", "-1e300", Outcome::NoAnswer},
    {"BuyReqIdNaN", "buy", "req_id", "NaN", Outcome::NoAnswer},
    {"BuyReqIdPastTheRange", "buy", "req_id", "18446744073709551615", Outcome::NoAnswer},
    {"ProfitNaN", kStatus, "proposal_open_contract.profit", "NaN", Outcome::NoResult},
    {"ProfitMinusInfinity", kStatus, "proposal_open_contract.profit", "-Infinity", Outcome::NoResult},
    {"Profit1e300", kStatus, "proposal_open_contract.profit", "1e300", Outcome::NoResult},
    {"ProfitMinus1e300", kStatus, "proposal_open_contract.profit", "-1e300", Outcome::NoResult},
    {"ProfitNotANumber", kStatus, "proposal_open_contract.profit", "\"lots\"", Outcome::NoResult},
};

class DerivHostile : public DerivBuy {
protected:
    void SetUp() override
    {
        env.set("deriv/reply_timeout_seconds", "2");
        DerivBuy::SetUp();
        global_value::state().update_balance_all_range.set([this](double value) {
            std::lock_guard lock(mutex_);
            balances_.push_back(value);
        });
    }
    void TearDown() override
    {
        global_value::state().update_balance_all_range.set(nullptr);
        DerivBuy::TearDown();
    }

    std::vector<double> balances()
    {
        std::lock_guard lock(mutex_);
        return balances_;
    }
    // How many buys reached Deriv, answered or not.
    int buys() { return peer.call(Json{{"cmd", "counts"}}).value().value("buy", 0); }

private:
    std::mutex mutex_;
    std::vector<double> balances_;
};

class DerivHostileFrame : public DerivHostile, public ::testing::WithParamInterface<HostileCase> {};

}  // namespace

TEST_P(DerivHostileFrame, NothingFalseIsFiledAndAValidSignalTradesAfterwards)
{
    const HostileCase& c = GetParam();
    QSignalSpy spy(&rows, &test_support::TradeListSignal::row);
    if (c.call) {
        peer.tamper(c.call, c.field, c.raw);
        buy("Jump 10 Index", "call");
    } else {
        ASSERT_EQ(peer.send_raw(c.raw), 1);
        // A round trip on the same link: the frame was read before its reply.
        EXPECT_TRUE(client->get_balance());
    }
    EXPECT_FALSE(global_value::state().martingale_lock.load());
    EXPECT_FALSE(client->closed());
    if (const auto error = client->error()) {
        EXPECT_LE(error->size(), 400u);
    }

    const auto records = stored("PRACTICE");
    // Only the balance of a contract Deriv surely sold is shown.
    EXPECT_EQ(balances(), c.outcome == Outcome::NoResult ? std::vector<double>{9990} : std::vector<double>{});
    if (c.outcome == Outcome::Nothing || c.outcome == Outcome::ProposalRefused)
        EXPECT_EQ(buys(), 0);
    else
        EXPECT_EQ(buys(), 1);
    if (c.outcome == Outcome::Nothing) {
        EXPECT_TRUE(records.empty());
        EXPECT_EQ(spy.count(), 0);
    } else {
        ASSERT_EQ(records.size(), 1u);
        ASSERT_EQ(spy.count(), 1);
        EXPECT_DOUBLE_EQ(records[0].RESULT, 0);
        switch (c.outcome) {
        case Outcome::ProposalRefused:
            EXPECT_EQ(records[0].order_id, kStart);
            EXPECT_EQ(records[0].EXP_DATE, " The proposal reply lacks a usable id, payout or stake");
            break;
        case Outcome::NoAnswer:
            EXPECT_EQ(records[0].order_id, kStart);
            EXPECT_EQ(records[0].EXP_DATE, robot::kNoAnswer);
            break;
        case Outcome::NoResult: {
            const auto order = peer.wait_event("desk_order");
            ASSERT_TRUE(order);
            EXPECT_EQ(records[0].order_id, platform::py::str((*order)["order_id"]));
            EXPECT_EQ(records[0].EXP_DATE, robot::kNoResult);
            break;
        }
        case Outcome::Nothing:
            break;
        }
    }

    peer.outcomes(Json::array({9.5}));
    buy("Jump 10 Index", "call");
    const auto after = stored("PRACTICE");
    ASSERT_EQ(after.size(), records.size() + 1);
    EXPECT_EQ(after.back().EXP_DATE, kStart);  // the fixed clock: a completed trade
    EXPECT_DOUBLE_EQ(after.back().RESULT, 9.5);
}

INSTANTIATE_TEST_SUITE_P(Frames, DerivHostileFrame, ::testing::ValuesIn(kHostile), test_support::ParamName());

TEST_F(DerivHostile, ABalanceThatIsNoUsableNumberIsNoBalance)
{
    const char* raws[] = {"NaN", "Infinity", "1e300", "-1e300", "\"lots\"", "null"};
    for (const char* raw : raws) {
        SCOPED_TRACE(raw);
        peer.tamper("balance", "balance.balance", raw);
        EXPECT_EQ(client->get_balance(), std::nullopt);
    }
    peer.tamper("balance", "req_id", "NaN");
    EXPECT_EQ(client->get_balance(), std::nullopt);
    EXPECT_EQ(client->get_balance(), 10000.0);
}
