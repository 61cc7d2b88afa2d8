// How fast a signal travels the road on loopback: an alert published on the
// trader's signal key (real mosquitto) reaches the main window (offscreen),
// becomes a trade thread and an order through the IQ Option client at the
// scripted broker. Prints, over at least 1,000 signals:
//   1. signal-to-order: the publish to the order frame arriving at the broker;
//   2. signal-to-confirmation: the publish to the client holding the order id,
//      and how long after the broker's answer that is;
//   3. the same two with 50 signals in flight at once (martingale off);
//   4. resident memory and thread count with 50 trades in flight, and the CPU
//      used while idle for 10 s;
//   5. signal-to-order for signals more than a second apart, as they come in
//      real life.
// The last line is signal_to_order_p99_ms=<number>.
//
// Both sides stamp with CLOCK_MONOTONIC: the broker's process.hrtime reads the
// same system-wide clock, which the program checks at start.
//
//   bench_signal_road [--signals N] [--sparse N] [--idle-seconds S] [--qos 0|1] [--keep-awake 0|1]
#include "e2e/iqoption_road.h"
#include "e2e/signal_road.h"

#include "DuraZavuzovi/durazavuzovi.h"
#include "diroderorir/constants.h"
#include "diroderorir/vo_vavive.h"
#include "platform/logging.h"

#include <QApplication>
#include <QMetaObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using e2e::Json;
using namespace std::chrono_literals;

long long mono_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// The logged-in IQ Option client with a stamp where the trade thread gets
// the order id back and where it gets the result; everything else is passed
// through unchanged.
class StampingClient : public diroderorir::VO_VaviveSurface, public diroderorir::VO_VavivePayouts {
public:
    struct Confirmation {
        long long t_us = 0;
        bool ok = false;
    };

    explicit StampingClient(std::shared_ptr<diroderorir::VO_Vavive> inner) : inner_(std::move(inner))
    {
        // The login's observer (the broker link's sign of life), plus a stamp
        // where the receive thread gets the broker's answer to an order.
        inner_->set_call_back_for_client([this](const Json& message) {
            global_value::call_back_update_broker_connect(message);
            const Json* name = platform::find_member(message, "name");
            const Json* msg = platform::find_member(message, "msg");
            const Json* id = msg ? platform::find_member(*msg, "id") : nullptr;
            if (name && *name == "option" && id)
                stage("answer received", platform::py::str(*id));
        });
    }

    std::pair<bool, std::string> connect() override { return inner_->connect(); }
    bool change_balance(const std::string& mode) override { return inner_->change_balance(mode); }
    std::optional<double> get_balance() override { return inner_->get_balance(); }
    void set_call_back_for_client(Observer observer) override { inner_->set_call_back_for_client(std::move(observer)); }
    void close() override { inner_->close(); }
    Json get_all_profit_v2() override { return inner_->get_all_profit_v2(); }

    std::optional<std::pair<bool, Json>> buy(double price, const std::string& ACTIVES, const std::string& ACTION,
                                             int expirations, std::chrono::milliseconds timeout,
                                             double polling) override
    {
        stage("buy", ACTIVES);
        auto answer = inner_->buy(price, ACTIVES, ACTION, expirations, timeout, polling);
        const long long t = mono_us();
        {
            std::lock_guard lock(mutex_);
            confirmations_[ACTIVES].push_back({t, answer && answer->first});
        }
        cv_.notify_all();
        return answer;
    }

    diroderorir::CheckWinResult check_win(const Json& external_id, std::chrono::milliseconds timeout,
                                          double polling_time) override
    {
        auto result = inner_->check_win(external_id, timeout, polling_time);
        {
            std::lock_guard lock(mutex_);
            ++results_;
        }
        cv_.notify_all();
        return result;
    }

    // A stage of the road reached for the symbol's signal (any thread).
    void stage(const std::string& name, const std::string& symbol)
    {
        const long long t = mono_us();
        std::lock_guard lock(mutex_);
        stages_[{name, symbol}].push_back(t);
    }
    // The oldest stamp of that stage for the symbol (0 when none).
    long long take_stage(const std::string& name, const std::string& symbol)
    {
        std::lock_guard lock(mutex_);
        auto& list = stages_[{name, symbol}];
        if (list.empty())
            return 0;
        const long long t = list.front();
        list.pop_front();
        return t;
    }

