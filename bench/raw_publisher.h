#pragma once
// A minimal MQTT 3.1.1 publisher on a socket with Nagle's algorithm off: the
// stamp taken right before a publish is the moment its bytes leave, and a
// burst is not held back by the publisher's own socket. (The Paho clients
// leave Nagle on, which holds a burst's later records until the broker
// acknowledges the first at the TCP level.) One thread publishes; a second
// one reads the acknowledgements and lets them go, so the publisher costs
// one system call per record.
#include "bench_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class RawPublisher {
public:
    RawPublisher() = default;
    RawPublisher(const RawPublisher&) = delete;
    RawPublisher& operator=(const RawPublisher&) = delete;
    ~RawPublisher() { close(); }

    // "" once connected, else why not.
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
        reader_ = std::thread([this] {
            name_this_thread("bench-pub-acks");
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
            if (next_id_ == 0)
                next_id_ = 1;
            const std::uint16_t id = next_id_++;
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

}  // namespace bench
