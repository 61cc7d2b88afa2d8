#pragma once
// What the benchmark's parts share: the clock every stamp is read from,
// percentiles, and where the CPU goes (the program, the harness, the peers).
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// CLOCK_MONOTONIC in microseconds: the clock every peer stamps with too
// (node's process.hrtime reads the same system-wide clock).
inline long long mono_us()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// Threads of the harness carry names that start with "bench-" (or "child-":
// the readers of the peers' output), so their CPU is told apart from the
// program's. At most 15 characters.
inline void name_this_thread(const char* name)
{
    pthread_setname_np(pthread_self(), name);
}

inline bool harness_thread(const std::string& name)
{
    // MQTTAsync_*: the road's own alert client (the program uses the other client of that library).
    return name.rfind("bench-", 0) == 0 || name.rfind("child-", 0) == 0 || name.rfind("MQTTAsync_", 0) == 0;
}

struct Stats {
    std::size_t n = 0;
    double p50 = 0, p99 = 0, max = 0;
};

inline Stats stats_of(std::vector<double> v)
{
    Stats s;
    s.n = v.size();
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
        return v[std::min(i == 0 ? 0 : i - 1, v.size() - 1)];
    };
    s.p50 = at(0.50);
    s.p99 = at(0.99);
    s.max = v.back();
    return s;
}

inline std::string read_file(const std::string& path)
{
    std::ifstream f(path);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// The name and the user + system CPU seconds of a /proc/.../stat file, and
// its parent's pid.
struct ProcStat {
    std::string name;
    std::string ppid;
    double cpu_s = 0;
};

inline ProcStat proc_stat(const std::string& path)
{
    ProcStat out;
    const std::string text = read_file(path);
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
        return out;
    out.name = text.substr(open + 1, close - open - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; rest >> field; ++i) {
        if (i == 4)
            out.ppid = field;
        if (i == 14 || i == 15)
            ticks += std::atof(field.c_str());
        if (i == 15)
            break;
    }
    out.cpu_s = ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
    return out;
}

// CPU seconds used so far: by this whole process (threads that ended
// included), by its harness threads (live ones, by name), and by its child
// processes (by command name).
struct CpuSnapshot {
    double process_s = 0;
    std::map<std::string, double> harness;
    std::map<std::string, double> children;
};

inline CpuSnapshot cpu_snapshot()
{
    CpuSnapshot s;
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    s.process_s = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                  static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const ProcStat t = proc_stat((entry.path() / "stat").string());
        if (harness_thread(t.name))
            s.harness[t.name] += t.cpu_s;
    }
    const std::string self = std::to_string(getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const ProcStat p = proc_stat((entry.path() / "stat").string());
        if (p.ppid == self)
            s.children[p.name] += p.cpu_s;
    }
    return s;
}

// What was used between two snapshots, in milliseconds.
struct CpuUse {
    double wall_ms = 0;
    double program_ms = 0;  // the process but its harness threads
    double harness_ms = 0;
    std::map<std::string, double> harness;   // by thread name
    std::map<std::string, double> children;  // by command name

    std::string text() const
    {
        auto ms = [](double v) { return std::to_string(static_cast<long long>(std::lround(v))) + " ms"; };
        std::string out = "program " + ms(program_ms) + ", harness " + ms(harness_ms) + " (";
        bool first = true;
        for (const auto& [name, v] : harness) {
            if (v < 0.5)
                continue;
            out += (first ? "" : ", ") + name + " " + ms(v);
            first = false;
        }
        out += ")";
        for (const auto& [name, v] : children)
            out += ", " + name + " " + ms(v);
        return out + " over " + ms(wall_ms) + " of wall time";
    }
};

inline CpuUse cpu_use(const CpuSnapshot& a, const CpuSnapshot& b, double wall_ms)
{
    CpuUse u;
    u.wall_ms = wall_ms;
    for (const auto& [name, v] : b.harness) {
        const auto it = a.harness.find(name);
        const double d = 1000.0 * (v - (it == a.harness.end() ? 0.0 : it->second));
        u.harness[name] += d;
        u.harness_ms += d;
    }
    u.program_ms = 1000.0 * (b.process_s - a.process_s) - u.harness_ms;
    for (const auto& [name, v] : b.children) {
        const auto it = a.children.find(name);
        u.children[name] += 1000.0 * (v - (it == a.children.end() ? 0.0 : it->second));
    }
    return u;
}

// A field of /proc/self/status ("VmRSS", "Threads"), as its first number.
inline long long proc_status(const char* key)
{
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(key) + ":";
    while (std::getline(f, line))
        if (line.rfind(prefix, 0) == 0)
            return std::atoll(line.c_str() + prefix.size());
    return -1;
}

// How many threads of this process carry each name.
inline std::string thread_census()
{
    std::map<std::string, int> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec))
        ++names[proc_stat((entry.path() / "stat").string()).name];
    std::string out;
    for (const auto& [name, n] : names)
        out += (out.empty() ? "" : ", ") + name + " " + std::to_string(n);
    return out;
}

}  // namespace bench