    // The next confirmation for the symbol, within the deadline.
    std::optional<Confirmation> take_confirmation(const std::string& symbol, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, timeout, [&] { return !confirmations_[symbol].empty(); }))
            return std::nullopt;
        Confirmation c = confirmations_[symbol].front();
        confirmations_[symbol].pop_front();
        return c;
    }
    // Waits until `n` results came back in all.
    bool wait_results(long long n, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return results_ >= n; });
    }
    long long results() const
    {
        std::lock_guard lock(mutex_);
        return results_;
    }

private:
    std::shared_ptr<diroderorir::VO_Vavive> inner_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::map<std::string, std::deque<Confirmation>> confirmations_;
    std::map<std::pair<std::string, std::string>, std::deque<long long>> stages_;
    long long results_ = 0;
};

// A minimal MQTT 3.1.1 publisher on a socket with Nagle's algorithm off:
// the stamp taken right before a publish is the moment its bytes leave, and
// a burst is not held back by the publisher's own socket. (The Paho client
// leaves Nagle on, which holds a burst's later records until the broker
// acknowledges the first at the TCP level.)
class RawPublisher {
public:
    RawPublisher() = default;
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;
    ~RawPublisher() { close(); }

    std::string open(const std::string& host, int port, const std::string& client_id)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        if (fd_ < 0 || ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
            ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return "the alert publisher could not reach the signal broker";
        const int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // CONNECT: protocol "MQTT" level 4, clean session, no keep-alive.
        std::string body = std::string("\0\x04MQTT\x04\x02\0\0", 10) + text(client_id);
        if (!write_all(packet(0x10, body)))
            return "the alert publisher could not connect";
        char connack[4];
        if (!read_all(connack, sizeof connack) || connack[0] != 0x20 || connack[3] != 0)
            return "the signal broker refused the alert publisher";
        // Acknowledgements of QoS 1 and 2 records are read and let go.
        reader_ = std::thread([this] {
            char buffer[4096];
            while (::recv(fd_, buffer, sizeof buffer, 0) > 0) {
            }
        });
        return {};
    }

    // One PUBLISH (QoS 0 or 1); false when the socket took it not.
    bool publish(const std::string& topic, const std::string& payload, int qos)
    {
        std::string body = text(topic);
        if (qos > 0) {
            const std::uint16_t id = next_id_++ == 0 ? next_id_++ : static_cast<std::uint16_t>(next_id_ - 1);
            body += static_cast<char>(id >> 8);
            body += static_cast<char>(id & 0xff);
        }
        body += payload;
        return write_all(packet(static_cast<unsigned char>(0x30 | (std::min(qos, 1) << 1)), body));
    }

    void close()
    {
        if (fd_ >= 0) {
            write_all(std::string("\xe0\x00", 2));
            ::shutdown(fd_, SHUT_RDWR);
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    static std::string text(const std::string& s)
    {
        return std::string{static_cast<char>(s.size() >> 8), static_cast<char>(s.size() & 0xff)} + s;
    }
    static std::string packet(unsigned char type, const std::string& body)
    {
        std::string out(1, static_cast<char>(type));
        std::size_t n = body.size();
        do {
            unsigned char byte = n % 128;
            n /= 128;
            if (n > 0)
                byte |= 0x80;
            out += static_cast<char>(byte);
        } while (n > 0);
        return out + body;
    }
    bool write_all(const std::string& bytes)
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool read_all(char* buffer, std::size_t size)
    {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::recv(fd_, buffer + done, size - done, 0);
            if (n <= 0)
                return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_ = -1;
    std::uint16_t next_id_ = 1;
    std::thread reader_;
};

struct Sample {
    // Where the time goes: to the receiver's emit, to the end of the
    // window's slot, to the trade thread calling the client.
    double to_receiver_ms = 0;
    double to_window_ms = 0;
    double to_client_ms = 0;
    double to_order_ms = 0;
    double to_confirmation_ms = 0;
    double confirmation_after_answer_ms = 0;
    double answer_received_after_sent_ms = 0;  // the broker's answer on the client's receive thread
};

struct Stats {
    double p50 = 0, p99 = 0, max = 0;
};

Stats stats_of(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const std::size_t i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))) - 1;
        return v[std::min(i, v.size() - 1)];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

// How many threads of this process carry each name.
std::string thread_census()
{
    std::map<std::string, int> names;
    const std::string dir = "/proc/self/task";
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream f(entry.path() / "comm");
        std::string name;
        std::getline(f, name);
        ++names[name];
    }
    std::string out;
    for (const auto& [name, n] : names)
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return out;
}

