// Drives the source and receiver listeners' reading of server messages, and
// the public records and events built from what they keep, with arbitrary
// texts. The input is split at NUL bytes; the first byte of each piece picks
// the listener (even: sources, odd: receivers) and whether the rest goes in
// encoded (as a server sends it) or as it stands.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/listener_context.h"
#include "tdns/listener/endpoint_listeners.h"
#include "tdns/listener/listener_event_queue.h"
#include "tdns/messages/monitor_events.h"
#include "tdns/wire/message_encoding.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace vyn::tdns;

namespace {

// Queues events as the public listeners do; subscriptions are not followed.
struct fuzz_listener final : vyn::common::listener {
    fuzz_listener() : listener({asio::ip::make_address_v4("127.0.0.1"), 9}) {}
    bool wait_for_change(uint32_t) override { return false; }
    void clear_subscriptions() override {}
    void remove_subscriptions(const std::vector<unique_id>&) override {}
    void set_subscription(const unique_id&, bool) override {}
};

template <class Record>
void build(listener& l) {
    vyn::common::endpoint_snapshot s;
    l.get_endpoints(s.endpoints);
    std::vector<Record> records(s.endpoints.size() + 1);
    build_records(s, records.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_listener events;
    const asio::ip::tcp::endpoint nowhere{asio::ip::make_address_v4("127.0.0.1"), 9};
    source_listener_impl sources(nowhere, &events);
    receiver_listener_impl receivers(nowhere, &events);
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        const std::string piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        const uint8_t pick = uint8_t(piece[0]);
        const std::string text = pick & 2 ? piece.substr(1) : encode_message(piece.substr(1));
        if (pick & 1) receivers.handle_server_message(text);
        else sources.handle_server_message(text);
    }
    build<VYNlib_sender_t>(sources);
    build<VYNlib_receiver_t>(receivers);
    events.wait_for_event(0);
    return 0;
}
