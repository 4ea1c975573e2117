// Drives our discovery server's message handling and the clients' readers
// with arbitrary texts. The input is split at NUL bytes; the first byte of
// each piece picks the connection (of four) it comes from, and a piece whose
// second byte is '!' closes that connection instead.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tdns/advertiser/monitor_subscriptions.h"
#include "tdns/endpoints/endpoint_details.h"
#include "tdns/messages/control_request.h"
#include "tdns/messages/monitor_events.h"
#include "tdns/messages/monitor_request.h"
#include "tdns/server/server_core.h"
#include "tdns/wire/message_encoding.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace vyn::tdns;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    server_limits limits;
    limits.max_endpoints_per_connection = 8;
    size_t delivered = 0;
    server_core core(
        limits, [&](server_core::connection_id, const outgoing_text& t) { delivered += t.size(); },
        [&](server_core::connection_id) {},
        [&](server_core::connection_id, std::shared_ptr<list_stream> list) {
            while (!list->done()) delivered += list->next(4096).size();
        },
        [&](server_core::connection_id, server_core::connection_id, const outgoing_text& t) { delivered += t.size(); });
    for (server_core::connection_id id = 1; id <= 4; ++id) core.opened(id, asio::ip::make_address("192.0.2.1"));

    // An advertiser's subscriptions, fed the requests read from the texts.
    monitor_subscriptions subscriptions(0, [](const std::string&) { return true; });
    source_details announced;
    announced.set_id(unique_id::parse("0f8fad5b-d9cb-469f-a165-70867728950e"));
    announced.monitor_capabilities() = {{"tally", "bool", false}, {"all", "string", true}};
    subscriptions.add_endpoint(announced);

    std::string input(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        std::string piece = input.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) continue;
        server_core::connection_id id = 1 + uint8_t(piece[0]) % 4;
        std::string text = piece.substr(1);
        if (text == "!") {
            core.closed(id);
            core.opened(id, asio::ip::make_address("::1"));
            continue;
        }
        // Half the pieces go in encoded, so the decoded paths are reached.
        core.message(id, (uint8_t(piece[0]) & 4) ? encode_message(text) : text);

        auto s = source_details::from_xml(text, (uint8_t(piece[0]) & 8) != 0);
        if (s) s->to_xml();
        std::vector<std::shared_ptr<receiver_details>> receivers;
        receiver_details::list_from_xml(text, receivers);
        std::vector<std::shared_ptr<source_details>> sources;
        source_details::list_from_xml(text, sources);
        ids_from_xml("source_id", text.c_str());
        listener_id_from_xml("listener_id", text.c_str());
        decode_message(text);

        if (auto events = monitor_events::parse(text)) {
            events->to_xml();
            events->to_xml_for_listener("*");
        }
        control_request::parse(text).to_xml();
        const monitor_request request = monitor_request::parse(text);
        request.to_xml();
        if (request.unsubscribe) subscriptions.unsubscribe(request);
        else subscriptions.subscribe(request);
        subscriptions.publish(request.id, {{"tally", text.substr(0, 16)}, {"all", "x"}});
        if (uint8_t(piece[0]) & 16) subscriptions.remove_listener(request.listener_id);
        if (uint8_t(piece[0]) & 32) subscriptions.resend_all();
    }
    return 0;
}
