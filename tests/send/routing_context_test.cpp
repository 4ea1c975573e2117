/*
 * Follows a routing source from creation through changes of target, using a recording server to
 * see the metadata it sets. The route must stay the first element of each connection list, with
 * the caller's own elements after it. Each step adds one list and one "set" call with an index,
 * and the end of the test compares both sequences in order.
 */
#include "send/routing/routing_context.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/bytes/little_endian.h"
#include "send/recording_server.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference;

TEST(RoutingContext, RouteIsTheFirstConnectionMetadata) {
    auto record = std::make_shared<vyn::test::server_record>();
    send_context_options o;
    o.server = vyn::test::recording_factory(record);
    const std::string name = "routing-" + std::to_string(getpid());
    VYNlib_routing_create_t r;
    r.name = name.c_str();
    EXPECT_EQ(vynlib_routing_context::create(nullptr, nullptr, o), nullptr);
    vynlib_routing_context* routing = vynlib_routing_context::create(&r, nullptr, o);
    ASSERT_NE(routing, nullptr);
    EXPECT_NE(std::string(routing->sender().source()->name).find("(" + name + ")"), std::string::npos);
    // Created: the unrouted element, then one black 16 x 9 picture.
    {
        // The braces end the lock before of_kind, which takes the same mutex and would otherwise
        // deadlock.
        std::lock_guard<std::mutex> g(record->lock);
        ASSERT_EQ(record->connection_lists.size(), 1u);
        EXPECT_EQ(record->connection_lists[0], std::vector<std::string>{"<vyn_routing/>"});
    }
    auto video = record->of_kind(0);
    ASSERT_FALSE(video.empty());
    // Bytes 4 to 7 of the video type header hold the width, little-endian.
    EXPECT_EQ(vyn::bytes::load_le32(video[0].message->type_header() + 4), 16u);
    EXPECT_FALSE(routing->sender().engine()->bridge().tcp_enabled());

    VYNlib_source_t target{"HOST (cam)", "10.1.2.3:5961"};
    routing->change(&target);
    VYNlib_metadata_frame_t m;
    m.data = const_cast<char*>("<extra/>");
    routing->add_connection_metadata(m);
    // Text that is not well-formed XML must leave the list alone: creation, two further steps, the
    // clear and two more changes make six lists, with none for this call.
    m.data = const_cast<char*>("<broken");
    routing->add_connection_metadata(m);
    routing->clear_connection_metadata();
    // A target without an address is still a route; its ip attribute comes out empty. A null
    // target instead goes back to the unrouted element.
    VYNlib_source_t no_url{"HOST (cam)", nullptr};
    routing->change(&no_url);
    routing->change(nullptr);
    {
        std::lock_guard<std::mutex> g(record->lock);
        const auto& lists = record->connection_lists;
        ASSERT_EQ(lists.size(), 6u);
        EXPECT_EQ(lists[1][0], "<vyn_routing name=\"HOST (cam)\" ip=\"10.1.2.3:5961\" version=\"embedded_v4\"/>");
        EXPECT_EQ(lists[2], (std::vector<std::string>{lists[1][0], "<extra/>"}));
        EXPECT_EQ(lists[3], std::vector<std::string>{lists[1][0]});
        EXPECT_EQ(lists[4][0], "<vyn_routing name=\"HOST (cam)\" ip=\"\" version=\"embedded_v4\"/>");
        EXPECT_EQ(lists[5][0], "<vyn_routing/>");
        std::vector<std::string> sets;
        for (auto& c : record->calls)
            if (c.rfind("set ", 0) == 0) sets.push_back(c);
        // The index is 0 when the route is replaced, 1 for the element added behind it, and -1 for
        // the clear, which keeps the route.
        EXPECT_EQ(sets, (std::vector<std::string>{"set 0", "set 0", "set 1", "set -1", "set 0", "set 0"}));
    }
    vynlib_routing_context::destroy(routing);
}
