/*
 * Runs the main window's background jobs, one QThread for each. A periodic worker passes
 * run_rounds a lambda and a period, inside global_value::guarded, and reports by emitting signals
 * or by writing to global_value::state(), the store the workers share with the rest of the
 * program. The relay sender and the leverage pass do their work once and return. A worker inherits
 * both QThread and _thread_close: stop() ends its loop, and the destructor waits for run() through
 * finish(). That wait can block the caller, so code that must go on at once hands the worker to
 * retire_worker instead.
 */
#include "DuraZavuzovi/workers.h"

#include "broker_client.h"
#include "diroderorir/vo_vavive_surface.h"
#include "global_value.h"
#include "interaction_with_server.h"
#include "login_object.h"
#include "olymptrade_client/olymptrade_surface.h"
#include "platform/clock.h"
#include "platform/pytext.h"
#include "platform/settings.h"
#include "quotex_client/quotex_surface.h"
#include "robot/buy_contract.h"
#include "robot/olym.h"
#include "robot/pocketoption_wapper.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cerrno>
#include <mutex>

namespace DuraZavuzovi {

namespace {

using robot::console;

// Every worker ends before its object goes: a running QThread must never be
// destroyed.
void finish(QThread* worker, _thread_close* close)
{
    // stop() has to come first: the wait below has no time limit, and the run() bodies here start
    // no event loop, so quit() alone would not end them.
    close->stop();
    worker->quit();
    worker->wait();
}

// The name is read afresh on every call, so a worker sees a change of broker in its next round.
// With no name set the result is an empty string.
std::string broker_name()
{
    return global_value::state().login_session->broker_name.get().value_or("");
}

// Trimming makes a value of nothing but blanks count as not set, which relay_endpoint relies on.
std::string setting(const char* key)
{
    return platform::settings::value(QString::fromLatin1(key)).trimmed().toStdString();
}

}  // namespace

// ------------------------------------------------------ worker lifetime ---

void stop_worker(QThread* worker)
{
    if (!worker)
        return;
    // A cross-cast from QThread to the stop interface, which a worker inherits beside it. A thread
    // without that interface gets quit() alone.
    if (auto* close = dynamic_cast<_thread_close*>(worker))
        close->stop();
    worker->quit();
}

// False means the time ran out and the thread still runs, so the object must not be deleted yet. A
// null worker counts as finished.
bool stop_and_wait(QThread* worker, unsigned long timeout_ms)
{
    if (!worker)
        return true;
    stop_worker(worker);
    return worker->wait(timeout_ms);
}

void retire_worker(QThread* worker)
{
    if (!worker)
        return;
    stop_worker(worker);
    // This covers a worker that was not started as well as one that has ended. It is deleted on
    // the spot, so the caller must not use the pointer after the call.
    if (!worker->isRunning()) {
        delete worker;
        return;
    }
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // It may have finished before the connection was made; a second
    // deleteLater is harmless.
    if (worker->isFinished())
        worker->deleteLater();
}

// ------------------------------------------------------- check_connect_gg ---

check_connect_gg::check_connect_gg(QObject* parent) : QThread(parent) {}

check_connect_gg::~check_connect_gg()
{
    // The wait belongs in this destructor, not in a base class: run() emits this class's signals
    // and must have returned before this part of the object is gone.
    finish(this, this);
}

// The limit itself is outside: a stamp of 100 is alive at 129.9 but not at 130. No stamp counts as
// dead.
bool check_connect_gg::alive(std::optional<double> stamp, double now)
{
    return stamp.has_value() && now - *stamp < kAliveSeconds;
}

void check_connect_gg::run()
{
    global_value::guarded("check_connect_gg.run", [this] {
        auto& st = global_value::state();
        run_rounds("check_connect_gg", kPeriodSeconds, [&] {
            const std::string broker = broker_name();
            // The stamp is set before now is read, so for these two brokers its age is about 0 and
            // the first flag comes out true.
            if (broker == global_value::SharedState::broker_name_Binance ||
                broker == global_value::SharedState::broker_name_Deriv_option)
                st.broker_connect_update.set(platform::time_seconds());
            const double now = platform::time_seconds();
            Q_EMIT update_check_connect(alive(st.broker_connect_update.get(), now), alive(st.PINGRESP.get(), now));
        });
    });
}

// -------------------------------------------------- Period_update_balance ---

// The balance signal as handed to the shared state: other threads may call
// it after this worker is gone, so it reaches the worker only while it lives.
struct Period_update_balance::Relay {
    // Guards the pointer below and stays locked during an emit, so the worker cannot vanish
    // halfway through one.
    std::mutex mutex;
    Period_update_balance* worker = nullptr;
};

Period_update_balance::Period_update_balance(StopCheck check_need_stop, QObject* parent)
    : QThread(parent), check_need_stop_(std::move(check_need_stop)), relay_(std::make_shared<Relay>())
{
    relay_->worker = this;
}

Period_update_balance::~Period_update_balance()
{
    {
        // Taking the lock waits for an emit in progress on another thread; later calls then find
        // null and do nothing. The inner scope frees the lock before finish(), because a relay
        // call made on the worker's own thread would need it while the destructor waits.
        std::lock_guard lock(relay_->mutex);
        relay_->worker = nullptr;
    }
    finish(this, this);
}

void Period_update_balance::run()
{
    global_value::guarded("Period_update_balance.run", [this] {
        auto& st = global_value::state();
        // The function holds the relay, not this, so it may outlive the worker in the shared
        // state. It emits with the mutex held: a directly connected slot must not destroy the
        // worker, whose destructor takes the same mutex.
        st.update_balance_all_range.set([relay = relay_](double value) {
            std::lock_guard lock(relay->mutex);
            if (relay->worker)
                Q_EMIT relay->worker->balance(value);
        });
        run_rounds("Period_update_balance", kPeriodSeconds, [&] {
            const auto client = st.login_session->login_broker.get();
            const std::optional<double> value = client ? client->get_balance() : std::nullopt;
            if (value)
                Q_EMIT balance(*value);
            else
                console("no balance from the broker");
            // The check runs on this worker's thread, also in a round that got no balance. While
            // Start stays set and the check still says stop, both signals are sent again every
            // round.
            if (st.Start.load() && check_need_stop_) {
                const auto [stop_now, reason] = check_need_stop_();
                if (stop_now) {
                    Q_EMIT Stop_Trade();
                    Q_EMIT send_TradingLists_signal(QString::fromStdString(reason.value_or("")));
                }
            }
        });
    });
}

// -------------------------------------------------- Period_update_winrate ---

Period_update_winrate::Period_update_winrate(QObject* parent) : QThread(parent) {}

Period_update_winrate::~Period_update_winrate()
{
    finish(this, this);
}

bool Period_update_winrate::refresh()
{
    using global_value::SharedState;
    auto& st = global_value::state();
    const std::string broker = broker_name();
    // Holding the shared pointer keeps the client alive through a slow request even if the session
    // drops it meanwhile.
    const std::shared_ptr<BrokerClient> client = st.login_session->login_broker.get();
    // A reply that is not a JSON object is refused and the table in force stays. A good one
    // replaces the whole table behind a pointer to const, so a reader holding the old table is not
    // disturbed.
    auto replace_table = [&](platform::Json table) {
        if (!table.is_object()) {
            console("payout table refused: not a table");
            return false;
        }
        st.winrate.set(std::make_shared<const global_value::WinrateTable>(std::move(table)));
        return true;
    };
    // A missing client ends here too, since a dynamic_cast of null gives null.
    auto wrong_client = [&] { return std::runtime_error("the logged-in client is not a " + broker + " client"); };

    if (broker == SharedState::broker_name_VO_VAVIVE) {
        auto* iq = dynamic_cast<diroderorir::VO_VavivePayouts*>(client.get());
        if (!iq)
            throw wrong_client();
        return replace_table(iq->get_all_profit_v2());
    }
    if (broker == SharedState::broker_name_Quotex) {
        auto* quotex = dynamic_cast<quotex_client::QuotexSurface*>(client.get());
        if (!quotex)
            throw wrong_client();
        return replace_table(quotex->get_payment(std::chrono::seconds(30)));
    }
    if (broker == SharedState::broker_name_Olymp_Trade) {
        auto* olymp = dynamic_cast<olymptrade_client::OlymptradeSurface*>(client.get());
        if (!olymp)
            throw wrong_client();
        const robot::UserValuesQuery query = robot::default_user_values_query();
        if (!query)
            throw std::runtime_error("no Olymp Trade user-values query is available");
        return robot::apply_olymptrade_user_values(query(olymp->set_ssid()));
    }
    if (broker == SharedState::broker_name_Pocket_option)
        return robot::refresh_pocketoption_payouts(std::chrono::seconds(30));
    return false;
}

void Period_update_winrate::run()
{
    global_value::guarded("Period_update_winrate.run", [this] {
        // The result is dropped on purpose of the loop: false is the ordinary outcome for a broker
        // without a payout table here, while real failures arrive as exceptions.
        run_rounds("Period_update_winrate", kPeriodSeconds, [] { refresh(); });
    });
}

// ------------------------------------------------------ Period_check_news ---

Period_check_news::Period_check_news(NewsCheck check, QObject* parent) : QThread(parent), check_(std::move(check))
{
}

Period_check_news::~Period_check_news()
{
    finish(this, this);
}

void Period_check_news::run()
{
    global_value::guarded("Period_check_news.run", [this] {
        auto& st = global_value::state();
        run_rounds("Period_check_news", kPeriodSeconds, [&] {
            // pause_time is widened before the multiplication so that it cannot overflow an int; a
            // value of 15 is passed as 900.
            const newsfilter::NewsPause pause =
                check_(st.news_impactTitle.get(), static_cast<long long>(st.pause_time.load()) * 60, 30);
            // A calendar that could not be read says nothing about a pause:
            // the one in force stays.
            if (pause.failed)
                throw std::runtime_error("the news calendar could not be read: " + pause.error);
            // The flag follows the calendar even when the filter is off; the filter switch below
            // governs just the record.
            st.Period_check_news_pause = pause.need_pause;
            const bool filter_on = st.Period_check_news_click.get().value_or(false);
            const platform::Json event = pause.event.value_or(platform::Json(nullptr));
            // One event that lasts over many rounds gives one record. last_event_ changes only
            // when a record is written, so an event first seen while trading was stopped is still
            // recorded once trading starts. Without an event, JSON null takes part in the
            // comparison.
            const bool new_event = !last_event_ || !platform::py_equal(*last_event_, event);
            if (filter_on && pause.need_pause && st.Start.load() && new_event) {
                last_event_ = event;
                const platform::Json* name = platform::find_member(event, "name");
                const std::string pair = name && name->is_string() ? name->get<std::string>() : "News";
                const std::string start = robot::now_text();
                robot::record_and_show(robot::session_record_id(start), robot::TradeHistory::now(), pair, "pause",
                                       start, pause.message.value_or("News | Trading being paused"), 0);
            }
        });
    });
}

// --------------------------------------------------- Send_to_telegram_zmq ---

Send_to_telegram_zmq::Send_to_telegram_zmq(QByteArray ans_, QObject* parent)
    : QThread(parent), ans(std::move(ans_)), context_(1)
{
}

Send_to_telegram_zmq::~Send_to_telegram_zmq()
{
    // During this destructor the virtual stop() still reaches this class's override, so the
    // context is shut down and a waiting poll ends before finish() waits.
    finish(this, this);
}

void Send_to_telegram_zmq::stop()
{
    _thread_close::stop();
    // Ends a blocking wait on the socket at once (it fails with ETERM).
    context_.shutdown();
}

std::string Send_to_telegram_zmq::relay_endpoint()
{
    const std::string address = setting("vendor/relay_address");
    if (address.empty())
        return {};
    if (address.find("://") != std::string::npos)
        return address;
    return "tcp://" + address + ":" + setting("vendor/relay_port");
}

void Send_to_telegram_zmq::run()
{
    global_value::guarded("Send_to_telegram_zmq.run", [this] {
        const std::string endpoint = relay_endpoint();
        if (endpoint.empty()) {
            console("the Telegram relay address is not set (setting vendor/relay_address); message not sent");
            return;
        }
        // The floor of 1 second matters because ZeroMQ reads a negative timeout as waiting without
        // end.
        const int timeout_s = std::max(1, platform::settings::int_value("vendor/relay_timeout_seconds"));
        const std::chrono::milliseconds timeout = std::chrono::seconds(timeout_s);
        try {
            zmq::socket_t socket(context_, zmq::socket_type::req);
            // Nothing may keep the process or the context waiting for an
            // unsent message.
            socket.set(zmq::sockopt::linger, 0);
            socket.set(zmq::sockopt::sndtimeo, static_cast<int>(timeout.count()));
            // connect returns before a link exists, so a relay that cannot be reached shows up
            // below as a missing reply, not as an error here.
            socket.connect(endpoint);
            if (!socket.send(zmq::buffer(ans.constData(), static_cast<std::size_t>(ans.size())),
                             zmq::send_flags::none)) {
                console("Telegram relay: the message could not be sent");
                return;
            }
            zmq::pollitem_t items[] = {{socket.handle(), 0, ZMQ_POLLIN, 0}};
            zmq::poll(items, 1, timeout);
            if (!(items[0].revents & ZMQ_POLLIN)) {
                console("Telegram relay: no reply within " + std::to_string(timeout_s) + " s");
                return;
            }
            zmq::message_t reply;
            // The poll has already reported a message, so this read need not wait. Any reply
            // counts as an answer; its content is not examined.
            if (socket.recv(reply, zmq::recv_flags::dontwait)) {
                replied_ = true;
                console("get");
            }
        } catch (const zmq::error_t& e) {
            // ETERM is the expected result of stop() and is not logged as an error.
            if (e.num() != ETERM)
                console(std::string("Telegram relay: ") + e.what());
        }
    });
}

// ------------------------------------------ Binance_doing_change_leverage ---

Binance_doing_change_leverage::Binance_doing_change_leverage(Ops ops, QObject* parent)
    : QThread(parent), ops_(std::move(ops))
{
}

Binance_doing_change_leverage::~Binance_doing_change_leverage()
{
    finish(this, this);
}

void Binance_doing_change_leverage::run()
{
    global_value::guarded("Binance_doing_change_leverage.run", [this] {
        auto& st = global_value::state();
        // Emptied before the check below, so the list is clear of an earlier pass even when no
        // exchange operations were given.
        st.leverage_fail.set({});
        if (!ops_.symbols || !ops_.change_leverage) {
            console("no futures exchange to change the leverage on");
            return;
        }
        const int leverage = st.trade_minute.load();
        for (const std::string& symbol : ops_.symbols()) {
            // A stop takes effect between two symbols; symbols already done keep their new
            // leverage.
            if (!RUN.load())
                return;
            try {
                ops_.change_leverage(symbol, leverage);
            } catch (const std::exception& e) {
                console(symbol + " " + std::to_string(leverage) + " " + e.what());
                st.leverage_fail.update([&](std::vector<std::string>& failed) { failed.push_back(symbol); });
            }
        }
    });
}

// ---------------------------------------- UPDATE_futures_orderbook_ticker ---

UPDATE_futures_orderbook_ticker::UPDATE_futures_orderbook_ticker(QObject* parent) : QThread(parent) {}

UPDATE_futures_orderbook_ticker::~UPDATE_futures_orderbook_ticker()
{
    finish(this, this);
}

void UPDATE_futures_orderbook_ticker::run()
{
    global_value::guarded("UPDATE_futures_orderbook_ticker.run", [this] {
        run_rounds("UPDATE_futures_orderbook_ticker", kPeriodSeconds, [this] { Q_EMIT update_signal(); });
    });
}

// ----------------------------------------- Period_update_trade_table_info ---

namespace {

std::optional<std::string> ask_leader_table(platform::Json& message)
{
    const std::string url = interaction_with_server::script_url("leader/leader_info.php");
    if (url.empty()) {
        console("the vendor server address is not set (setting vendor/base); no leader table");
        return std::nullopt;
    }
    // Bounded, so that a stop is not held up by a server that never answers.
    return interaction_with_server::send_json_to_server(message, url, nullptr,
                                                        interaction_with_server::Retry{std::chrono::seconds(10)});
}

}  // namespace

Period_update_trade_table_info::Period_update_trade_table_info(Query query, QObject* parent)
    : QThread(parent), query_(query ? std::move(query) : Query(ask_leader_table))
{
}

Period_update_trade_table_info::~Period_update_trade_table_info()
{
    finish(this, this);
}

void Period_update_trade_table_info::run()
{
    global_value::guarded("Period_update_trade_table_info.run", [this] {
        auto& st = global_value::state();
        run_rounds("Period_update_trade_table_info", kPeriodSeconds, [&] {
            // Built anew each round, because the query receives it by non-const reference and may
            // change it.
            platform::Json message = {{"ACTION", "GET"}, {"EMAIL", "ALL"}, {"Account_Mode", st.Signal_Mode}};
            const std::optional<std::string> reply = query_(message);
            if (reply && !reply->empty()) {
                const std::optional<platform::Json> parsed = platform::parse_json(*reply);
                if (parsed && parsed->is_array()) {
                    // The list goes through text to cross from the program's JSON type to Qt's,
                    // whose variant list can travel in a queued signal. An empty list is emitted
                    // too.
                    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(parsed->dump()));
                    Q_EMIT table_info(doc.array().toVariantList(), QString::fromStdString(st.Signal_Mode));
                } else {
                    console("leader table reply is not a list");
                }
            }
        });
    });
}