// CPU seconds of a /proc/<...>/stat file (user + system).
double stat_cpu_seconds(const std::string& path)
{
    std::ifstream f(path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
        if (i == 15)
            break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds per thread name of this process, and of its child processes by name.
std::map<std::string, double> cpu_by_thread()
{
    std::map<std::string, double> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream f(entry.path() / "comm");
        std::string name;
        std::getline(f, name);
        out[name] += stat_cpu_seconds((entry.path() / "stat").string());
    }
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = (entry.path() / "stat").string();
        std::ifstream f(stat);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto close = text.rfind(')');
        const auto open = text.find('(');
        if (close == std::string::npos || open == std::string::npos)
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == self)
            out["child " + text.substr(open + 1, close - open - 1)] += stat_cpu_seconds(stat);
    }
    return out;
}

// A field of /proc/self/status ("VmRSS", "Threads"), as its first number.
long long proc_status(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size());
    return -1;
}

double cpu_seconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Symbols of the built-in asset table whose id names them back, so an order
// frame's asset id tells which signal it came from.
std::vector<std::string> distinct_symbols(std::size_t n)
{
    std::vector<std::string> out;
    const auto table = diroderorir::ACTIVES();
    for (const auto& [name, id] : table->rows()) {
        if (out.size() == n)
            break;
        if (table->find_name(id) == name && name.find_first_of(" \"\\") == std::string::npos)
            out.push_back(name);
    }
    return out;
}

class Bench {
public:
    Bench(e2e::Road& road, RawPublisher& alerts, StampingClient*& stamps, std::vector<std::string> symbols,
          int signals, int sparse, int idle_s, int qos)
        : road_(road), alerts_(alerts), stamps_(stamps), symbols_(std::move(symbols)), signals_(signals),
          sparse_(sparse), idle_s_(idle_s), qos_(qos)
    {
    }

    // Runs on its own thread while the GUI thread runs the event loop.
    void run()
    {
        try {
            check_clock();
            one_at_a_time();
            in_flight_bursts();
            sparse_signals();
            idle();
        } catch (const std::exception& e) {
            error = e.what();
        }
        QMetaObject::invokeMethod(qApp, [] { QApplication::quit(); }, Qt::QueuedConnection);
    }

    std::string error;
    long long clock_check_us = -1;
    std::vector<Sample> single, burst, sparse;
    // How long the window takes to show a trade's row once the trade sent it.
    std::vector<double> row_ms;
    long long rss_kb_before = -1, rss_kb_held = -1, threads_before = -1, threads_held = -1;
    std::string census_before, census_held;
    std::string burst_cpu;
    double idle_cpu_percent = -1;

private:
    void fail(const std::string& why) { throw std::runtime_error(why); }

    // The broker's process.hrtime against our CLOCK_MONOTONIC: its reading
    // must fall between ours before and after asking.
    void check_clock()
    {
        const long long before = mono_us();
        const std::optional<long long> reply = road_.broker_road().peer_clock_us();
        const long long after = mono_us();
        if (!reply)
            fail("the broker did not tell its clock");
        const long long theirs = *reply;
        if (theirs < before || theirs > after)
            fail("the broker's clock is not CLOCK_MONOTONIC (" + std::to_string(theirs) + " outside [" +
                 std::to_string(before) + ", " + std::to_string(after) + "])");
        clock_check_us = after - before;
    }

