// The sender's face of the library's TCP server.
#include "send/sender/sender.h"
#include "send/server/server.h"

namespace vyn::reference::send {
namespace {

// Adapts a server to the server_port interface the sender calls, so the sender can also run on
// another implementation supplied by a factory. It owns the server, and destroying the adapter
// destroys it. The methods use server_ unchecked, so it must never be null.
class library_server final : public server_port {
public:
    explicit library_server(std::unique_ptr<server> s) : server_(std::move(s)) {}
    bool is_running() const override { return server_->is_running(); }
    uint16_t port() const override { return server_->port(); }
    void send(buffer_pack& pack) override { server_->send(pack); }
    void stop_repeating() override { server_->stop_repeating(); }
    void send_placeholders() override { server_->send_placeholders(); }
    void set_q_change_slow(bool slow) override { server_->set_q_change_slow(slow); }
    void change_tally(int program_delta, int preview_delta) override {
        server_->update_tally(program_delta, preview_delta);
        // The echo follows the update so that it is sent after the new counts are in place.
        server_->send_tally_echo(nullptr);
    }
    void add_connection_metadata(const char* text, int64_t timecode) override {
        server_->add_connection_metadata(text, timecode, false, true, true);
    }
    void set_connection_metadata(const std::vector<std::string>& list, int index) override {
        server_->set_connection_metadata(list, index);
    }
    void clear_connection_metadata() override { server_->clear_connection_metadata(); }
    void set_failover(const char* name, const char* address) override { server_->set_failover(name, address); }
    void set_capabilities(const char* text, int64_t timecode) override {
        // Takes the same path as ordinary connection metadata; only the third argument, true here
        // and false there, sets capabilities apart.
        server_->add_connection_metadata(text, timecode, true, true, true);
    }

private:
    std::unique_ptr<server> server_;
};

}  // namespace

// The factory is handed out by reference, so it is a static that outlives the call; it is built
// once, on first use.
const server_factory& library_server_factory() {
    static const server_factory make = [](const server_args& a) -> std::unique_ptr<server_port> {
        // The repeat count is reduced to a flag here: 1 and 5 ask for the same thing.
        auto s = server::create(a.monitor, a.logger, a.bridge, a.repeat_last_frames != 0, a.name.c_str(),
                                a.full_name.c_str(), a.web_control_template);
        // A failed creation stays null instead of being wrapped, which keeps the adapter's pointer
        // valid.
        if (!s) return nullptr;
        return std::make_unique<library_server>(std::move(s));
    };
    return make;
}

}  // namespace vyn::reference::send
