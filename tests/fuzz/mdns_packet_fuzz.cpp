// libFuzzer target: any bytes as a multicast-DNS datagram, read on its own and
// fed to a connection's engine (no sockets) as a reply and as a query, so the
// cache and the responder see whatever a host on the link could send.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/dnssd/dns_wire.h"
#include "platform/dnssd/mdns_engine.h"
#include "tests/fuzz/stays_on_this_machine.h"

using namespace vyn::dnssd;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mdns_engine engine;
    // A copy of exactly the input's size: any read past it is caught.
    std::vector<uint8_t> copy(data, data + size);
    dns_message message;
    if (parse_message(copy.data(), copy.size(), message)) {
        message_writer w(message.flags, max_datagram);
        for (const auto& q : message.questions) w.add_question(q);
        for (const auto& r : message.answers) w.add_answer(r);
    }
    engine.take_datagram(copy.data(), copy.size(), 3, 0x0200000A, mdns_port);
    if (copy.size() > 2) copy[2] ^= 0x80;  // the same bytes with the response bit turned over
    engine.take_datagram(copy.data(), copy.size(), 3, 0x0200000A, mdns_port);
    return 0;
}
