/*
 * Ties the four callbacks of a WebSocketApp to the link's virtual handlers, and runs the socket's
 * loop on a receive thread that start() launches.
 */
#include "platform/websocket_link.h"

namespace platform {

WebSocketLinkCore::WebSocketLinkCore(const std::string& url, WebSocketApp::Options options, std::string_view logger)
    : logger_(logger), options_(std::move(options)), wss_(url, options_)
{
    wss_.on_open = [this](WebSocketApp& app) { on_open(app); };
    wss_.on_message = [this](WebSocketApp& app, const std::string& data, bool binary) {
        on_message(app, data, binary);
    };
    wss_.on_error = [this](WebSocketApp& app, const std::string& error) { on_error(app, error); };
    wss_.on_close = [this](WebSocketApp& app, std::optional<int> code, std::optional<std::string> reason) {
        on_close(app, code, std::move(reason));
    };
}

WebSocketLinkCore::~WebSocketLinkCore() = default;

void WebSocketLinkCore::start()
{
    // shared_from_this() throws unless a shared_ptr already owns the link, so start() cannot be
    // called from a constructor. The shared pointer handed over keeps the link alive.
    thread_.start(shared_from_this(), [this] { run(); });
}

void WebSocketLinkCore::on_open(WebSocketApp&)
{
    log::debug(logger_, "Websocket client connected.");
}

void WebSocketLinkCore::run()
{
    wss_.run_forever(options_);
}

}  // namespace platform
