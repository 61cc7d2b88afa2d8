#pragma once
// A scripted MQTT 3.1.1 broker on a loopback port, driven step by step from
// the test's thread: it accepts one client at a time and sends and expects
// exactly the packets the test says, so deliveries that a real broker makes
// only by chance (a QoS 2 message redelivered after the link dropped at a
// given step) can be played on purpose. Every wait has a deadline.

#include "support/loopback_port.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace signal_test {

class ScriptedMqttPeer {
public:
    enum Type : std::uint8_t {
        CONNECT = 1, CONNACK, PUBLISH, PUBACK, PUBREC, PUBREL, PUBCOMP,
        SUBSCRIBE, SUBACK, UNSUBSCRIBE, UNSUBACK, PINGREQ, PINGRESP, DISCONNECT
    };
    struct Packet {
        Type type{};
        std::uint8_t flags = 0;
        std::string body;
        // The packet id of PUBACK, PUBREC, PUBREL, PUBCOMP, SUBSCRIBE, UNSUBSCRIBE.
        int id() const
        {
            return body.size() < 2 ? -1
                                   : (static_cast<unsigned char>(body[0]) << 8) | static_cast<unsigned char>(body[1]);
        }
    };

    ScriptedMqttPeer() = default;
    ~ScriptedMqttPeer() { drop_client(); }
    ScriptedMqttPeer(const ScriptedMqttPeer&) = delete;
    ScriptedMqttPeer& operator=(const ScriptedMqttPeer&) = delete;

    int port() const { return listener_.port(); }

    // Accepts the next client, reads its CONNECT and accepts it.
    bool accept_client(bool session_present)
    {
        drop_client();
        if (!readable(listener_.fd()))
            return false;
        client_ = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (client_ < 0)
            return false;
        const std::optional<Packet> connect = read_packet();
        if (!connect || connect->type != CONNECT)
            return false;
        return send(CONNACK, 0, std::string{static_cast<char>(session_present ? 1 : 0), 0});
    }

    // Reads packets until one of `type` comes, answering SUBSCRIBE,
    // UNSUBSCRIBE and PINGREQ on the way as a broker does.
    std::optional<Packet> expect(Type type)
    {
        for (;;) {
            std::optional<Packet> p = read_packet();
            if (!p)
                return std::nullopt;
            if (p->type == SUBSCRIBE) {
                // One granted QoS 2 per topic filter (each: length, name, QoS byte).
                std::string granted;
                for (std::size_t at = 2; at + 2 <= p->body.size();) {
                    const std::size_t n = (static_cast<unsigned char>(p->body[at]) << 8) |
                                          static_cast<unsigned char>(p->body[at + 1]);
                    at += 2 + n + 1;
                    granted += '\x02';
                }
                send(SUBACK, 0, p->body.substr(0, 2) + granted);
            } else if (p->type == UNSUBSCRIBE) {
                send(UNSUBACK, 0, p->body.substr(0, 2));
            } else if (p->type == PINGREQ) {
                send(PINGRESP, 0, {});
            }
            if (p->type == type)
                return p;
        }
    }

    bool publish(const std::string& topic, const std::string& payload, int qos, int id = 0, bool dup = false)
    {
        std::string body = text(topic);
        if (qos > 0)
            body += id_bytes(id);
        body += payload;
        return send(PUBLISH, static_cast<std::uint8_t>((dup ? 8 : 0) | (qos << 1)), body);
    }
    bool release(int id) { return send(PUBREL, 2, id_bytes(id)); }

    // Closes the client's connection, as a link that drops.
    void drop_client()
    {
        if (client_ >= 0)
            ::close(client_);
        client_ = -1;
    }

private:
    static constexpr std::chrono::seconds kDeadline{20};

    static std::string id_bytes(int id)
    {
        return {static_cast<char>((id >> 8) & 0xFF), static_cast<char>(id & 0xFF)};
    }
    static std::string text(const std::string& s) { return id_bytes(static_cast<int>(s.size())) + s; }

    static bool readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
    }

    bool read_exact(char* out, std::size_t n)
    {
        while (n > 0) {
            if (!readable(client_))
                return false;
            const ssize_t got = ::recv(client_, out, n, 0);
            if (got <= 0)
                return false;
            out += got;
            n -= static_cast<std::size_t>(got);
        }
        return true;
    }

    std::optional<Packet> read_packet()
    {
        if (client_ < 0)
            return std::nullopt;
        char first = 0;
        if (!read_exact(&first, 1))
            return std::nullopt;
        std::size_t length = 0;
        for (int shift = 0;; shift += 7) {
            char c = 0;
            if (shift > 21 || !read_exact(&c, 1))
                return std::nullopt;
            length |= static_cast<std::size_t>(c & 0x7F) << shift;
            if (!(c & 0x80))
                break;
        }
        Packet p;
        p.type = static_cast<Type>(static_cast<unsigned char>(first) >> 4);
        p.flags = static_cast<std::uint8_t>(first & 0x0F);
        p.body.resize(length);
        if (length > 0 && !read_exact(p.body.data(), length))
            return std::nullopt;
        return p;
    }

    bool send(Type type, std::uint8_t flags, const std::string& body)
    {
        std::string frame(1, static_cast<char>((type << 4) | flags));
        std::size_t n = body.size();
        do {
            char c = static_cast<char>(n & 0x7F);
            n >>= 7;
            if (n)
                c = static_cast<char>(c | 0x80);
            frame += c;
        } while (n);
        frame += body;
        return client_ >= 0 &&
               ::send(client_, frame.data(), frame.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(frame.size());
    }

    test_support::LoopbackPort listener_{test_support::LoopbackPort::Mode::Listening};
    int client_ = -1;
};

}  // namespace signal_test
