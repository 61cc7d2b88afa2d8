/*
 * Turns raw websocket messages into typed frames and builds outgoing ones, for two versions of the
 * engine protocol whose differences come from traits(). Incoming data goes through classify(),
 * which strips the engine digit and passes message packets on to socket_packet(). A binary event
 * arrives as a text header followed by its attachments, so frames must be fed to AttachmentPairing
 * in arrival order; packet() then puts the attachments where the header's placeholders stand.
 * Outgoing events are built by event_array() and prefixed with their packet digits. Malformed
 * input yields an Unknown frame or nullopt, while wrong arguments from the caller throw
 * std::invalid_argument.
 */
#include "platform/socketio.h"

#include "platform/pytext.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <utility>

namespace platform::socketio {

namespace {

// The engine's message type as the leading byte of a protocol 3 binary frame.
constexpr char kMessageTypeByte = 0x04;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The number of the digits at text[pos...]; pos moves past them. nullopt when
// there are none or they overflow T.
template <class T>
std::optional<T> read_number(std::string_view text, std::size_t& pos)
{
    // The scan uses its own end index, so pos stays where it was on both failures and moves only
    // once the number is known to fit.
    std::size_t end = pos;
    while (end < text.size() && is_digit(text[end]))
        ++end;
    if (end == pos)
        return std::nullopt;
    T value{};
    const auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + end, value);
    // The range holds digits only, so an error here means overflow.
    if (ec != std::errc() || ptr != text.data() + end)
        return std::nullopt;
    pos = end;
    return value;
}

// Keeps the whole message, engine digit included, so the caller can still see what arrived.
Frame unknown(std::string_view whole)
{
    Frame frame;
    frame.kind = Kind::Unknown;
    frame.data = std::string(whole);
    return frame;
}

// A socket.io packet: <type>[<attachments>-][/<nsp>,][<ack id>]<data>.
Frame socket_packet(std::string_view whole, std::string_view packet)
{
    // Indexed by the packet's type digit, so the order must not change; the '0' to '6' check below
    // keeps the index in range.
    static constexpr Kind kinds[] = {Kind::Connect,      Kind::Disconnect,  Kind::Event,    Kind::Ack,
                                     Kind::ConnectError, Kind::BinaryEvent, Kind::BinaryAck};
    if (packet.empty() || packet[0] < '0' || packet[0] > '6')
        return unknown(whole);
    // The optional parts are taken strictly in wire order, each moving pos. For example
    // 51-/chat,7["a"] gives BinaryEvent, 1 attachment, nsp /chat, ack id 7 and data ["a"].
    Frame frame;
    frame.kind = kinds[packet[0] - '0'];
    std::size_t pos = 1;
    if (frame.kind == Kind::BinaryEvent || frame.kind == Kind::BinaryAck) {
        // The count and its dash are mandatory for binary types; without them nobody could tell
        // how many attachments follow.
        const auto count = read_number<int>(packet, pos);
        if (!count || pos >= packet.size() || packet[pos] != '-')
            return unknown(whole);
        frame.attachments = *count;
        ++pos;
    }
    if (pos < packet.size() && packet[pos] == '/') {
        const std::size_t comma = packet.find(',', pos);
        // A namespace without a comma runs to the end of the packet, which leaves data empty.
        frame.nsp = std::string(packet.substr(pos, comma == std::string_view::npos ? comma : comma - pos));
        pos = comma == std::string_view::npos ? packet.size() : comma + 1;
    }
    if (pos < packet.size() && is_digit(packet[pos])) {
        frame.ack_id = read_number<std::uint64_t>(packet, pos);
        // A digit is known to stand here, so only an id too large for 64 bits fails.
        if (!frame.ack_id)
            return unknown(whole);
    }
    frame.data = std::string(packet.substr(pos));
    return frame;
}

Frame engine_packet(Kind kind, std::string_view rest)
{
    Frame frame;
    frame.kind = kind;
    frame.data = std::string(rest);
    return frame;
}

// Both members must have the right type: a string "true" or a fractional num leaves the object
// ordinary data.
bool is_placeholder(const Json& value)
{
    if (!value.is_object())
        return false;
    const Json* flag = find_member(value, "_placeholder");
    const Json* num = find_member(value, "num");
    return flag && flag->is_boolean() && flag->get<bool>() && num && num->is_number_integer();
}

template <class F>
void for_each_placeholder(const Json& value, F&& visit)
{
    // A placeholder is a leaf: its own members are not searched.
    if (is_placeholder(value)) {
        visit(value.at("num").get<std::int64_t>());
        return;
    }
    if (value.is_structured()) {
        for (const Json& item : value)
            for_each_placeholder(item, visit);
    }
}

// Bytes that parse as JSON become that value, even when the sender meant them as raw bytes;
// anything else is kept as a binary value.
Json attachment_value(const std::string& bytes)
{
    if (auto parsed = parse_json(bytes))
        return *std::move(parsed);
    return Json::binary(Json::binary_t::container_type(bytes.begin(), bytes.end()));
}

// Rebuilds the value recursively, leaving the input untouched. An inserted attachment is not
// searched again, so a placeholder inside it stays as it is.
Json resolved(const Json& value, const std::vector<std::string>& attachments)
{
    if (is_placeholder(value)) {
        const auto num = value.at("num").get<std::int64_t>();
        if (num >= 0 && num < static_cast<std::int64_t>(attachments.size()))
            return attachment_value(attachments[static_cast<std::size_t>(num)]);
        // A number outside the attachment list keeps its placeholder instead of failing the whole
        // packet.
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& item : value)
            out.push_back(resolved(item, attachments));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            out[it.key()] = resolved(it.value(), attachments);
        return out;
    }
    return value;
}

