// How fast a signal travels the road on loopback, for every broker: an alert
// published on the trader's signal key (real mosquitto) reaches the main
// window (offscreen), becomes a trade thread and an order through the
// broker's client at its scripted peer. For each broker road, one after the
// other, it prints:
//   1. the floor, measured in the same run next to the road: a bare MQTT hop
//      on the same mosquitto with the program's MQTT client library, and a
//      bare WebSocket frame on the same loopback with the program's own
//      WebSocket client (floor.h);
//   2. signal-to-order (the publish to the order's arrival at the peer) one
//      signal at a time, 50 in flight at once (martingale off) and for
//      signals more than a second apart, each with where the time goes and as
//      a ratio to the floor, so a busy machine does not hide a regression;
//   3. the CPU the program, the harness and the peers used, resident memory
//      and threads with 50 trades in flight, and the CPU used while idle.
// Then a table of every road, and as the last line
// signal_to_order_p99_ms=<the worst p99 of every road and every way>.
//
// Every stamp is CLOCK_MONOTONIC: the peers' process.hrtime reads the same
// system-wide clock, which the benchmark checks before it starts. The order
// is stamped by the peer (its arrival and its answer), so the benchmark
// times every broker the same way, without wrapping its client.
//
//   bench_signal_road [--broker all|iqoption,olymptrade,...] [--list] [--signals N] [--sparse N]
//                     [--ways single,burst,sparse] [--idle-seconds S] [--qos 0|1]
#include "bench_support.h"
#include "floor.h"
#include "raw_publisher.h"

#include "e2e/binance_road.h"
#include "e2e/deriv_road.h"
#include "e2e/iqoption_road.h"
#include "e2e/olymptrade_road.h"
#include "e2e/pocketoption_road.h"
#include "e2e/quotex_road.h"
#include "e2e/signal_road.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "diroderorir/constants.h"
#include "robot/binary_option.h"

#include <QApplication>
#include <QMetaObject>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::mono_us;
using e2e::Json;
using namespace std::chrono_literals;

// ------------------------------------------------------------ the roads ---

// Distinct symbols of the IQ Option asset table that every broker takes as
// they are: capitals, with an optional "-OTC". The IQ Option peer names the
// asset of an order by its id, which maps back to exactly one of them.
std::vector<std::string> plain_symbols(std::size_t n)
{
    std::vector<std::string> out;
    const auto table = diroderorir::ACTIVES();
    for (const auto& [name, id] : table->rows()) {
        if (out.size() == n)
            break;
        std::string stem = name;
        if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, "-OTC") == 0)
            stem.resize(stem.size() - 4);
        const bool capitals = !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
            return c >= 'A' && c <= 'Z';
        });
        if (capitals && table->find_name(id) == name)
            out.push_back(name);
    }
    return out;
}

// Every broker road the benchmark drives; a new road is one line here.
struct RoadChoice {
    const char* key;
    std::function<std::unique_ptr<e2e::BrokerRoad>()> make;
};

const std::vector<RoadChoice>& road_choices()
{
    static const std::vector<RoadChoice> choices = {
        {"iqoption", [] { return std::make_unique<e2e::IqOptionRoad>(); }},
        {"quotex", [] { return std::make_unique<e2e::QuotexRoad>(); }},
        {"olymptrade", [] { return std::make_unique<e2e::OlymptradeRoad>(); }},
        {"pocketoption", [] { return std::make_unique<e2e::PocketOptionRoad>(); }},
        {"binance", [] { return std::make_unique<e2e::BinanceRoad>(); }},
        {"deriv", [] { return std::make_unique<e2e::DerivRoad>(); }},
    };
    return choices;
}

// ------------------------------------------------------------- stamping ---

// Stamps taken on the program's threads as a signal passes. Taking one costs
// a clock read and an append under a lock (the text is shared, not copied);
// the symbol is read out of it later, on the benchmark's thread.
class Stamps {
public:
    enum Stage { Receiver, Window, Trade, RowSent, RowShown, kStages };

