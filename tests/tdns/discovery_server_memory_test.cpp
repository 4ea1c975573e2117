// What our discovery server holds for peers that do not read: a text for
// many listeners is held once, all send queues together are bounded, and a
// cut connection's memory goes back to the system.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <thread>

#include "tdns/server/discovery_server.h"
#include "tdns/wire/message_encoding.h"
#include "tests/support/eventually.h"
#include "tests/support/nul_text_peer.h"

using namespace vyn::tdns;
using namespace std::chrono_literals;
using vyn::test::eventually;
using vyn::test::nul_text_peer;

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory back on purpose: resident sizes say
// nothing, and the runs are made smaller.
constexpr bool rss_meaningful = false;
#else
constexpr bool rss_meaningful = true;
#endif
constexpr bool full_scale = rss_meaningful;

size_t rss_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * size_t(::sysconf(_SC_PAGESIZE));
}

double mb(size_t bytes) { return double(bytes) / 1e6; }

struct memory_fixture : ::testing::Test {
    static server_limits with_total(size_t total) {
        server_limits l;
        l.max_message = size_t(2) << 20;
        l.max_send_queue = size_t(128) << 20;
        l.max_total_queued = total;
        return l;
    }
    std::unique_ptr<discovery_server> server;
    uint16_t port = 0;
    void serve(server_limits l) {
        server = std::make_unique<discovery_server>(asio::ip::tcp::endpoint{asio::ip::make_address_v4("127.0.0.1"), 0}, l);
        port = server->local_endpoint().port();
    }
    nul_text_peer probed(const std::string& tag, std::string* listener_id = nullptr) {
        auto p = nul_text_peer::connect_to(port);
        p.write_text("<query/>" + tag);
        auto reply = decode_message(p.read_text().value_or(""));
        EXPECT_EQ(reply.rfind("<compatible/>", 0), 0u) << tag;
        if (listener_id) *listener_id = listener_id_from_xml("listener_id", ("<r>" + reply + "</r>").c_str());
        return p;
    }
    static std::string next(nul_text_peer& p) { return decode_message(p.read_text(10s).value_or("")); }
};

std::string source_xml(const unique_id& id, const std::string& name) {
    return "<source><source_id>" + id.to_string() + "</source_id><name>" + name +
           "</name><metadata/><address>10.0.0.1</address><port>5961</port></source>";
}

// About a megabyte of status properties for one listener ("*": every listener).
std::string events_for(const std::string& listener, const unique_id& source) {
    std::string props;
    for (int i = 0; i < 1000; ++i)
        props += "<property name=\"p" + std::to_string(i) + "\" value=\"" + std::string(1000, char('a' + i % 26)) + "\"/>";
    return "<monitor_events><events_type>source</events_type><listener id=\"" + listener + "\"><source id=\"" +
           source.to_string() + "\">" + props + "</source></listener></monitor_events>";
}
std::string events_for_everyone(const unique_id& source) { return events_for("*", source); }

// One advertiser's 19 MB of events for every listener, with 40 listeners
// that read nothing: the server holds them once, not once per listener.
TEST_F(memory_fixture, EventsForEveryListenerAreHeldOnce) {
    serve(with_total(size_t(256) << 20));
    const unique_id source = unique_id::generate();
    const std::string events = encode_message(events_for_everyone(source));
    const size_t rss_before = rss_bytes();

    constexpr int stalled_count = 40, messages = full_scale ? 19 : 5;
    std::vector<nul_text_peer> stalled;
    for (int i = 0; i < stalled_count; ++i) stalled.push_back(probed("<source/><listener/>"));
    std::string reader_id;
    auto reader = probed("<source/><listener/>", &reader_id);
    auto adv = probed("<source/><advertiser/>");
    for (int i = 0; i < messages; ++i) ASSERT_TRUE(adv.write_text(events));
    adv.write_text(encode_message(source_xml(source, "after the events")));

    // The reader gets each message whole, under its own listener id.
    for (int i = 0; i < messages; ++i) {
        auto text = next(reader);
        ASSERT_EQ(text.rfind("<monitor_events><events_type>source</events_type><listener id=\"" + reader_id + "\">"
                             "<source id=\"" + source.to_string() + "\"><property name=\"p0\" value=\"aaaa",
                             0),
                  0u)
            << text.substr(0, 200);
        ASSERT_EQ(text.size(), events_for_everyone(source).size() - 1 + reader_id.size());
    }
    EXPECT_EQ(source_details::from_xml(next(reader), false)->name(), "after the events");

    // What the stalled listeners' kernels did not take is waiting, once.
    const size_t one_copy = messages * events.size();
    const size_t queued = server->queued_bytes(), rss_full = rss_bytes();
    std::cout << "queued " << mb(queued) << " MB for " << stalled_count << " stalled listeners of " << mb(one_copy)
              << " MB each; resident " << mb(rss_before) << " -> " << mb(rss_full) << " MB\n";
    EXPECT_LE(queued, one_copy + (size_t(1) << 20));
    EXPECT_EQ(server->connection_count(), size_t(stalled_count + 2)) << "no listener was cut";
    if (rss_meaningful) {
        EXPECT_LT(rss_full, rss_before + 3 * one_copy);
    }

    stalled.clear();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
    EXPECT_TRUE(eventually([&] { return server->queued_bytes() == 0; }));
}