    // Publishes one alert per symbol, stamped just before the publish.
    std::map<std::string, long long> publish(const std::vector<std::string>& symbols, std::size_t round)
    {
        std::map<std::string, long long> stamps;
        for (std::size_t i = 0; i < symbols.size(); ++i) {
            const std::string payload = e2e::signal_record(symbols[i], (round + i) % 2 ? "sell" : "buy");
            stamps[symbols[i]] = mono_us();
            if (!alerts_.publish(road_.config().signal_key, payload, qos_))
                fail("the signal broker did not take an alert");
        }
        return stamps;
    }

    // Collects the orders and confirmations of one round.
    void collect(const std::map<std::string, long long>& published, std::vector<Sample>& out)
    {
        std::map<std::string, Sample> got;
        for (std::size_t i = 0; i < published.size(); ++i) {
            const auto order = road_.broker_road().next_order(20s);
            if (!order)
                fail("an order did not reach the broker");
            const std::string symbol = road_.broker_road().symbol_of(*order);
            if (symbol.empty() || !published.count(symbol))
                fail("an order for an asset no alert named");
            const auto confirmation = stamps_->take_confirmation(symbol, 20s);
            if (!confirmation || !confirmation->ok)
                fail("the client got no order id for " + symbol);
            const long long t_pub = published.at(symbol);
            Sample s;
            s.to_receiver_ms = static_cast<double>(stamps_->take_stage("receiver", symbol) - t_pub) / 1000.0;
            s.to_window_ms = static_cast<double>(stamps_->take_stage("window", symbol) - t_pub) / 1000.0;
            s.to_client_ms = static_cast<double>(stamps_->take_stage("buy", symbol) - t_pub) / 1000.0;
            s.to_order_ms = static_cast<double>((*order)["t_us"].get<long long>() - t_pub) / 1000.0;
            s.to_confirmation_ms = static_cast<double>(confirmation->t_us - t_pub) / 1000.0;
            s.answer_received_after_sent_ms =
                static_cast<double>(stamps_->take_stage("answer received", platform::py::str((*order)["order_id"])) -
                                    (*order)["reply_us"].get<long long>()) /
                1000.0;
            s.confirmation_after_answer_ms =
                static_cast<double>(confirmation->t_us - (*order)["reply_us"].get<long long>()) / 1000.0;
            got[symbol] = s;
        }
        for (auto& [symbol, s] : got)
            out.push_back(s);
    }

    void wait_results(long long n)
    {
        if (!stamps_->wait_results(n, 60s))
            fail("trades did not end: " + std::to_string(stamps_->results()) + " of " + std::to_string(n));
    }

    // (1) and (2): one signal at a time, each after the trade before it ended.
    void one_at_a_time()
    {
        const long long before = stamps_->results();
        for (int i = 0; i < signals_; ++i) {
            const std::string& symbol = symbols_[static_cast<std::size_t>(i) % symbols_.size()];
            collect(publish({symbol}, static_cast<std::size_t>(i)), single);
            wait_results(before + i + 1);
            settle();
            const long long emitted = stamps_->take_stage("row emitted", symbol);
            const long long shown = stamps_->take_stage("row shown", symbol);
            if (emitted && shown)
                row_ms.push_back(static_cast<double>(shown - emitted) / 1000.0);
        }
    }

