#pragma once
// socket.io frames carried by a plain WebSocket (WebSocketApp), in engine
// protocol 3 (socket.io 2 servers) and 4 (socket.io 3 and 4 servers): the
// writers of outgoing frames, a classifier of incoming ones, the pairing of a
// binary-event header with its attachments, and what differs between the two
// versions. A toolkit, not a connection: each broker client's dispatcher reads
// the frames and decides itself what to answer and when.
//
// On the wire (both versions): the server opens with `0{"sid":...,
// "pingInterval":...,"pingTimeout":...}`; "40" connects the default namespace
// ("40{"sid":...}" in protocol 4); `42["name",payload]` is an event;
// `451-["name",{"_placeholder":true,"num":0}]` announces an event whose
// payload follows as one binary frame; "41" ends the namespace.
//
//                         protocol 3                 protocol 4
//   "40" after the open   the server sends it        the client must send it
//   heartbeat             client "2", server "3"     server "2", client "3"
//   a binary frame        0x04, then the bytes       the bytes alone
#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::socketio {

enum class Version { Eio3 = 3, Eio4 = 4 };

// What one engine protocol version asks of a client.
struct Traits {
    int eio;                    // 3 or 4, as in the handshake query
    bool client_pings;          // the client sends "2" and the server answers "3"; else the reverse
    bool client_connects;       // the client sends "40" after the open packet; else the server does
    bool attachment_type_byte;  // a binary frame starts with the engine's message type, 0x04
};
Traits traits(Version version);

// "EIO=3&transport=websocket" or "EIO=4&transport=websocket".
std::string handshake_query(Version version);
// origin ("wss://host[:port]", no path) + "/socket.io/?" + the handshake query.
std::string endpoint_url(std::string_view origin, Version version);

// Fixed frames.
inline constexpr std::string_view kPing = "2";
inline constexpr std::string_view kPong = "3";
inline constexpr std::string_view kConnect = "40";     // connect the default namespace
inline constexpr std::string_view kDisconnect = "41";  // leave the default namespace

// ----------------------------------------------------------------- writing

// "42" + py::dumps([name]) or py::dumps([name, payload]): a blank after every
// comma and colon, member order kept, non-ASCII as \uXXXX, floats as Python's
// repr. The form of every request the broker clients send.
std::string event_frame(std::string_view name);
std::string event_frame(std::string_view name, const Json& payload);
// "42" + py::dumps_compact([name, payload]): no blank outside texts. The form
// of the authorization frames (`42["auth",{"session":"..","isDemo":0,...}]`).
std::string compact_event_frame(std::string_view name, const Json& payload);

// {"_placeholder": true, "num": num}: stands in an event's payload for its
// attachment number num.
Json placeholder(int num);

struct BinaryFrames {
    std::string header;                    // text frame "45<n>-[name, payload]"
    std::vector<std::string> attachments;  // binary frames, in order
};
// An event whose payload holds placeholders 0..n-1 for the n attachments.
// The header is written as event_frame writes its array. Throws
// std::invalid_argument when the payload's placeholders are not exactly
// 0..n-1 for the attachments given.
BinaryFrames binary_event_frames(std::string_view name, const Json& payload,
                                 const std::vector<std::string>& attachments, Version version);
// One attachment as a binary frame of the version (protocol 3: 0x04 first).
std::string attachment_frame(std::string_view bytes, Version version);

// ----------------------------------------------------------------- reading

enum class Kind {
    Open,          // engine "0" + the handshake record
    EngineClose,   // engine "1"
    Ping,          // engine "2" (data, if any, after it: "2probe")
    Pong,          // engine "3"
    Connect,       // "40", "40{"sid":...}", "40/nsp,..."
    Disconnect,    // "41"
    Event,         // "42[...]"
    Ack,           // "43<id>[...]"
    ConnectError,  // "44..." (an error packet in protocol 3)
    BinaryEvent,   // "45<n>-[...]": header of an event with n attachments
    BinaryAck,     // "46<n>-<id>[...]"
    Attachment,    // a binary frame: one attachment
    Noop,          // engine "6"
    Unknown,       // anything else: empty, engine "5" (upgrade), a broken prefix, a
                   // protocol 3 binary frame without its 0x04
};

struct Frame {
    Kind kind = Kind::Unknown;
    std::string nsp = "/";                // the namespace of a socket.io packet
    std::optional<std::uint64_t> ack_id;  // the packet's acknowledgement id, when it has one
    int attachments = 0;                  // announced by a binary event or ack header
    // What follows the prefix: the JSON of a packet, the open record, the bytes
    // of an attachment (after the 0x04 in protocol 3); the whole frame when Unknown.
    std::string data;

    // data read as JSON; nullopt when empty or not JSON.
    std::optional<Json> json() const;
    // The event's name: the first item of an Event or BinaryEvent array when
    // it is a text; nullopt otherwise.
    std::optional<std::string> event_name() const;
};

// Reads one frame as WebSocketApp::on_message hands it over.
Frame classify(std::string_view data, bool binary, Version version);

// The open packet's record.
struct OpenInfo {
    std::string sid;
    std::int64_t ping_interval_ms = 0;
    std::int64_t ping_timeout_ms = 0;
    std::optional<std::int64_t> max_payload;  // protocol 4 only
};
// nullopt unless an Open frame with a record holding sid, pingInterval and pingTimeout.
std::optional<OpenInfo> open_info(const Frame& frame);

// ----------------------------------------------------------------- pairing

// The packet (a JSON array, as in a BinaryEvent header) with each placeholder
// replaced by its attachment: the attachment read as JSON when it is JSON
// text, else kept as bytes (a JSON binary value). A placeholder whose number
// has no attachment stays as it is.
Json resolve_placeholders(const Json& packet, const std::vector<std::string>& attachments);

// A binary-event (or binary-ack) header and the attachments that follow it.
class BinaryEvent {
public:
    explicit BinaryEvent(Frame header);
    // The data of the next Attachment frame; true once all announced ones are in.
    bool add(std::string bytes);
    bool complete() const { return static_cast<int>(attachments_.size()) >= header_.attachments; }
    const Frame& header() const { return header_; }
    const std::vector<std::string>& attachments() const { return attachments_; }
    // The header's array with the attachments in place; nullopt while
    // incomplete or when the header carries no JSON array.
    std::optional<Json> packet() const;

private:
    Frame header_;
    std::vector<std::string> attachments_;
};

// Pairs headers with attachments over a stream of classified frames, as both
// socket.io versions send them: a header, then its attachments as the next
// binary frames. A new header replaces one still waiting; other text frames
// (a ping between header and attachment) leave it waiting; an attachment
// without a waiting header is stray.
class AttachmentPairing {
public:
    // The completed event when this frame completes one; nullopt otherwise.
    std::optional<BinaryEvent> feed(const Frame& frame);
    bool waiting() const { return pending_.has_value(); }
    void reset() { pending_.reset(); }

private:
    std::optional<BinaryEvent> pending_;
};

}  // namespace platform::socketio
