#pragma once
// A sender server with a recording owner, and raw receivers that join it
// and announce themselves, for the server tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/messages/stream_buffer.h"
#include "send/server/server.h"
#include "support/raw_receiver.h"
#include "support/recording_server_callbacks.h"
#include "tdns/monitor/monitor.h"

namespace vyn::test {

struct message_deleter {
    void operator()(reference::stream_buffer* m) const {
        if (m) m->release();
    }
};
using message_ptr = std::unique_ptr<reference::stream_buffer, message_deleter>;

inline const char* const current_versions = "<vyn_version text=\"3\" video=\"7\" audio=\"5\" sdk=\"6.3.0.2\"/>";

class sender_server_fixture : public ::testing::Test {
protected:
    using event = recording_server_callbacks::event;
    recording_server_callbacks owner;
    common::sender::monitor monitor;
    std::unique_ptr<reference::send::server> s;
    int marker_ = 0;

    void start(bool repeat = false) {
        s = reference::send::server::create(&monitor, nullptr, &owner, repeat, "cam", "HOST (cam)", nullptr);
        ASSERT_TRUE(s->is_running());
    }
    // A receiver that has read the welcome up to the identify element.
    std::unique_ptr<raw_receiver> connect() {
        auto r = std::make_unique<raw_receiver>();
        EXPECT_TRUE(r->connect(s->port()));
        EXPECT_TRUE(r->read_text("<vyn_identify"));
        return r;
    }
    // Sends the texts and returns once the server has handled them: a
    // marker after them reaches the owner only then.
    void tell(raw_receiver& r, std::initializer_list<std::string> texts) {
        for (const auto& t : texts) r.send_text(t);
        const std::string sync = "<sync n=\"" + std::to_string(++marker_) + "\"/>";
        r.send_text(sync);
        EXPECT_TRUE(owner.wait_for("metadata", [&](const event& e) { return e.text == sync; }));
    }
    // A receiver that announced its versions and, when given, its streams.
    std::unique_ptr<raw_receiver> join(const std::string& versions, const std::string& streams) {
        auto r = connect();
        if (!versions.empty()) r->send_text(versions);
        if (!streams.empty()) r->send_text("<vyn_enabled_streams " + streams + "/>");
        tell(*r, {});
        return r;
    }
};

}  // namespace vyn::test