    // (3) and (4): rounds of 50 alerts published at once. The trades stay
    // open at the broker until the round's orders are all confirmed, as
    // options of a minute or more do; then they close and the next round
    // starts on an idle road.
    void in_flight_bursts()
    {
        const auto cpu_before = cpu_by_thread();
        const long long t0 = mono_us();
        const int rounds = (signals_ + 49) / 50;
        for (int r = 0; r < rounds; ++r) {
            const bool last = r + 1 == rounds;
            if (last) {
                rss_kb_before = proc_status("VmRSS");
                threads_before = proc_status("Threads");
                census_before = thread_census();
            }
            Json holds = Json::array();
            for (std::size_t i = 0; i < symbols_.size(); ++i)
                holds.push_back("hold");
            road_.desk_outcomes(holds);
            const long long before = stamps_->results();
            collect(publish(symbols_, static_cast<std::size_t>(r)), burst);
            if (last) {
                rss_kb_held = proc_status("VmRSS");
                threads_held = proc_status("Threads");
                census_held = thread_census();
            }
            if (road_.desk_close(8.5) != static_cast<int>(symbols_.size()))
                fail("the broker did not hold every order of the round");
            wait_results(before + static_cast<long long>(symbols_.size()));
            settle();
        }
        const long long t1 = mono_us();
        for (const auto& [name, seconds] : cpu_by_thread()) {
            const double used = seconds - (cpu_before.count(name) ? cpu_before.at(name) : 0.0);
            if (used > 0.0005)
                burst_cpu += name + " " + std::to_string(static_cast<int>(used * 1000)) + " ms, ";
        }
        burst_cpu += "over " + std::to_string((t1 - t0) / 1000) + " ms";
    }

    // Waits until every trade thread has ended and the window has handled
    // everything they sent, so the next signal meets an idle road.
    void settle()
    {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        for (;;) {
            bool done = false;
            QMetaObject::invokeMethod(
                road_.window.get(), [&] { done = road_.trades_finished(); }, Qt::BlockingQueuedConnection);
            if (done)
                break;
            if (std::chrono::steady_clock::now() > deadline)
                fail("trade threads did not end");
            std::this_thread::sleep_for(1ms);
        }
        // Rows posted before the last trade ended are handled before this.
        QMetaObject::invokeMethod(road_.window.get(), [] {}, Qt::BlockingQueuedConnection);
    }

    // (5): signals as they come in real life, one to three seconds apart.
    void sparse_signals()
    {
        const long long before = stamps_->results();
        std::mt19937 random(20240501);
        std::uniform_int_distribution<int> gap_ms(1000, 3000);
        for (int i = 0; i < sparse_; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(gap_ms(random)));
            const std::string& symbol = symbols_[static_cast<std::size_t>(i) % symbols_.size()];
            collect(publish({symbol}, static_cast<std::size_t>(i)), sparse);
            wait_results(before + i + 1);
            settle();
        }
    }

    // CPU used by the whole process while nothing happens.
    void idle()
    {
        const double cpu0 = cpu_seconds();
        const long long t0 = mono_us();
        std::this_thread::sleep_for(std::chrono::seconds(idle_s_));
        const double cpu1 = cpu_seconds();
        const long long t1 = mono_us();
        idle_cpu_percent = 100.0 * (cpu1 - cpu0) / (static_cast<double>(t1 - t0) / 1e6);
    }

    e2e::Road& road_;
    RawPublisher& alerts_;
    StampingClient*& stamps_;
    std::vector<std::string> symbols_;
    int signals_;
    int sparse_;
    int idle_s_;
    int qos_;
};