// ----------------------------------------------------- Check_Signal_Close ---

Check_Signal_Close::Check_Signal_Close(QObject* parent) : QThread(parent) {}

Check_Signal_Close::~Check_Signal_Close()
{
    finish(this, this);
}

void Check_Signal_Close::run()
{
    global_value::guarded("Check_Signal_Close.run", [this] {
        auto& st = global_value::state();
        run_rounds("Check_Signal_Close", kPeriodSeconds, [&] {
            const auto last = st.signal_last_timestamp.get();
            const double now = platform::time_seconds();
            const std::string mode = st.Account_Mode.get();
            // A stamp exactly 60 s old is not yet quiet; one 61 s old is. Nothing is marked as
            // reported, so the signal repeats every round until a newer stamp arrives.
            for (const auto& [key, stamp] : last)
                if (now - stamp > kQuietSeconds && key.second == mode)
                    Q_EMIT signal_close(QString::fromStdString(key.first));
        });
    });
}

// --------------------------------------------------------- Ping_To_Leader ---

Ping_To_Leader::Ping_To_Leader(QObject* parent) : QThread(parent) {}

Ping_To_Leader::~Ping_To_Leader()
{
    finish(this, this);
}

std::string Ping_To_Leader::presence_text()
{
    auto& st = global_value::state();
    const std::optional<std::string> email = st.login_session->Email.get();
    platform::Json record = platform::Json::object();
    record["email"] = email ? platform::Json(*email) : platform::Json(nullptr);
    record["timestamp"] = platform::time_seconds();
    record["Account_Mode"] = st.Account_Mode.get();
    return platform::py::dumps(record);
}

void Ping_To_Leader::run()
{
    global_value::guarded("Ping_To_Leader.run", [this] {
        auto& st = global_value::state();
        run_rounds("Ping_To_Leader", kPeriodSeconds, [&] {
            const auto client = st.mqtt_client.get();
            for (const std::string& email : st.Signal_Trace_Email.get()) {
                // Tested inside the loop, so the log line appears only when there is a leader to
                // ping, and the break keeps it to one line a round.
                if (!client) {
                    console("no MQTT client to ping the leaders");
                    break;
                }
                client->publish(email + "/leader", presence_text(), 0);
            }
        });
    });
}

}  // namespace DuraZavuzovi
