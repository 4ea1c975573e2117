// Hostile peers on loopback against our discovery server's shares: the
// bounds cut the peer that causes the load, not a well-behaved one beside
// it. A long list reaches a listener that reads it; stalled queues that fill
// the total are cut before readers that drain; a listener flooding
// requests at an advertiser is held back instead of the advertiser cut.
#include <fcntl.h>
#include <poll.h>

#include <gtest/gtest.h>

#include <iostream>

#include "tdns/messages/control_request.h"
#include "tests/support/eventually.h"
#include "tests/tdns/server_under_attack.h"

using namespace vyn::tdns;
using namespace vyn::test;
using namespace std::chrono_literals;

namespace {

using fairness = server_under_attack;

std::string padded_source(const unique_id& id, int n, size_t size) {
    std::string name = "source " + std::to_string(n) + " ";
    name += std::string(size - name.size(), 'n');
    return source_xml(id, name);
}

// A list larger than a connection's whole send queue is made a piece at a
// time as the listener reads it: an encoded listener and a plain query each
// get it whole, as one text exactly as it was always written.
TEST_F(fairness, ListLargerThanASendQueueReachesItsReaders) {
    server_limits l;
    l.max_send_queue = size_t(full_scale ? 32 : 4) << 20;
    serve(l);
    constexpr int advertisers = 4, per_advertiser = full_scale ? 1024 : 256;
    std::vector<nul_text_peer> adv;
    for (int a = 0; a < advertisers; ++a) {
        adv.push_back(probed("<source/><advertiser/>"));
        for (int i = 0; i < per_advertiser; ++i)
            adv.back().write_text(encode_message(padded_source(unique_id::generate(), a * per_advertiser + i, 7800)));
    }
    ASSERT_TRUE(eventually([&] { return server->source_count() == size_t(advertisers * per_advertiser); }));

    const server_meter meter;
    auto listener = probed("<source/><listener/>");
    listener.write_text(encode_message("<query_sources/>"));
    auto query = connect();
    query.write_text("<query/>");
    const auto encoded = listener.read_text(30s), raw = query.read_text(30s);
    ASSERT_TRUE(encoded && raw) << "a reader of a long list is not cut";
    std::cout << "list of " << advertisers * per_advertiser << " sources, " << encoded->size() / 1000000
              << " MB encoded, under a send queue of " << (l.max_send_queue >> 20) << " MiB; " << meter.text() << "\n";
    EXPECT_GT(encoded->size(), l.max_send_queue);
    const std::string plain = decode_message(*encoded);
    EXPECT_TRUE(encode_message(plain) == *encoded) << "one message, encoded from its start";
    EXPECT_TRUE(plain == *raw) << "the plain query gets the same list";
    std::vector<std::shared_ptr<source_details>> list;
    ASSERT_TRUE(source_details::list_from_xml(plain, list));
    EXPECT_EQ(list.size(), size_t(advertisers * per_advertiser));
    EXPECT_EQ(server->connection_count(), size_t(advertisers + 2));
}

// Listeners that never read fill all queues together; a slow reader gets a
// burst of its own. Past the total bound the stalled queues are cut, not the
// reader, however much it holds for a moment, and the memory is freed.
TEST_F(fairness, StalledQueuesAreCutBeforeReadersWhenAllTogetherAreFull) {
    server_limits l;
    l.max_message = size_t(2) << 20;
    l.max_total_queued = size_t(full_scale ? 30 : 20) << 20;
    serve(l);
    const unique_id source = unique_id::generate();
    auto adv = probed("<source/><advertiser/>");
    adv.write_text(encode_message(source_xml(source, "events")));
    std::string props;
    for (int i = 0; props.size() < (size_t(1) << 20); ++i)
        props += "<property name=\"p" + std::to_string(i) + "\" value=\"" + std::string(1000, char('a' + i % 26)) + "\"/>";

    // Attackers, each sent events of its own, until what waits for them
    // (once their kernels took what they take) is most of the bound.
    std::vector<nul_text_peer> attackers;
    while (server->queued_bytes() < l.max_total_queued / 10 * 8 && attackers.size() < 200) {
        std::string id;
        attackers.push_back(probed("<source/><listener/>", &id));
        for (int i = 0; i < 4; ++i) adv.write_text(encode_message(events_for(id, source, props)));
        std::this_thread::sleep_for(150ms);
    }
    const size_t attacker_count = attackers.size();
    const size_t before = server->queued_bytes();

    const server_meter meter;
    std::string slow_id, fast_id;
    auto slow = std::make_unique<reading_peer>(probed("<source/><listener/>", &slow_id), 100ms);
    auto fast = std::make_unique<reading_peer>(probed("<source/><listener/>", &fast_id));
    constexpr int burst = 24;
    for (int i = 0; i < burst; ++i) adv.write_text(encode_message(events_for(slow_id, source, props)));
    adv.write_text(encode_message(events_for(fast_id, source, "<property name=\"a\" value=\"1\"/>")));
    ASSERT_TRUE(eventually([&] { return slow->texts() == burst || slow->closed(); }));
    ASSERT_TRUE(eventually([&] { return fast->texts() == 1 || fast->closed(); }));
    EXPECT_FALSE(slow->closed()) << "the reader is not cut";
    EXPECT_EQ(slow->texts(), size_t(burst));
    EXPECT_TRUE(slow->last() == events_for(slow_id, source, props)) << "the burst arrives intact";
    EXPECT_EQ(fast->texts(), 1u);
    EXPECT_FALSE(fast->closed());

    size_t cut = 0;
    for (auto& a : attackers) cut += a.closed_by_peer(300ms);
    std::cout << attacker_count << " stalled listeners held " << before / 1000000 << " MB; a slow reader's burst of "
              << burst << " MB: " << cut << " stalled cut, readers kept; " << server->queued_bytes() / 1000000
              << " MB queued after; " << meter.text() << "\n";
    EXPECT_GE(cut, 1u);
    EXPECT_LE(server->queued_bytes(), l.max_total_queued);
}

// Sends texts as fast as the server takes them, for a while; returns the
// bytes sent. Stops early when the server closes the connection.
size_t flood(int fd, const std::string& text, std::chrono::milliseconds for_how_long) {
    const std::string framed = text + '\0';
    std::string batch;
    while (batch.size() < (64 << 10)) batch += framed;
    size_t sent = 0;
    const auto end = std::chrono::steady_clock::now() + for_how_long;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) break;
        const ssize_t n = ::send(fd, batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno != EAGAIN) break;
        if (n > 0) sent += size_t(n);  // a cut in the middle of a text is the server's to frame
    }
    return sent;
}

