#pragma once
// The floor of the signal road on the same loopback, with the same kinds of
// client the program uses: a record published by the benchmark's publisher
// reaches a bare MQTT client of the program's library (the same mosquitto, a
// QoS 2 subscription, the message taken in the library's arrival callback),
// which at once hands a frame to a bare WebSocket client of the program's own
// (platform::WebSocketApp over TLS); a node peer stamps the frame's arrival
// and answers it. No window, no trade, no broker protocol: what no road can
// beat on this machine at this moment.
//
// Per record: the MQTT hop (publish to arrival callback), the WebSocket frame
// one way (handed to the client to arrival at the peer) and back (to the
// answer on the client's thread), and the whole chain, publish to arrival at
// the peer: the floor of signal-to-order.
#include "bench_support.h"
#include "raw_publisher.h"

#include "platform/tcp_no_delay.h"
#include "platform/websocket_app.h"
#include "support/peer_process.h"
#include "support/test_ca.h"

#include <MQTTClient.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace bench {

class Floor {
public:
    struct Sample {
        double mqtt_ms = 0;
        double ws_one_way_ms = 0;
        double ws_round_trip_ms = 0;
        double chain_ms = 0;
    };

    Floor() = default;
    Floor(const Floor&) = delete;
    Floor& operator=(const Floor&) = delete;
    ~Floor() { stop(); }

    // Starts the WebSocket peer and connects the WebSocket client; "" when ready.
    std::string start()
    {
        // The peer lives beside the benchmark's sources; PeerProcess runs scripts from tests/peers.
        if (!peer_.start())
            return "the floor's WebSocket peer did not start: " + peer_.error();
        platform::WebSocketApp::Options options;
        options.ca_bundle = test_support::TestCa::instance().ca_file();
        ws_ = std::make_unique<platform::WebSocketApp>("wss://127.0.0.1:" + std::to_string(peer_.port()) + "/",
                                                       options);
        ws_->on_open = [this](platform::WebSocketApp&) {
            std::lock_guard lock(mutex_);
            open_ = true;
            cv_.notify_all();
        };
        ws_->on_message = [this](platform::WebSocketApp&, const std::string& text, bool) { answered(text); };
        ws_->on_close = [this](platform::WebSocketApp&, std::optional<int>, std::optional<std::string>) {
            std::lock_guard lock(mutex_);
            closed_ = true;
            cv_.notify_all();
        };
        ws_thread_ = std::thread([this] {
            name_this_thread("bench-floor-ws");
            ws_->run_forever();
        });
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_ || closed_; }) || !open_)
            return "the floor's WebSocket client did not connect";
        return {};
    }

    // The peer's CLOCK_MONOTONIC in microseconds, as it reads it now.
    std::optional<long long> peer_clock_us()
    {
        const auto reply = peer_.call(platform::Json{{"cmd", "clock"}});
        const platform::Json* mono = reply ? platform::find_member(*reply, "mono_us") : nullptr;
        if (!mono || !mono->is_number())
            return std::nullopt;
        return mono->get<long long>();
    }

    // Connects the MQTT client to a signal broker and subscribes the topic
    // with QoS 2, as the program's receiver does (keep-alive 3 s, clean
    // session off); "" when subscribed.
    std::string connect_mqtt(const std::string& host, int port, const std::string& topic)
    {
        disconnect_mqtt();
        topic_ = topic;
        const std::string id = "bench-floor-" + std::to_string(::getpid()) + "-" + std::to_string(++connections_);
        if (MQTTClient_create(&mqtt_, ("tcp://" + host + ":" + std::to_string(port)).c_str(), id.c_str(),
                              MQTTCLIENT_PERSISTENCE_NONE, nullptr) != MQTTCLIENT_SUCCESS) {
            mqtt_ = nullptr;
            return "the floor's MQTT client was not created";
        }
        MQTTClient_setCallbacks(mqtt_, this, nullptr, &Floor::arrived, nullptr);
        MQTTClient_connectOptions options = MQTTClient_connectOptions_initializer;
        options.keepAliveInterval = 3;
        options.cleansession = 0;
        const auto before = platform::tcp_sockets_to(port);
        if (MQTTClient_connect(mqtt_, &options) != MQTTCLIENT_SUCCESS)
            return "the floor's MQTT client could not connect";
        // As the program's receiver does.
        platform::no_delay_on_new_sockets_to(port, before);
        if (MQTTClient_subscribe(mqtt_, topic.c_str(), 2) != MQTTCLIENT_SUCCESS)
            return "the floor's MQTT client could not subscribe";
        return {};
    }

    void disconnect_mqtt()
    {
        if (!mqtt_)
            return;
        if (MQTTClient_isConnected(mqtt_))
            MQTTClient_disconnect(mqtt_, 1000);
        MQTTClient_destroy(&mqtt_);
        mqtt_ = nullptr;
    }

    // Publishes n records at once (QoS qos) and waits until each came back
    // from the WebSocket peer. Empty when one did not within the deadline.
    std::vector<Sample> round(RawPublisher& publisher, int n, int qos)
    {
        const long long first = next_;
        {
            std::lock_guard lock(mutex_);
            answered_ = 0;
            hops_.clear();
            hops_.reserve(static_cast<std::size_t>(n));
        }
        std::vector<long long> published(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const std::string payload = std::to_string(next_++);
            published[static_cast<std::size_t>(i)] = mono_us();
            if (!publisher.publish(topic_, payload, qos))
                return {};
        }
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return answered_ >= n; }))
            return {};
        std::vector<Sample> out;
        for (int i = 0; i < n; ++i) {
            const auto it = hops_.find(first + i);
            if (it == hops_.end())
                return {};
            const Hop& h = it->second;
            const long long t_pub = published[static_cast<std::size_t>(i)];
            out.push_back({ms(h.arrived - t_pub), ms(h.peer - h.arrived), ms(h.answered - h.arrived),
                           ms(h.peer - t_pub)});
        }
        return out;
    }

    void stop()
    {
        disconnect_mqtt();
        if (ws_) {
            ws_->close();
            if (ws_thread_.joinable())
                ws_thread_.join();
            ws_.reset();
        }
        peer_.stop();
    }