int arg_value(int argc, char** argv, const char* name, int fallback)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], name) == 0)
            return std::atoi(argv[i + 1]);
    return fallback;
}

}  // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int signals = std::max(1, arg_value(argc, argv, "--signals", 1000));
    const int sparse = std::max(0, arg_value(argc, argv, "--sparse", 30));
    // --keep-awake 1: another client of the same MQTT library gets a message
    // every 250 ms, so the library's network thread never meets an idle
    // second (after which it sleeps 100 ms without watching its sockets):
    // the figures of the road without that pause.
    const bool keep_awake = arg_value(argc, argv, "--keep-awake", 0) != 0;
    const int idle_s = std::max(1, arg_value(argc, argv, "--idle-seconds", 10));
    // The QoS the alerts are published with (the receiver subscribes with 2).
    const int qos = std::clamp(arg_value(argc, argv, "--qos", 1), 0, 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName("pexaron-signal-bench");
    QApplication::setOrganizationName("pexaron-signal-bench");
    // The road's console lines go nowhere, as they do for the program
    // started from the desktop; the figures go to the standard output kept here.
    const int report_fd = ::dup(STDOUT_FILENO);
    if (!std::freopen("/dev/null", "w", stdout))
        return 1;

    const std::vector<std::string> symbols = distinct_symbols(50);
    StampingClient* stamps = nullptr;
    e2e::RoadConfig config;
    // PEXARON_BENCH_TRANSCRIPT=<file>: the broker prints every frame and its
    // transcript is written there (slower; for finding out what went wrong).
    const char* transcript = std::getenv("PEXARON_BENCH_TRANSCRIPT");
    config.record_frames = transcript != nullptr;
    config.payouts.clear();
    for (const std::string& s : symbols)
        config.payouts.emplace_back(s, 0.85);
    config.session_client = [&stamps](std::shared_ptr<BrokerClient> client) {
        auto wrapped = std::make_shared<StampingClient>(std::dynamic_pointer_cast<diroderorir::VO_Vavive>(client));
        stamps = wrapped.get();
        return std::shared_ptr<BrokerClient>(wrapped);
    };

    auto report = [report_fd](const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(report_fd, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    };

    e2e::Road road(std::make_unique<e2e::IqOptionRoad>(), config);
    if (const std::string why = road.start(); !why.empty()) {
        report("bench_signal_road: " + why + "\n");
        return 1;
    }
    if (!road.arm()) {
        report("bench_signal_road: trading could not be armed\n");
        return 1;
    }
    // Stage stamps: the receiver's emit (on its thread) and the end of the
    // window's slot (connected after it, so it runs right after it).
    auto symbol_of = [](const QString& text) {
        const auto record = platform::parse_json(text.toStdString());
        const Json* symbol = record ? platform::find_member(*record, "symbol") : nullptr;
        return symbol && symbol->is_string() ? symbol->get<std::string>() : std::string();
    };
    QObject after_window;
    Signal* receiver = road.window->_thread_Signal.get();
    QObject::connect(
        receiver, &Signal::get_signal, receiver,
        [&](const QString& text) { stamps->stage("receiver", symbol_of(text)); }, Qt::DirectConnection);
    QObject::connect(receiver, &Signal::get_signal, &after_window,
                     [&](const QString& text) { stamps->stage("window", symbol_of(text)); });
    // The same for the trade-list rows: sent on the trade thread, shown once
    // the window's own slot has run.
    QObject::connect(
        road.window.get(), &DuraZavuzovi::DashboardWindow::sent_tableWidget_signal, road.window.get(),
        [&](const QString&, const QString& pair, const QString&, const QString&, const QString&, double) {
            stamps->stage("row emitted", pair.toStdString());
        },
        Qt::DirectConnection);
    QObject::connect(road.window.get(), &DuraZavuzovi::DashboardWindow::sent_tableWidget_signal, &after_window,
                     [&](const QString&, const QString& pair, const QString&, const QString&, const QString&,
                         double) { stamps->stage("row shown", pair.toStdString()); },
                     Qt::QueuedConnection);

    RawPublisher alerts;
    if (const std::string why = alerts.open(road.broker.host(), road.broker.port(), "bench-alerts"); !why.empty()) {
        report("bench_signal_road: " + why + "\n");
        return 1;
    }
    RawPublisher pulses;
    std::atomic<bool> pulsing{keep_awake};
    std::thread pulse_thread;
    if (keep_awake) {
        const std::string topic = road.config().signal_key + "-keep-awake";
        if (!road.alerts.subscribe(topic) ||
            !pulses.open(road.broker.host(), road.broker.port(), "bench-keep-awake").empty()) {
            report("bench_signal_road: the keep-awake client could not start\n");
            return 1;
        }
        pulse_thread = std::thread([&pulses, &pulsing, topic] {
            while (pulsing.load()) {
                pulses.publish(topic, "awake", 0);
                std::this_thread::sleep_for(250ms);
            }
        });
    }
    Bench bench(road, alerts, stamps, symbols, signals, sparse, idle_s, qos);
    std::thread runner([&] { bench.run(); });
    app.exec();
    runner.join();
    pulsing = false;
    if (pulse_thread.joinable())
        pulse_thread.join();
    if (transcript)
        std::ofstream(transcript) << road.broker_road().transcript();
    road.stop();

    std::ostringstream out;
    char line[256];
    if (!bench.error.empty()) {
        report("bench_signal_road: " + bench.error + "\n");
        return 1;
    }
    auto add = [&](const char* fmt, auto... values) {
        std::snprintf(line, sizeof line, fmt, values...);
        out << line;
    };
    add("signal road on loopback: %d signals one at a time, %zu in rounds of %zu in flight, alerts at QoS %d%s\n",
        signals, bench.burst.size(), symbols.size(), qos,
        keep_awake ? ", MQTT network thread kept awake" : "");
    add("clock check (broker's CLOCK_MONOTONIC inside a %lld us round trip): ok\n", bench.clock_check_us);
    // The printing helper writes to stdout, which is silenced: format here.
    auto stat_line = [&](const char* what, const std::vector<Sample>& v, double Sample::*field) {
        std::vector<double> values;
        for (const Sample& s : v)
            values.push_back(s.*field);
        const Stats st = stats_of(values);
        add("  %-40s n=%zu  p50=%.3f ms  p99=%.3f ms  max=%.3f ms\n", what, values.size(), st.p50, st.p99, st.max);
        return st;
    };
    out << "one signal at a time:\n";
    stat_line("  to the receiver's emit", bench.single, &Sample::to_receiver_ms);
    stat_line("  to the end of the window's slot", bench.single, &Sample::to_window_ms);
    stat_line("  to the client's buy call", bench.single, &Sample::to_client_ms);
    const Stats single_order = stat_line("signal-to-order", bench.single, &Sample::to_order_ms);
    stat_line("signal-to-confirmation", bench.single, &Sample::to_confirmation_ms);
    stat_line("  answer on the client's receive thread", bench.single, &Sample::answer_received_after_sent_ms);
    stat_line("confirmation after the broker's answer", bench.single, &Sample::confirmation_after_answer_ms);
    out << "50 signals in flight:\n";
    stat_line("  to the receiver's emit", bench.burst, &Sample::to_receiver_ms);
    stat_line("  to the end of the window's slot", bench.burst, &Sample::to_window_ms);
    stat_line("  to the client's buy call", bench.burst, &Sample::to_client_ms);
    const Stats burst_order = stat_line("signal-to-order", bench.burst, &Sample::to_order_ms);
    stat_line("signal-to-confirmation", bench.burst, &Sample::to_confirmation_ms);
    stat_line("  answer on the client's receive thread", bench.burst, &Sample::answer_received_after_sent_ms);
    stat_line("confirmation after the broker's answer", bench.burst, &Sample::confirmation_after_answer_ms);
    Stats sparse_order;
    if (!bench.sparse.empty()) {
        out << "signals more than a second apart:\n";
        stat_line("  to the receiver's emit", bench.sparse, &Sample::to_receiver_ms);
        sparse_order = stat_line("signal-to-order", bench.sparse, &Sample::to_order_ms);
        stat_line("signal-to-confirmation", bench.sparse, &Sample::to_confirmation_ms);
    }
    {
        const Stats rows = stats_of(bench.row_ms);
        add("trade-list row shown after the trade sent it (up to 550 rows): n=%zu  p50=%.3f ms  p99=%.3f ms  "
            "max=%.3f ms\n",
            bench.row_ms.size(), rows.p50, rows.p99, rows.max);
    }
    out << "  CPU used during the rounds: " << bench.burst_cpu << "\n";
    add("50 trades in flight: resident memory %lld KiB (%lld KiB before), threads %lld (%lld before)\n",
        bench.rss_kb_held, bench.rss_kb_before, bench.threads_held, bench.threads_before);
    out << "  threads before: " << bench.census_before << "\n  threads held: " << bench.census_held << "\n";
    add("idle for %d s: CPU %.2f %% of one core\n", idle_s, bench.idle_cpu_percent);
    add("signal_to_order_p99_ms=%.3f\n", std::max({single_order.p99, burst_order.p99, sparse_order.p99}));
    report(out.str());
    return 0;
}