    // text: the signal record (JSON) when json, else the symbol itself.
    void mark(Stage stage, const QString& text, bool json)
    {
        const long long t = mono_us();
        std::lock_guard lock(mutex_);
        raw_[stage].push_back({t, text, json});
    }
    // A trade thread entered (true) or left (false) the broker's buy adapter.
    void trade(bool entered)
    {
        std::lock_guard lock(mutex_);
        if (entered) {
            ++open_;
        } else {
            --open_;
            cv_.notify_all();
        }
    }
    // Waits until at most n trades are open (in the buy adapter).
    bool wait_open_at_most(long long n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return open_ <= n; });
    }
    long long open() const
    {
        std::lock_guard lock(mutex_);
        return open_;
    }
    // The oldest stamp of the stage for the symbol (0 when none).
    long long take(Stage stage, const std::string& symbol)
    {
        std::lock_guard lock(mutex_);
        auto& list = sorted(stage)[symbol];
        if (list.empty())
            return 0;
        const long long t = list.front();
        list.pop_front();
        return t;
    }
    // How long each row took from `from` to `to`, pairing the stamps of a
    // symbol in order; unpaired ones stay for later.
    std::vector<double> take_pairs(Stage from, Stage to)
    {
        std::lock_guard lock(mutex_);
        std::vector<double> out;
        auto& later = sorted(to);
        for (auto& [symbol, first] : sorted(from)) {
            auto& second = later[symbol];
            for (; !first.empty() && !second.empty(); first.pop_front(), second.pop_front())
                out.push_back(static_cast<double>(second.front() - first.front()) / 1000.0);
        }
        return out;
    }

private:
    struct Raw {
        long long t;
        QString text;
        bool json;
    };
    static std::string symbol_of(const QString& text)
    {
        const auto record = platform::parse_json(text.toStdString());
        const Json* symbol = record ? platform::find_member(*record, "symbol") : nullptr;
        return symbol && symbol->is_string() ? symbol->get<std::string>() : std::string();
    }
    // The stage's stamps by symbol, with those taken since the last call filed.
    std::map<std::string, std::deque<long long>>& sorted(Stage stage)
    {
        for (const Raw& r : raw_[stage])
            by_symbol_[stage][r.json ? symbol_of(r.text) : r.text.toStdString()].push_back(r.t);
        raw_[stage].clear();
        return by_symbol_[stage];
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Raw> raw_[kStages];
    std::map<std::string, std::deque<long long>> by_symbol_[kStages];
    long long open_ = 0;
};

// Puts the stamps on the road: the receiver's emit (on its thread), the end of
// the window's slot (a slot connected after it), the trade thread entering
// and leaving the broker's buy adapter, and the trade-list row sent (on the
// trade thread) and shown (after the window's slot). Undone when it goes.
class StampedRoad {
public:
    StampedRoad(e2e::Road& road, Stamps& stamps) : stamps_(stamps), broker_(road.broker_road().name())
    {
        Signal* receiver = road.window->_thread_Signal.get();
        QObject::connect(
            receiver, &Signal::get_signal, &context_,
            [this](const QString& text) { stamps_.mark(Stamps::Receiver, text, true); }, Qt::DirectConnection);
        QObject::connect(receiver, &Signal::get_signal, &gui_context_,
                         [this](const QString& text) { stamps_.mark(Stamps::Window, text, true); });
        auto* window = road.window.get();
        using Window = DuraZavuzovi::DashboardWindow;
        QObject::connect(
            window, &Window::sent_tableWidget_signal, &context_,
            [this](const QString&, const QString& pair, const QString&, const QString&, const QString&, double) {
                stamps_.mark(Stamps::RowSent, pair, false);
            },
            Qt::DirectConnection);
        QObject::connect(
            window, &Window::sent_tableWidget_signal, &gui_context_,
            [this](const QString&, const QString& pair, const QString&, const QString&, const QString&, double) {
                stamps_.mark(Stamps::RowShown, pair, false);
            },
            Qt::QueuedConnection);
        inner_ = robot::buy_adapter_for(broker_);
        robot::set_buy_adapter(broker_, [this, inner = inner_](robot::Buy* thread, const Json& js, double price,
                                                              const std::string& active, const std::string& direction) {
            stamps_.mark(Stamps::Trade, QString::fromStdString(active), false);
            stamps_.trade(true);
            struct Ended {
                Stamps& s;
                ~Ended() { s.trade(false); }
            } ended{stamps_};
            inner(thread, js, price, active, direction);
        });
    }
    ~StampedRoad() { robot::set_buy_adapter(broker_, inner_); }
    StampedRoad(const StampedRoad&) = delete;
    StampedRoad& operator=(const StampedRoad&) = delete;