Json event_array(std::string_view name, const Json* payload)
{
    Json array = Json::array({std::string(name)});
    // Pushed as one element, so an array payload stays nested: name a with [1,2] gives
    // ["a",[1,2]].
    if (payload)
        array.push_back(*payload);
    return array;
}

}  // namespace

// Any version other than Eio3 gets the protocol 4 row.
Traits traits(Version version)
{
    if (version == Version::Eio3)
        return {3, true, false, true};
    return {4, false, true, false};
}

std::string handshake_query(Version version)
{
    return "EIO=" + std::to_string(traits(version).eio) + "&transport=websocket";
}

// The path is appended as is, so origin must not end in a slash.
std::string endpoint_url(std::string_view origin, Version version)
{
    return std::string(origin) + "/socket.io/?" + handshake_query(version);
}

// The prefix is engine type 4 (message) followed by packet type 2 (event): name hi gives 42["hi"].
std::string event_frame(std::string_view name)
{
    return "42" + py::dumps(event_array(name, nullptr));
}

std::string event_frame(std::string_view name, const Json& payload)
{
    return "42" + py::dumps(event_array(name, &payload));
}

std::string compact_event_frame(std::string_view name, const Json& payload)
{
    return "42" + py::dumps_compact(event_array(name, &payload));
}

Json placeholder(int num)
{
    Json value = Json::object();
    value["_placeholder"] = true;
    value["num"] = num;
    return value;
}

BinaryFrames binary_event_frames(std::string_view name, const Json& payload,
                                 const std::vector<std::string>& attachments, Version version)
{
    std::vector<std::int64_t> nums;
    for_each_placeholder(payload, [&](std::int64_t num) { nums.push_back(num); });
    // Placeholders may appear in any order in the payload. Sorted, they must read 0, 1, 2 and so
    // on: {1,0} passes for two attachments, while {0,0} and {0,2} throw.
    std::sort(nums.begin(), nums.end());
    bool exact = nums.size() == attachments.size();
    for (std::size_t i = 0; exact && i < nums.size(); ++i)
        exact = nums[i] == static_cast<std::int64_t>(i);
    if (!exact) {
        throw std::invalid_argument("binary event \"" + std::string(name) +
                                    "\": its payload must hold one placeholder for each of its " +
                                    std::to_string(attachments.size()) + " attachments, numbered from 0");
    }
    BinaryFrames frames;
    frames.header = "45" + std::to_string(attachments.size()) + "-" + py::dumps(event_array(name, &payload));
    // The attachments must be sent right after the header and in this order, because the receiver
    // numbers them by arrival.
    for (const std::string& bytes : attachments)
        frames.attachments.push_back(attachment_frame(bytes, version));
    return frames;
}

std::string attachment_frame(std::string_view bytes, Version version)
{
    if (traits(version).attachment_type_byte)
        return kMessageTypeByte + std::string(bytes);
    return std::string(bytes);
}

