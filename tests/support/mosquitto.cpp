#include "support/mosquitto.h"

#include "support/test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

bool port_accepts(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

std::string shell_quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace

MosquittoBroker::MosquittoBroker(bool allow_anonymous)
    : MosquittoBroker(MosquittoOptions{allow_anonymous, std::nullopt, {}, false})
{
}

MosquittoBroker::MosquittoBroker(MosquittoOptions options) : options_(std::move(options)), port_(free_port())
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexaron-mosquitto-XXXXXX").string();
    if (mkdtemp(tmpl.data()))
        dir_ = tmpl;
    child_.set_die_with_parent(true);
    if (!options_.users.empty()) {
        const std::string file = dir_ + "/passwords";
        std::ofstream(file).close();
        for (const auto& [user, password] : options_.users) {
            const std::string cmd = "mosquitto_passwd -b " + shell_quote(file) + " " + shell_quote(user) + " " +
                                    shell_quote(password) + " >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0)
                throw std::runtime_error("mosquitto_passwd failed for " + user);
        }
    }
    write_config();
}

void MosquittoBroker::write_config() const
{
    std::ofstream conf(dir_ + "/mosquitto.conf", std::ios::trunc);
    // "user root" only matters when the tests run as root: mosquitto then
    // keeps its user, so it can write the log file in this folder (and the
    // parent-death signal, which a change of user would clear, holds).
    conf << "listener " << port_ << " 127.0.0.1\n"
         << "allow_anonymous " << (options_.allow_anonymous ? "true" : "false") << "\n"
         << "user root\n"
         << "log_dest file " << dir_ << "/broker.log\n"
         << "log_type all\n"
         << "max_packet_size 4194304\n";
    if (options_.persistence)
        conf << "persistence true\npersistence_location " << dir_ << "/\n";
    else
        conf << "persistence false\n";
    if (options_.tls)
        conf << "certfile " << options_.tls->cert << "\nkeyfile " << options_.tls->key << "\n";
    if (!options_.users.empty())
        conf << "password_file " << dir_ << "/passwords\n";
}

MosquittoBroker::~MosquittoBroker()
{
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

bool MosquittoBroker::start()
{
    // The picked port was only free when it was picked: another test's
    // server or outgoing connection may hold it by the time mosquitto binds.
    // A port that answers is not proof either, so the broker counts as up
    // only once its own log says it runs. Before the first start a taken
    // port is traded for a new one; a restart keeps its port (clients
    // reconnect to it) and waits for it to come free.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int attempt = 0; std::chrono::steady_clock::now() < deadline; ++attempt) {
        if (attempt > 0) {
            if (!started_once_) {
                port_ = free_port();
                write_config();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        switch (start_once(deadline)) {
        case Start::Running:
            started_once_ = true;
            return true;
        case Start::PortTaken:
            continue;
        case Start::Failed:
            return false;
        }
    }
    return false;
}

MosquittoBroker::Start MosquittoBroker::start_once(std::chrono::steady_clock::time_point deadline)
{
    // The log file keeps earlier runs: only what this run logs counts.
    const std::size_t offset = log_file_text().size();
    if (!child_.start({"mosquitto", "-c", dir_ + "/mosquitto.conf"}))
        return Start::Failed;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!child_.running())
            break;  // it could not start (see log())
        if (log_file_text(offset).find(" running") != std::string::npos && port_accepts(port_))
            return Start::Running;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    child_.stop();  // a broker that never listened is not left running
    return log_file_text(offset).find("Address already in use") != std::string::npos ? Start::PortTaken
                                                                                      : Start::Failed;
}

void MosquittoBroker::stop()
{
    child_.stop();
}

std::string MosquittoBroker::log_file_text(std::size_t from) const
{
    std::ifstream f(dir_ + "/broker.log");
    std::stringstream ss;
    ss << f.rdbuf();
    std::string text = ss.str();
    return from < text.size() ? text.substr(from) : std::string();
}

std::string MosquittoBroker::log() const
{
    return log_file_text() + child_.transcript();
}

bool MosquittoBroker::publish(const std::string& topic, const std::string& payload, int qos, bool retain) const
{
    std::string file = dir_ + "/payload-" + std::to_string(std::hash<std::string>{}(topic + payload));
    {
        std::ofstream f(file, std::ios::binary);
        f << payload;
    }
    std::string cmd = "mosquitto_pub -h 127.0.0.1 -p " + std::to_string(port_) + " -q " + std::to_string(qos) +
                      " -t " + shell_quote(topic) + " -f " + shell_quote(file);
    if (retain)
        cmd += " -r";
    if (options_.tls)
        cmd += " --cafile " + shell_quote(TestCa::instance().ca_file());
    if (!options_.users.empty())
        cmd += " -u " + shell_quote(options_.users.front().first) + " -P " + shell_quote(options_.users.front().second);
    cmd += " >/dev/null 2>&1";
    bool ok = std::system(cmd.c_str()) == 0;
    std::filesystem::remove(file);
    return ok;
}

}  // namespace test_support