// A listener floods control requests at a real advertiser's source: the
// server stops reading from the listener while the advertiser's queue is
// full, so the advertiser, which reads at its own pace, is never cut and its
// source stays listed.
TEST_F(fairness, RequestFloodHoldsBackTheFlooderNotTheAdvertiser) {
    serve({});
    const unique_id source = unique_id::generate();
    auto adv_peer = probed("<source/><advertiser/>");
    adv_peer.write_text(encode_message(source_xml(source, "real sender")));
    ASSERT_TRUE(eventually([&] { return server->source_count() == 1; }));
    auto adv = std::make_unique<reading_peer>(std::move(adv_peer), 200us);
    auto flooder = probed("<source/><listener/>");
    auto bystander = std::make_unique<reading_peer>(probed("<source/><listener/>"));

    control_request request(request_kind_source);
    request.id = source;
    request.command = "flood";
    request.args.push_back({"x", "string", std::string(800, 'x')});
    const server_meter meter;
    size_t most_queued = 0;
    std::atomic<bool> flooding{true};
    std::thread watch([&] {
        while (flooding) {
            most_queued = std::max(most_queued, server->queued_bytes());
            std::this_thread::sleep_for(20ms);
        }
    });
    const size_t sent = flood(flooder.native(), encode_message(request.to_xml()), full_scale ? 3000ms : 1500ms);
    flooding = false;
    watch.join();
    std::cout << "flooder sent " << sent / 1000000 << " MB of requests; the advertiser read " << adv->texts()
              << "; most queued " << most_queued / 1000000 << " MB; " << meter.text() << "\n";

    EXPECT_FALSE(adv->closed()) << "the advertiser is not cut";
    EXPECT_EQ(server->source_count(), 1u);
    EXPECT_GT(adv->texts(), 0u);
    EXPECT_LE(most_queued, size_t(4) << 20);
    EXPECT_FALSE(bystander->closed());
    // The bystander still lists the source.
    auto asker = probed("<source/><listener/>");
    asker.write_text(encode_message("<query_sources/>"));
    std::vector<std::shared_ptr<source_details>> list;
    ASSERT_TRUE(source_details::list_from_xml(next(asker), list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->name(), "real sender");
}

}  // namespace
