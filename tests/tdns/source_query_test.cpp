/*
 * Follows a source list through a live server on loopback, then feeds message texts straight to
 * the query to pin down how each one changes the list. The networked test polls, because
 * announcements, withdrawals and reconnections arrive in their own time. The other two call
 * handle_message and read the result right after it, so they need no server. In all three,
 * snapshot fills the caller's list, and the order of that list matters to the checks.
 */
#include "tdns/client/source_query.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/eventually.h"

#include "tdns/server/discovery_server.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;

namespace {

source_details named(const std::string& name, uint16_t port) {
    source_details s;
    s.set_name(name);
    s.set_port(port);
    return s;
}

TEST(SourceQuery, FollowsAnnouncementsThroughOurServerAndAcrossItsRestart) {
    client_options fast;
    fast.retry_delay = 100ms;
    // Port 0 lets the system choose a free port. The endpoint is read back afterwards, so the
    // query, the announcements and the later restart all use the same one.
    auto server = std::make_unique<discovery_server>(asio::ip::tcp::endpoint{asio::ip::make_address_v4("127.0.0.1"), 0});
    auto at = server->local_endpoint();
    auto query = source_query::create(at, nullptr, fast);
    auto a = std::make_unique<source_announcement>(at, named("HOST (A)", 5961), fast);
    source_announcement b(at, named("HOST (B)", 5962), fast);
    source_query::source_list list;
    // The comma operator refreshes the list on each poll before its size is tested.
    ASSERT_TRUE(eventually([&] { return query->snapshot(list), list.size() == 2; }));
    EXPECT_EQ(list[0]->address().to_string(), "127.0.0.1");

    // Destroying the announcement is what withdraws the source; no explicit call is needed.
    a.reset();
    ASSERT_TRUE(eventually([&] { return query->snapshot(list), list.size() == 1; }));
    EXPECT_EQ(list[0]->name(), "HOST (B)");
    EXPECT_EQ(list[0]->port(), 5962);

    // A restarted server hears the announcement's greeting again.
    server.reset();
    server = std::make_unique<discovery_server>(at);
    // The list may still hold one entry from before the restart, so its size alone proves nothing.
    // The new server's own count shows that the announcement registered again.
    ASSERT_TRUE(eventually([&] { return query->snapshot(list), list.size() == 1 && server->source_count() == 1; }));
}

TEST(SourceQuery, MessagesAsTheyCome) {
    client_options slow;
    auto q = source_query::create({asio::ip::make_address_v4("127.0.0.1"), 1}, nullptr, slow);
    auto src = [](const char* name) {
        return std::string("<source><name>") + name + "</name><address>10.0.0.1</address><port>1</port></source>";
    };
    struct step {
        std::string text;
        std::vector<std::string> names;
    };
    // The steps build on one another: each expected list is the state left by all messages so far.
    // A nameless source, broken XML and an unknown element leave the list alone, a repeated name
    // adds no second entry, and an empty list clears it.
    const std::vector<step> steps = {
        {"<sources>" + src("a") + src("b") + "</sources>", {"a", "b"}},
        {"<ADD_SOURCE>" + src("c") + "</ADD_SOURCE>", {"a", "b", "c"}},
        {"<add_source><source><port>2</port></source></add_source>", {"a", "b", "c"}},
        {"<add_source>" + src("a") + "</add_source>", {"a", "b", "c"}},
        {"<remove_source>" + src("b") + "</remove_source>", {"a", "c"}},
        {"<sources>broken", {"a", "c"}},
        {"<other/>", {"a", "c"}},
        {"<sources></sources>", {}},
    };
    uint64_t count = 0;
    for (const auto& s : steps) {
        q->handle_message(s.text);
        source_query::source_list list;
        count = q->snapshot(list);
        std::vector<std::string> names;
        for (auto& d : list) names.push_back(d->name());
        EXPECT_EQ(names, s.names) << s.text;
    }
    // The count rises for ignored messages too: eight steps give 8, though several changed
    // nothing.
    EXPECT_EQ(count, steps.size());
    // A count older than the current one returns at once even with the longest timeout, while
    // waiting on the current count runs out its 30 and returns the same value.
    EXPECT_EQ(q->wait(count - 1, 0xFFFFFFFFu), count);
    EXPECT_EQ(q->wait(count, 30), count);
}

}  // namespace

TEST(SourceQuery, AServerCannotGrowTheListWithoutEnd) {
    auto q = source_query::create({asio::ip::make_address_v4("127.0.0.1"), 1}, nullptr);
    std::string list = "<sources>";
    for (size_t i = 0; i < source_query::max_sources + 5; ++i)
        list += "<source><name>s" + std::to_string(i) + "</name><port>1</port></source>";
    q->handle_message(list + "</sources>");
    EXPECT_EQ(q->count(), source_query::max_sources);
    q->handle_message("<add_source><source><name>one more</name><port>1</port></source></add_source>");
    EXPECT_EQ(q->count(), source_query::max_sources);
    q->handle_message("<add_source><source><name>s3</name><port>9</port></source></add_source>");  // replacing still works
    source_query::source_list now;
    q->snapshot(now);
    // The replacement keeps its place: s3 was the fourth source added, so index 3 now shows port 9
    // instead of 1.
    EXPECT_EQ(now[3]->port(), 9);
}
