#pragma once
// A hand-driven advertiser connection to a discovery server on loopback: it
// probes as a source or receiver advertiser, announces endpoint texts as
// given and reads what the server forwards to it, so tests can feed
// listeners exactly the XML they want.
#include <string>

#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

namespace vyn::test {

class fake_advertiser {
public:
    // tag: "<source/><advertiser/>" or "<receiver/><advertiser/>".
    fake_advertiser(uint16_t server_port, const std::string& tag) : peer_(nul_text_peer::connect_to(server_port)) {
        peer_.write_text("<query/>" + tag);
        compatible_ = next().rfind("<compatible/>", 0) == 0;
    }
    bool compatible() const { return compatible_; }
    void send(const std::string& plain) { peer_.write_text(vyn::tdns::encode_message(plain)); }
    // The next decoded text from the server, empty on timeout.
    std::string next(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return vyn::tdns::decode_message(peer_.read_text(timeout).value_or("").c_str());
    }
    void close() { peer_.drop(); }

private:
    nul_text_peer peer_;
    bool compatible_ = false;
};

}  // namespace vyn::test
