/*
 * Runs a scripted peer as a Node child process and exchanges JSON lines with it. start() launches
 * the child and blocks until its ready line, which is kept in ready_ for port() to look up. After
 * that, call() matches a reply by the id it put in the command, and wait_event() picks an event
 * line by name and predicate. Both test a cheap text prefix before they parse a line.
 */
#include "support/peer_process.h"

#include "support/test_ca.h"

namespace test_support {

using platform::Json;

std::string peers_dir()
{
    return std::string(PEXARON_TESTS_DIR) + "/peers";
}

PeerProcess::PeerProcess(std::string script, std::vector<std::string> args, std::vector<std::string> extra_env)
    : script_(std::move(script)), args_(std::move(args)), env_(std::move(extra_env))
{
}

PeerProcess::~PeerProcess()
{
    stop();
}

bool PeerProcess::start(std::chrono::milliseconds timeout)
{
    std::vector<std::string> argv{"node", peers_dir() + "/" + script_};
    argv.insert(argv.end(), args_.begin(), args_.end());
    // Every peer serves TLS with the test CA's localhost certificate unless the
    // caller's environment names another (later entries win).
    const TestCa& ca = TestCa::instance();
    std::vector<std::string> env{"PEER_CA=" + ca.ca_file(), "PEER_CERT=" + ca.server().cert,
                                 "PEER_KEY=" + ca.server().key};
    env.insert(env.end(), env_.begin(), env_.end());
    if (!child_.start(argv, peers_dir(), env))
        return false;
    // Lines that are not JSON objects, such as a warning printed while node starts, are passed
    // over instead of ending the wait.
    auto line = child_.wait_line(
        [](const std::string& l) {
            auto j = platform::parse_json(l);
            return j && j->is_object() && j->value("event", "") == "ready";
        },
        timeout);
    if (!line)
        return false;
    // Dereferenced without a test because the predicate above has already parsed this same line.
    ready_ = *platform::parse_json(*line);
    return true;
}

void PeerProcess::stop()
{
    child_.stop();
}

// Gives 0 when the ready line has no such member or holds something other than an integer there.
int PeerProcess::port(const std::string& name) const
{
    auto it = ready_.find(name);
    return it != ready_.end() && it->is_number_integer() ? it->get<int>() : 0;
}

void PeerProcess::send(const Json& command)
{
    child_.write_line(command.dump());
}

std::optional<Json> PeerProcess::call(Json command, std::chrono::milliseconds timeout)
{
    // Ids count up from 1 for each PeerProcess; the command is a copy, so the caller's object
    // stays without an id.
    long long id = next_id_++;
    command["id"] = id;
    send(command);
    // lib/peer.js writes a reply as {"id":<id>,"reply":...}: only such a line is parsed.
    const std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    // The comma that ends the prefix keeps id 1 from matching a reply to id 12.
    auto line = child_.wait_line(
        [id, &prefix](const std::string& l) {
            if (l.rfind(prefix, 0) != 0)
                return false;
            auto j = platform::parse_json(l);
            return j && j->is_object() && j->contains("id") && (*j)["id"] == id && j->contains("reply");
        },
        timeout);
    if (!line)
        return std::nullopt;
    // A reply of JSON null still comes back as a value; nullopt means that no matching line
    // arrived.
    return (*platform::parse_json(*line))["reply"];
}

std::optional<Json> PeerProcess::wait_event(const std::string& name, std::chrono::milliseconds timeout,
                                            const std::function<bool(const Json&)>& pred)
{
    // lib/peer.js writes an event as {"event":"<name>",...}: only such a line
    // is parsed, so a peer's backlog of other lines costs little to pass over.
    const std::string prefix = "{\"event\":" + Json(name).dump();
    // dump() adds the closing quote, so "order" does not match an "orders" line. No comma follows,
    // because an event without further members ends in a brace.
    auto line = child_.wait_line(
        [&](const std::string& l) {
            if (l.rfind(prefix, 0) != 0)
                return false;
            auto j = platform::parse_json(l);
            if (!j || !j->is_object() || j->value("event", "") != name)
                return false;
            // An empty pred accepts the first event of that name.
            return !pred || pred(*j);
        },
        timeout);
    if (!line)
        return std::nullopt;
    return platform::parse_json(*line);
}

}  // namespace test_support