    bool adapted() const { return static_cast<bool>(inner_); }

private:
    Stamps& stamps_;
    const std::string broker_;
    robot::BuyAdapter inner_;
    QObject context_;      // for slots run on the emitting thread
    QObject gui_context_;  // lives on the GUI thread: its slots run there
};

// ------------------------------------------------------------ measuring ---

struct Sample {
    double to_receiver_ms = 0;  // the receiver's emit
    double to_window_ms = 0;    // the end of the window's slot
    double to_trade_ms = 0;     // the trade thread calling the broker's buy adapter
    double to_order_ms = 0;     // the order at the peer: signal-to-order
    double peer_answer_ms = 0;  // the order at the peer to its answer handed to the peer's socket
};

struct Way {
    std::vector<Sample> road;
    std::vector<bench::Floor::Sample> floor;
};

struct Options {
    std::set<std::string> ways = {"single", "burst", "sparse"};
    int signals = 1000;
    int sparse = 30;
    int idle_s = 10;
    int qos = 1;
};

class RoadBench {
public:
    RoadBench(e2e::Road& road, bench::RawPublisher& alerts, bench::Floor& floor, Stamps& stamps,
              std::vector<std::string> symbols, const Options& options)
        : road_(road), alerts_(alerts), floor_(floor), stamps_(stamps), symbols_(std::move(symbols)),
          options_(options)
    {
    }

    // Runs on its own thread while the GUI thread runs the event loop.
    void run()
    {
        bench::name_this_thread("bench-runner");
        try {
            check_clock();
            if (options_.ways.count("single")) {
                floor_rounds(rounds() * 50, 1, single.floor);
                one_at_a_time();
            }
            if (options_.ways.count("burst")) {
                floor_rounds(rounds(), static_cast<int>(symbols_.size()), burst.floor);
                in_flight_bursts();
            }
            if (options_.ways.count("sparse"))
                sparse_signals();
            idle();
        } catch (const std::exception& e) {
            error = e.what();
        }
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }

    std::string error;
    long long clock_check_us = -1;
    Way single, burst, sparse;
    std::vector<double> row_shown_ms;  // a trade's row shown after the trade sent it
    bench::CpuUse cpu_single, cpu_burst;
    long long rss_kb_before = -1, rss_kb_held = -1, threads_before = -1, threads_held = -1;
    std::string census_held;
    double idle_cpu_percent = -1;

private:
    struct Order {
        std::string symbol;
        long long t_us = 0, reply_us = 0;
    };