std::optional<Json> Frame::json() const
{
    if (data.empty())
        return std::nullopt;
    return parse_json(data);
}

// Parses data anew on each call, so keep the result when it is needed repeatedly.
std::optional<std::string> Frame::event_name() const
{
    if (kind != Kind::Event && kind != Kind::BinaryEvent)
        return std::nullopt;
    const auto value = json();
    if (!value || !value->is_array() || value->empty() || !(*value)[0].is_string())
        return std::nullopt;
    return (*value)[0].get<std::string>();
}

Frame classify(std::string_view data, bool binary, Version version)
{
    if (binary) {
        // Without a type byte the whole binary message is the attachment, even when it is empty.
        if (!traits(version).attachment_type_byte)
            return engine_packet(Kind::Attachment, data);
        if (data.empty() || data[0] != kMessageTypeByte)
            return unknown(data);
        return engine_packet(Kind::Attachment, data.substr(1));
    }
    if (data.empty())
        return unknown(data);
    const std::string_view rest = data.substr(1);
    switch (data[0]) {
    case '0': return engine_packet(Kind::Open, rest);
    case '1': return engine_packet(Kind::EngineClose, rest);
    case '2': return engine_packet(Kind::Ping, rest);
    case '3': return engine_packet(Kind::Pong, rest);
    case '4': return socket_packet(data, rest);
    case '6': return engine_packet(Kind::Noop, rest);
    default: return unknown(data);
    }
}

std::optional<OpenInfo> open_info(const Frame& frame)
{
    if (frame.kind != Kind::Open)
        return std::nullopt;
    const auto record = frame.json();
    if (!record || !record->is_object())
        return std::nullopt;
    const Json* sid = find_member(*record, "sid");
    const Json* interval = find_member(*record, "pingInterval");
    const Json* timeout = find_member(*record, "pingTimeout");
    // All three members are required; maxPayload is optional and, when absent or not an integer,
    // leaves its field at the default.
    if (!sid || !sid->is_string() || !interval || !interval->is_number_integer() || !timeout ||
        !timeout->is_number_integer())
        return std::nullopt;
    OpenInfo info;
    info.sid = sid->get<std::string>();
    info.ping_interval_ms = interval->get<std::int64_t>();
    info.ping_timeout_ms = timeout->get<std::int64_t>();
    if (const Json* max = find_member(*record, "maxPayload"); max && max->is_number_integer())
        info.max_payload = max->get<std::int64_t>();
    return info;
}

Json resolve_placeholders(const Json& packet, const std::vector<std::string>& attachments)
{
    return resolved(packet, attachments);
}

BinaryEvent::BinaryEvent(Frame header) : header_(std::move(header))
{
    // Checks header_, since the parameter has already been moved from.
    if (header_.kind != Kind::BinaryEvent && header_.kind != Kind::BinaryAck)
        throw std::invalid_argument("a binary event starts with a binary event or ack header");
}

bool BinaryEvent::add(std::string bytes)
{
    // Bytes that arrive after the event is complete are dropped, so they cannot shift the
    // numbering.
    if (!complete())
        attachments_.push_back(std::move(bytes));
    return complete();
}

std::optional<Json> BinaryEvent::packet() const
{
    if (!complete())
        return std::nullopt;
    const auto array = header_.json();
    if (!array || !array->is_array())
        return std::nullopt;
    return resolve_placeholders(*array, attachments_);
}

// Returns an event on the call that completes it, and nullopt otherwise. Frames of other kinds
// leave a pending event untouched, and an attachment with no header before it is ignored.
std::optional<BinaryEvent> AttachmentPairing::feed(const Frame& frame)
{
    if (frame.kind == Kind::BinaryEvent || frame.kind == Kind::BinaryAck) {
        // A new header replaces an unfinished event, and the attachments gathered for that one are
        // lost.
        pending_.emplace(frame);
    } else if (frame.kind == Kind::Attachment && pending_) {
        pending_->add(frame.data);
    } else {
        return std::nullopt;
    }
    if (!pending_->complete())
        return std::nullopt;
    std::optional<BinaryEvent> done = std::move(pending_);
    // Moving from an optional leaves it engaged, so without this reset the next attachment would
    // be added to a moved-from event.
    pending_.reset();
    return done;
}

}  // namespace platform::socketio