// Listeners that are sent events of their own and never read grow their
// own queues: all queues together stay under the bound, the listener whose
// queue stalled first (and holds most) is cut, one that reads is still
// served, and what the cut one held leaves the process.
TEST_F(memory_fixture, AllQueuesTogetherAreBoundedAndCutOnesGiveTheirMemoryBack) {
    constexpr size_t bound = size_t(full_scale ? 96 : 24) << 20;
    constexpr int stalled_events = full_scale ? 6 : 2, greedy_events = full_scale ? 80 : 30;
    serve(with_total(bound));
    auto adv = probed("<source/><advertiser/>");
    std::string reader_id;
    auto reader = probed("<source/><listener/>", &reader_id);
    for (int i = 0; i < 500; ++i) {
        const std::string name = "source " + std::to_string(i) + " " + std::string(1300, 'n');
        adv.write_text(encode_message(source_xml(unique_id::generate(), name)));
        next(reader);
    }
    const std::string query = encode_message("<query_sources/>");
    reader.write_text(query);
    const size_t list_bytes = next(reader).size();
    ASSERT_GT(list_bytes, size_t(700) << 10);
    const unique_id source = unique_id::generate();
    const size_t rss_before = rss_bytes();

    // One listener is sent many events, then eight more a few each.
    std::string greedy_id;
    auto greedy = probed("<source/><listener/>", &greedy_id);
    const std::string to_greedy = encode_message(events_for(greedy_id, source));
    for (int q = 0; q < greedy_events; ++q) adv.write_text(to_greedy);
    std::vector<nul_text_peer> stalled;
    for (int i = 0; i < 8; ++i) {
        std::string id;
        stalled.push_back(probed("<source/><listener/>", &id));
        const std::string to_stalled = encode_message(events_for(id, source));
        for (int q = 0; q < stalled_events; ++q) adv.write_text(to_stalled);
    }
    reader.write_text(query);
    EXPECT_EQ(next(reader).size(), list_bytes) << "the reading listener is served";

    const size_t queued = server->queued_bytes(), rss_full = rss_bytes();
    std::cout << "queued " << mb(queued) << " MB under a bound of " << mb(bound) << " MB; resident " << mb(rss_before)
              << " -> " << mb(rss_full) << " MB\n";
    EXPECT_LE(queued, bound);
    EXPECT_TRUE(greedy.closed_by_peer(10s)) << "the first stalled, biggest holder is cut";
    EXPECT_EQ(server->connection_count(), 10u) << "the others stay";

    stalled.clear();
    ASSERT_TRUE(eventually([&] { return server->connection_count() == 2; }));
    EXPECT_TRUE(eventually([&] { return server->queued_bytes() == 0; }));
    size_t rss_after = 0;
    const bool returned = eventually([&] {
        rss_after = rss_bytes();
        return rss_after < rss_before + (size_t(8) << 20);
    });
    std::cout << "resident after the cut " << mb(rss_after) << " MB\n";
    if (rss_meaningful) {
        EXPECT_TRUE(returned) << mb(rss_after) << " MB still held";
    }
}

}  // namespace