    [[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

    // The peer's process.hrtime against our CLOCK_MONOTONIC: its reading must
    // fall between ours before and after asking.
    void check_clock()
    {
        const long long before = mono_us();
        const std::optional<long long> reply = road_.broker_road().peer_clock_us();
        const long long after = mono_us();
        if (!reply)
            fail("the broker's peer did not tell its clock");
        if (*reply < before || *reply > after)
            fail("the broker's peer clock is not CLOCK_MONOTONIC (" + std::to_string(*reply) + " outside [" +
                 std::to_string(before) + ", " + std::to_string(after) + "])");
        clock_check_us = after - before;
    }

    void floor_rounds(int rounds, int per_round, std::vector<bench::Floor::Sample>& out)
    {
        for (int r = 0; r < rounds; ++r) {
            auto samples = floor_.round(alerts_, per_round, options_.qos);
            if (samples.empty())
                fail("a floor record did not come back");
            out.insert(out.end(), samples.begin(), samples.end());
        }
    }

    // Publishes one alert per symbol, each stamped just before it leaves.
    std::map<std::string, long long> publish(const std::vector<std::string>& symbols, std::size_t round)
    {
        std::vector<std::string> payloads;
        for (std::size_t i = 0; i < symbols.size(); ++i)
            payloads.push_back(e2e::signal_record(symbols[i], (round + i) % 2 ? "sell" : "buy"));
        std::map<std::string, long long> stamps;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            stamps[symbols[i]] = mono_us();
            if (!alerts_.publish(road_.config().signal_key, payloads[i], options_.qos))
                fail("the signal broker did not take an alert");
        }
        return stamps;
    }

    // The orders of the published alerts, as the peer stamped them.
    std::vector<Order> orders_of(const std::map<std::string, long long>& published)
    {
        std::vector<Order> out;
        for (std::size_t i = 0; i < published.size(); ++i) {
            const auto order = road_.broker_road().next_order(20s);
            if (!order)
                fail("an order did not reach the broker (" + std::to_string(i) + " of " +
                     std::to_string(published.size()) + " did)");
            Order o;
            o.symbol = road_.broker_road().symbol_of(*order);
            if (o.symbol.empty() || !published.count(o.symbol))
                fail("an order for an asset no alert named: " + order->dump());
            o.t_us = order->value("t_us", 0LL);
            o.reply_us = order->value("reply_us", 0LL);
            out.push_back(o);
        }
        return out;
    }

    // The samples of a round whose orders are all in, once the window has
    // handled everything sent to it so far.
    void add_samples(const std::map<std::string, long long>& published, const std::vector<Order>& orders,
                     std::vector<Sample>& out)
    {
        QMetaObject::invokeMethod(road_.window.get(), [] {}, Qt::BlockingQueuedConnection);
        auto since = [](long long t, long long from) {
            return t ? static_cast<double>(t - from) / 1000.0 : -1.0;
        };
        for (const Order& o : orders) {
            const long long t_pub = published.at(o.symbol);
            Sample s;
            s.to_receiver_ms = since(stamps_.take(Stamps::Receiver, o.symbol), t_pub);
            s.to_window_ms = since(stamps_.take(Stamps::Window, o.symbol), t_pub);
            s.to_trade_ms = since(stamps_.take(Stamps::Trade, o.symbol), t_pub);
            s.to_order_ms = since(o.t_us, t_pub);
            s.peer_answer_ms = since(o.reply_us, o.t_us);
            out.push_back(s);
        }
        const auto rows = stamps_.take_pairs(Stamps::RowSent, Stamps::RowShown);
        row_shown_ms.insert(row_shown_ms.end(), rows.begin(), rows.end());
    }

    // Waits until at most n trades are still open; fails after a minute.
    void open_at_most(long long n)
    {
        if (!stamps_.wait_open_at_most(n, 60s))
            fail("trades did not end: " + std::to_string(stamps_.open()) + " still open");
    }

    // A round of one order per symbol on a road with no trade open. The
    // desk holds every order open, as options of a minute or more stay open
    // while the next signals come; once the round's orders are all in, it
    // closes them and their rows reach the window before the next round.
    // at_once: the round's alerts are published together (50 in flight),
    // else one at a time, each once the order before it is in and the window
    // has handled everything.
    void round(bool at_once, std::size_t r, std::vector<Sample>& out, bool census)
    {
        open_at_most(0);
        if (census) {
            rss_kb_before = bench::proc_status("VmRSS");
            threads_before = bench::proc_status("Threads");
        }
        road_.desk_outcomes(Json(std::vector<Json>(symbols_.size(), "hold")));
        if (at_once) {
            const auto published = publish(symbols_, r);
            add_samples(published, orders_of(published), out);
        } else {
            for (std::size_t i = 0; i < symbols_.size(); ++i) {
                const auto published = publish({symbols_[i]}, r + i);
                add_samples(published, orders_of(published), out);
            }
        }
        if (census) {
            rss_kb_held = bench::proc_status("VmRSS");
            threads_held = bench::proc_status("Threads");
            census_held = bench::thread_census();
        }
        if (road_.desk_close(8.5) != static_cast<int>(symbols_.size()))
            fail("the broker did not hold every order of the round");
        open_at_most(0);
        add_samples({}, {}, out);
    }

    // Rounds of 50 signals one at a time.
    void one_at_a_time()
    {
        const auto cpu0 = bench::cpu_snapshot();
        const long long t0 = mono_us();
        for (int r = 0; r < rounds(); ++r)
            round(false, static_cast<std::size_t>(r), single.road, false);
        cpu_single = bench::cpu_use(cpu0, bench::cpu_snapshot(), static_cast<double>(mono_us() - t0) / 1000.0);
    }

    // Rounds of 50 signals published at once.
    void in_flight_bursts()
    {
        const auto cpu0 = bench::cpu_snapshot();
        const long long t0 = mono_us();
        for (int r = 0; r < rounds(); ++r)
            round(true, static_cast<std::size_t>(r), burst.road, r + 1 == rounds());
        cpu_burst = bench::cpu_use(cpu0, bench::cpu_snapshot(), static_cast<double>(mono_us() - t0) / 1000.0);
    }

    int rounds() const { return (options_.signals + 49) / 50; }

    // Signals as they come in real life, more than a second apart, each on a
    // road with no trade open; between two, after more than a second of
    // quiet too, one record through the floor.
    void sparse_signals()
    {
        std::mt19937 random(20240501);
        std::uniform_int_distribution<int> gap_ms(1000, 2000);
        for (int i = 0; i < options_.sparse; ++i) {
            open_at_most(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
            const std::string& symbol = symbols_[static_cast<std::size_t>(i) % symbols_.size()];
            const auto published = publish({symbol}, static_cast<std::size_t>(i));
            const auto orders = orders_of(published);
            add_samples(published, orders, sparse.road);
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
            floor_rounds(1, 1, sparse.floor);
        }
    }

    // CPU used by the program while nothing happens.
    void idle()
    {
        const auto cpu0 = bench::cpu_snapshot();
        const long long t0 = mono_us();
        std::this_thread::sleep_for(std::chrono::seconds(options_.idle_s));
        // The whole process (its harness sleeps meanwhile): per-thread figures
        // come in clock ticks, too coarse for a few seconds of idling.
        idle_cpu_percent = 100.0 * (bench::cpu_snapshot().process_s - cpu0.process_s) /
                           (static_cast<double>(mono_us() - t0) / 1e6);
    }

    e2e::Road& road_;
    bench::RawPublisher& alerts_;
    bench::Floor& floor_;
    Stamps& stamps_;
    std::vector<std::string> symbols_;
    const Options& options_;
};

// -------------------------------------------------------------- reports ---

// One line of the closing table.
struct Figure {
    std::string road, way;
    bench::Stats order, floor;
    double p50_target = 0, p99_target = 0;  // 0: none
};

class Report {
public:
    template <class... Values>
    void add(const char* fmt, Values... values)
    {
        char line[512];
        std::snprintf(line, sizeof line, fmt, values...);
        out_ << line;
    }
    void add_text(const std::string& text) { out_ << text; }
    std::string take()
    {
        std::string s = out_.str();
        out_.str({});
        return s;
    }

    template <class T>
    bench::Stats stat_line(const char* what, const std::vector<T>& v, double T::*field)
    {
        std::vector<double> values;
        for (const T& s : v)
            if (s.*field >= 0)
                values.push_back(s.*field);
        const bench::Stats st = bench::stats_of(values);
        add("  %-44s n=%-5zu p50=%8.3f ms  p99=%8.3f ms  max=%8.3f ms\n", what, st.n, st.p50, st.p99, st.max);
        return st;
    }

private:
    std::ostringstream out_;
};

struct WayReport {
    const char* title;
    const Way* way;
    double p50_target, p99_target;
};

// Prints one road's figures; adds its lines to the closing table.
void report_road(Report& r, const std::string& road, const RoadBench& b, const Options& o,
                 std::vector<Figure>& table)
{
    r.add("clock check (the peer's CLOCK_MONOTONIC inside a %lld us round trip): ok\n", b.clock_check_us);
    const WayReport ways[] = {
        {"one signal at a time", &b.single, 0, 5},
        {"50 signals in flight", &b.burst, 2, 10},
        {"signals more than a second apart", &b.sparse, 0, 5},
    };
    for (const WayReport& w : ways) {
        if (w.way->road.empty())
            continue;
        r.add("%s:\n", w.title);
        r.add_text("  floor:\n");
        r.stat_line("  MQTT hop (publish to arrival callback)", w.way->floor, &bench::Floor::Sample::mqtt_ms);
        r.stat_line("  WebSocket frame, one way", w.way->floor, &bench::Floor::Sample::ws_one_way_ms);
        r.stat_line("  WebSocket round trip", w.way->floor, &bench::Floor::Sample::ws_round_trip_ms);
        const bench::Stats floor =
            r.stat_line("floor of signal-to-order (MQTT hop + frame)", w.way->floor, &bench::Floor::Sample::chain_ms);
        r.add_text("  road:\n");
        r.stat_line("  to the receiver's emit", w.way->road, &Sample::to_receiver_ms);
        r.stat_line("  to the end of the window's slot", w.way->road, &Sample::to_window_ms);
        r.stat_line("  to the trade thread's buy adapter", w.way->road, &Sample::to_trade_ms);
        const bench::Stats order = r.stat_line("signal-to-order", w.way->road, &Sample::to_order_ms);
        r.stat_line("  the peer's own answer to the order", w.way->road, &Sample::peer_answer_ms);
        r.add("  signal-to-order / floor: p50 %.1fx  p99 %.1fx\n", order.p50 / std::max(floor.p50, 1e-3),
              order.p99 / std::max(floor.p99, 1e-3));
        table.push_back({road, w.title, order, floor, w.p50_target, w.p99_target});
    }
    const bench::Stats rows = bench::stats_of(b.row_shown_ms);
    r.add("trade-list row shown after the trade sent it: n=%zu  p50=%.3f ms  p99=%.3f ms  max=%.3f ms\n", rows.n,
          rows.p50, rows.p99, rows.max);
    r.add_text("CPU, one at a time (" + std::to_string(b.single.road.size()) + " signals): " + b.cpu_single.text() + "\n");
    r.add_text("CPU, in flight (" + std::to_string(b.burst.road.size()) + " signals): " + b.cpu_burst.text() + "\n");
    r.add("50 trades in flight: resident memory %lld KiB (%lld KiB before), threads %lld (%lld before)\n",
          b.rss_kb_held, b.rss_kb_before, b.threads_held, b.threads_before);
    r.add_text("  threads held: " + b.census_held + "\n");
    r.add("idle for %d s: the program used %.2f %% of one core\n", o.idle_s, b.idle_cpu_percent);
}

void report_table(Report& r, const std::vector<Figure>& table)
{
    r.add_text("\nsignal-to-order on every road (floor: bare MQTT hop + WebSocket frame, same run):\n");
    r.add("%-14s %-33s %8s %8s %8s  %15s  %6s %6s  %s\n", "road", "way", "p50 ms", "p99 ms", "max ms",
          "floor p50/p99", "x p50", "x p99", "target");
    for (const Figure& f : table) {
        const bool p50_ok = f.p50_target == 0 || f.order.p50 < f.p50_target;
        const bool p99_ok = f.order.p99 < f.p99_target;
        std::string target = f.p50_target > 0 ? "p50<" + std::to_string(static_cast<int>(f.p50_target)) + " " : "";
        target += "p99<" + std::to_string(static_cast<int>(f.p99_target)) + ": " + (p50_ok && p99_ok ? "met" : "MISSED");
        char floor[32];
        std::snprintf(floor, sizeof floor, "%.3f/%.3f", f.floor.p50, f.floor.p99);
        r.add("%-14s %-33s %8.3f %8.3f %8.3f  %15s  %6.1f %6.1f  %s\n", f.road.c_str(), f.way.c_str(), f.order.p50,
              f.order.p99, f.order.max, floor, f.order.p50 / std::max(f.floor.p50, 1e-3),
              f.order.p99 / std::max(f.floor.p99, 1e-3), target.c_str());
    }
}

// --------------------------------------------------------------- driving ---

// Brings one broker's road up, measures it and takes it down; "" or what failed.
std::string bench_road(const RoadChoice& choice, const Options& options, bench::Floor& floor, Report& report,
                       std::vector<Figure>& table)
{
    const std::vector<std::string> symbols = plain_symbols(50);
    e2e::RoadConfig config;
    // PEXARON_BENCH_TRANSCRIPT=<file>: the peer prints every frame and its
    // transcript is written to <file>.<road> (slower; for finding out what went wrong).
    const char* transcript = std::getenv("PEXARON_BENCH_TRANSCRIPT");
    config.record_frames = transcript != nullptr;
    config.payouts.clear();
    for (const std::string& s : symbols)
        config.payouts.emplace_back(s, 0.85);

    e2e::Road road(choice.make(), config);
    const std::string name(road.broker_road().name());
    report.add("\n== %s (%s): %d signals one at a time and %d in flight, in rounds of %zu held open; %d seconds "
               "apart; alerts at QoS %d ==\n",
               name.c_str(), choice.key, options.signals, options.signals, symbols.size(), options.sparse, options.qos);
    if (const std::string why = road.start(); !why.empty())
        return why;
    if (!road.arm())
        return "trading could not be armed";
    Stamps stamps;
    std::string error;
    {
        StampedRoad stamped(road, stamps);
        if (!stamped.adapted())
            return "no buy adapter serves " + name;
        bench::RawPublisher alerts;
        if (std::string why = alerts.open(road.broker.host(), road.broker.port(), "bench-alerts"); !why.empty())
            return why;
        if (std::string why = floor.connect_mqtt(road.broker.host(), road.broker.port(),
                                                 road.config().signal_key + "/floor");
            !why.empty())
            return why;
        RoadBench b(road, alerts, floor, stamps, symbols, options);
        std::thread runner([&] { b.run(); });
        QApplication::exec();
        runner.join();
        floor.disconnect_mqtt();
        error = b.error;
        if (error.empty())
            report_road(report, choice.key, b, options, table);
    }
    if (transcript)
        std::ofstream(std::string(transcript) + "." + choice.key) << road.broker_road().transcript();
    road.stop();
    return error;
}

int arg_value(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

std::string arg_text(int argc, char** argv, const char* name, const char* fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return argv[i + 1];
    return fallback;
}

bool has_flag(int argc, char** argv, const char* name)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return true;
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (has_flag(argc, argv, "--list")) {
        for (const RoadChoice& c : road_choices())
            std::printf("%s\n", c.key);
        return 0;
    }
    Options options;
    // Whole rounds of 50 (one order per symbol).
    options.signals = (std::max(1, arg_value(argc, argv, "--signals", 1000)) + 49) / 50 * 50;
    options.sparse = std::max(0, arg_value(argc, argv, "--sparse", 30));
    options.idle_s = std::max(1, arg_value(argc, argv, "--idle-seconds", 10));
    // The QoS the alerts are published with (the receiver subscribes with 2).
    options.qos = std::clamp(arg_value(argc, argv, "--qos", 1), 0, 1);
    {
        // --ways single,burst,sparse: measure only some ways (all by default).
        std::stringstream in(arg_text(argc, argv, "--ways", "single,burst,sparse"));
        options.ways.clear();
        for (std::string way; std::getline(in, way, ',');)
            options.ways.insert(way);
    }
    std::vector<const RoadChoice*> chosen;
    {
        const std::string list = arg_text(argc, argv, "--broker", "all");
        std::stringstream in(list);
        std::string key;
        while (std::getline(in, key, ',')) {
            bool found = false;
            for (const RoadChoice& c : road_choices())
                if (key == "all" || key == c.key) {
                    if (std::find(chosen.begin(), chosen.end(), &c) == chosen.end())
                        chosen.push_back(&c);
                    found = true;
                }
            if (!found) {
                std::fprintf(stderr, "bench_signal_road: no road \"%s\" (--list names them)\n", key.c_str());
                return 2;
            }
        }
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName("pexaron-signal-bench");
    QApplication::setOrganizationName("pexaron-signal-bench");
    // The road's console lines go nowhere, as they do for the program
    // started from the desktop; the figures go to the standard output kept here.
    const int report_fd = ::dup(STDOUT_FILENO);
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;
    auto print = [report_fd](const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(report_fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    };

    Report report;
    bench::Floor floor;
    if (const std::string why = floor.start(); !why.empty()) {
        print("bench_signal_road: " + why + "\n");
        return 1;
    }
    {
        const long long before = mono_us();
        const auto theirs = floor.peer_clock_us();
        const long long after = mono_us();
        if (!theirs || *theirs < before || *theirs > after) {
            print("bench_signal_road: the floor's peer clock is not CLOCK_MONOTONIC\n");
            return 1;
        }
    }
    report.add("signal road on loopback, %u cores, load average at start: %s", std::thread::hardware_concurrency(),
               bench::read_file("/proc/loadavg").c_str());
    print(report.take());
    std::vector<Figure> table;
    bool failed = false;
    for (const RoadChoice* choice : chosen) {
        const std::string why = bench_road(*choice, options, floor, report, table);
        if (!why.empty()) {
            report.add_text(std::string("bench_signal_road: ") + choice->key + ": " + why + "\n");
            failed = true;
        }
        print(report.take());
    }
    floor.stop();
    if (failed)
        return 1;
    report_table(report, table);
    report.add("load average at the end: %s", bench::read_file("/proc/loadavg").c_str());
    double worst = 0;
    for (const Figure& f : table)
        worst = std::max(worst, f.order.p99);
    report.add("signal_to_order_p99_ms=%.3f\n", worst);
    print(report.take());
    return 0;
}