private:
    struct Hop {
        long long arrived = 0;   // the MQTT client's arrival callback (the frame is handed over right after)
        long long peer = 0;      // the frame at the WebSocket peer
        long long answered = 0;  // the peer's answer on the WebSocket client's thread
    };

    static double ms(long long us) { return static_cast<double>(us) / 1000.0; }

    // On the MQTT library's thread.
    static int arrived(void* context, char* topic, int, MQTTClient_message* message)
    {
        const long long t = mono_us();
        auto* self = static_cast<Floor*>(context);
        const std::string payload(static_cast<const char*>(message->payload),
                                  static_cast<std::size_t>(message->payloadlen));
        MQTTClient_freeMessage(&message);
        MQTTClient_free(topic);
        {
            std::lock_guard lock(self->mutex_);
            self->hops_[std::atoll(payload.c_str())].arrived = t;
        }
        self->ws_->send(payload);
        return 1;
    }

    // On the WebSocket client's thread: "<number> <peer's stamp>".
    void answered(const std::string& text)
    {
        const long long t = mono_us();
        const auto space = text.find(' ');
        if (space == std::string::npos)
            return;
        std::lock_guard lock(mutex_);
        Hop& h = hops_[std::atoll(text.c_str())];
        h.peer = std::atoll(text.c_str() + space + 1);
        h.answered = t;
        ++answered_;
        cv_.notify_all();
    }

    test_support::PeerProcess peer_{"../../bench/floor_peer.js"};
    std::unique_ptr<platform::WebSocketApp> ws_;
    std::thread ws_thread_;
    MQTTClient mqtt_ = nullptr;
    std::string topic_;
    int connections_ = 0;
    long long next_ = 1;

    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false, closed_ = false;
    int answered_ = 0;
    std::unordered_map<long long, Hop> hops_;
};

}  // namespace bench
