// The listener exports as an application sees them: a child process in a
// network namespace of its own loads libvyn.so and follows our discovery
// server, which hand-driven advertiser connections feed with endpoints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tdns/server/discovery_server.h"
#include "tests/support/descriptor_shortage.h"
#include "tests/support/fake_advertiser.h"
#include "tests/support/listener_library.h"
#include "tests/support/netns.h"

using namespace std::chrono_literals;
using vyn::test::fake_advertiser;
using vyn::test::listener_calls;

namespace {

// The five ids differ only in their first digit, so a check that finds the wrong one points at a
// mixed-up entry and not at a malformed id. All are in lower case, which the upper-case request
// further down relies on.
const char* const source_a = "1f6b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";
const char* const source_b = "2f6b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";
const char* const receiver_a = "3f6b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";
const char* const receiver_b = "4f6b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";
const char* const input_a = "5f6b2c3d-1a2b-4c3d-8e4f-0a1b2c3d4e5f";

// Name and extra go into the text as they are, so the caller escapes them: "Cam &lt;1&gt;" is what
// makes the listener report "Cam <1>". Extra lands between name and address and carries the
// metadata and groups. The announced tally-on-program property is what a later subscription
// request names.
std::string source_xml(const char* id, const char* name, const std::string& extra) {
    return std::string("<source><source_id>") + id + "</source_id><name>" + name + "</name>" + extra +
           "<address>10.9.8.7</address><port>5961</port>" +
           "<capabilities><monitor_capabilities><property name=\"tally-on-program\" type=\"bool\" autosub=\"false\"/>"
           "</monitor_capabilities></capabilities></source>";
}

// Type is the text of stream kinds joined by "|". Control decides whether the receiver announces
// the connect command, and without that command a connect request to it is refused. The input name
// holds an escaped "&", so each receiver also tests decoding.
std::string receiver_xml(const char* id, const char* name, const char* type, bool control) {
    std::string caps = control ? "<capabilities><control_capabilities><command name=\"connect\"><arg type=\"string\" "
                                 "name=\"source-name\"/></command></control_capabilities></capabilities>"
                               : "";
    return std::string("<receiver><receiver_id>") + id + "</receiver_id><name>" + name + "</name><type>" + type +
           "</type><input_id>" + input_a + "</input_id><input_name>Desk &amp; 1</input_name><metadata/>" +
           "<address>10.9.8.6</address><port>0</port>" + caps + "</receiver>";
}

// Runs the body in a child in a fresh namespace with our server on its
// loopback; the child's exit status is the result.
template <class Body>
int in_namespace_with_server(Body body) {
    vyn::test::net_namespace ns("lsn");
    return ns.run_in_child([&] {
        // Port 0 lets the system pick a free port, so the body gets the real one from
        // local_endpoint. The server is declared before the library's calls and so is destroyed
        // after them.
        vyn::tdns::discovery_server server({asio::ip::make_address_v4("127.0.0.1"), 0});
        listener_calls v;
        v.load();
        // A library without the listener exports ends the child with 99 before the body runs; as
        // this is not 0, expect_ok reports it as a failure.
        if (!v.has_listeners()) return 99;
        return body(v, server.local_endpoint().port());
    });
}

// The source "Cam" (id source_a) announced through adv; false when the
// server did not take the advertiser.
bool announce_cam(fake_advertiser& adv) {
    // The caller must check the result: on false nothing has been announced, and a wait for the
    // source would only run into its timeout.
    if (!adv.compatible()) return false;
    adv.send(source_xml(source_a, "Cam", "<metadata/>"));
    return true;
}

std::string server_url(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

// The child's status: 0 when every check held (a failed one printed its line).
void expect_ok(int status) { EXPECT_EQ(status, 0); }

// This has to stand in the test body itself, because GTEST_SKIP returns from the function it is
// used in. It expands to two if statements, so it cannot serve as the single statement of another
// if.
#define SKIP_UNLESS_READY()                                                                    \
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces"; \
    if (!vyn::test::library_built()) GTEST_SKIP() << "libvyn.so is not built"

TEST(ListenerExports, NullHandlesAndServerLists) {
    SKIP_UNLESS_READY();
    expect_ok(in_namespace_with_server([](listener_calls& v, uint16_t port) {
                  // The count starts at 7 so that a 0 afterwards proves the call wrote it. It is
                  // set to 7 again before each later check of this kind, since a 0 left by an
                  // earlier call would hide a missing write.
                  uint32_t n = 7;
                  CHILD_CHECK(!v.VYNlib_recv_listener_is_connected(nullptr));
                  CHILD_CHECK(!v.VYNlib_recv_listener_get_server_url(nullptr));
                  CHILD_CHECK(!v.VYNlib_recv_listener_get_receivers(nullptr, &n) && n == 0);
                  CHILD_CHECK(!v.VYNlib_recv_listener_wait_for_receivers(nullptr, 0));
                  n = 7;
                  CHILD_CHECK(!v.VYNlib_recv_listener_get_events(nullptr, &n, 0) && n == 0);
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(nullptr, receiver_a, "x"));
                  v.VYNlib_recv_listener_subscribe_events(nullptr, receiver_a);
                  v.VYNlib_recv_listener_unsubscribe_events(nullptr, receiver_a);
                  v.VYNlib_recv_listener_free_events(nullptr, nullptr);
                  v.VYNlib_recv_listener_destroy(nullptr);
                  n = 7;
                  CHILD_CHECK(!v.VYNlib_send_listener_get_senders(nullptr, &n) && n == 0);
                  CHILD_CHECK(!v.VYNlib_send_listener_is_connected(nullptr));
                  CHILD_CHECK(!v.VYNlib_send_listener_get_server_url(nullptr));
                  CHILD_CHECK(!v.VYNlib_send_listener_wait_for_senders(nullptr, 0));
                  // Here the count pointer is null as well, so the call may not write through it
                  // unchecked.
                  CHILD_CHECK(!v.VYNlib_send_listener_get_events(nullptr, nullptr, 0));
                  v.VYNlib_send_listener_subscribe_events(nullptr, source_a);
                  v.VYNlib_send_listener_unsubscribe_events(nullptr, source_a);
                  v.VYNlib_send_listener_free_events(nullptr, nullptr);
                  v.VYNlib_send_listener_destroy(nullptr);

                  // No usable server: no listener.
                  CHILD_CHECK(!v.VYNlib_recv_listener_create(nullptr));
                  // The struct is filled in, yet create still gives null: the first entry is the
                  // unspecified address and the second has port 0.
                  VYNlib_send_listener_create_t none{"0.0.0.0, 127.0.0.1:0, :::9"};
                  CHILD_CHECK(!v.VYNlib_send_listener_create(&none));

                  struct url_case {
                      const char* list;
                      const char* json;
                      std::string url;
                  };
                  const std::string here = "127.0.0.1:" + std::to_string(port);
                  const url_case cases[] = {
                      {"10.0.0.5", nullptr, "10.0.0.5:5959"},
                      {"0.0.0.0, 10.0.0.5:7000, 10.0.0.6", nullptr, "10.0.0.5:7000"},
                      {"[fd00::5]:6000", nullptr, "[fd00::5]:6000"},
                      {"", "{\"vyn\":{\"networks\":{\"discovery\":\"10.0.0.7\"}}}", "10.0.0.7:5959"},
                      {here.c_str(), nullptr, here},
                  };
                  for (const auto& c : cases) {
                      VYNlib_recv_listener_create_t s{c.list};
                      auto l = v.VYNlib_recv_listener_create_ex(&s, c.json);
                      // The URL is read straight after create without waiting for a connection, so
                      // addresses at which nobody answers will do.
                      CHILD_CHECK(l && v.VYNlib_recv_listener_get_server_url(l) == c.url);
                      v.VYNlib_recv_listener_destroy(l);
                  }
                  VYNlib_recv_listener_create_t s{here.c_str()};
                  auto l = v.VYNlib_recv_listener_create(&s);
                  // Nothing listed: no array, and a get_events poll gives nothing.
                  for (int i = 0; i < 250 && !v.VYNlib_recv_listener_is_connected(l); ++i)
                      std::this_thread::sleep_for(20ms);
                  // The loop above gives up after 250 polls of 20 ms, about 5 s, so this check
                  // tells a connection from a timeout. Only with a connection does the empty list
                  // below say something about the server.
                  CHILD_CHECK(v.VYNlib_recv_listener_is_connected(l));
                  n = 7;
                  CHILD_CHECK(!v.VYNlib_recv_listener_get_receivers(l, &n) && n == 0);
                  CHILD_CHECK(!v.VYNlib_recv_listener_get_events(l, &n, 0) && n == 0);
                  // Freeing a null array must also do nothing on a live listener; the earlier call
                  // had a null listener too.
                  v.VYNlib_recv_listener_free_events(l, nullptr);
                  v.VYNlib_recv_listener_destroy(l);
                  return 0;
              }));
}

TEST(ListenerExports, SendersAsListedComeAndGo) {
    SKIP_UNLESS_READY();
    expect_ok(in_namespace_with_server([](listener_calls& v, uint16_t port) {
                  fake_advertiser adv(port, "<source/><advertiser/>");
                  CHILD_CHECK(adv.compatible());
                  adv.send(source_xml(source_a, "Cam &lt;1&gt;",
                                      "<metadata>&lt;m x=&quot;1&quot;/&gt;</metadata><groups><group>Studio</group>"
                                      "<group>Public</group></groups>"));
                  const std::string url = "127.0.0.1:" + std::to_string(port);
                  // The struct holds only a pointer into url, so the string has to be a named
                  // variable that is still alive when create reads it.
                  VYNlib_send_listener_create_t s{url.c_str()};
                  auto l = v.VYNlib_send_listener_create(&s);
                  CHILD_CHECK(l);
                  CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 5000));
                  // Until the list is read, every wait says it changed.
                  CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 0));
                  uint32_t n = 0;
                  const VYNlib_sender_t* list = v.VYNlib_send_listener_get_senders(l, &n);
                  CHILD_CHECK(list && n == 1);
                  CHILD_CHECK(std::strcmp(list[0].uuid, source_a) == 0);
                  CHILD_CHECK(std::strcmp(list[0].name, "Cam <1>") == 0);
                  CHILD_CHECK(std::strcmp(list[0].metadata, "<m x=\"1\"/>") == 0);
                  CHILD_CHECK(std::strcmp(list[0].address, "10.9.8.7") == 0 && list[0].port == 5961);
                  // The group array has num_groups names and then a null pointer, so it can be
                  // walked by count or up to the null.
                  CHILD_CHECK(list[0].num_groups == 2 && std::strcmp(list[0].groups[0], "Studio") == 0 &&
                              std::strcmp(list[0].groups[1], "Public") == 0 && !list[0].groups[2]);
                  CHILD_CHECK(!list[0].events_subscribed);
                  // One entry past the last is readable and all null, which lets an application
                  // walk the list without the count.
                  CHILD_CHECK(!list[1].uuid && !list[1].name && !list[1].groups && list[1].num_groups == 0);
                  // Reading the list took up the change, so a wait of 0 ms now returns false at
                  // once. This makes the next true result mean that source_b has arrived.
                  CHILD_CHECK(!v.VYNlib_send_listener_wait_for_senders(l, 0));

                  adv.send(source_xml(source_b, "Bare", "<metadata/>"));
                  CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 5000));
                  list = v.VYNlib_send_listener_get_senders(l, &n);
                  // The new source is added after the one already listed, which is why the checks
                  // that follow use index 1.
                  CHILD_CHECK(n == 2 && std::strcmp(list[1].name, "Bare") == 0);
                  // A source without groups still has an array, holding just the closing null; a
                  // null array is found only in the entry that ends the list.
                  CHILD_CHECK(list[1].num_groups == 0 && list[1].groups && !list[1].groups[0]);
                  // An empty metadata element comes out as an empty string and not as null, so an
                  // application can read it without a test.
                  CHILD_CHECK(*list[1].metadata == '\0');

                  adv.send(std::string("<remove_source><source_id>") + source_a + "</source_id></remove_source>");
                  CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 5000));
                  list = v.VYNlib_send_listener_get_senders(l, &n);
                  // With the first source removed the other moves up to index 0, so an index is
                  // good only for the list it was read from.
                  CHILD_CHECK(n == 1 && std::strcmp(list[0].uuid, source_b) == 0);

                  // The advertiser's connection ends: its sources go.
                  adv.close();
                  CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 5000));
                  list = v.VYNlib_send_listener_get_senders(l, &n);
                  // An empty list is a null pointer with count 0, not an array holding just the
                  // closing entry. The wait before it still returned true, because losing the last
                  // source is a change too.
                  CHILD_CHECK(!list && n == 0);
                  v.VYNlib_send_listener_destroy(l);
                  return 0;
              }));
}

TEST(ListenerExports, ReceiversConnectRequestsAndSubscriptions) {
    SKIP_UNLESS_READY();
    expect_ok(in_namespace_with_server([](listener_calls& v, uint16_t port) {
                  fake_advertiser adv(port, "<receiver/><advertiser/>");
                  CHILD_CHECK(adv.compatible());
                  adv.send(receiver_xml(receiver_a, "Monitor 1", "metadata", true));
                  adv.send(receiver_xml(receiver_b, "Monitor 2", "audio|video|metadata", false));
                  const std::string url = "127.0.0.1:" + std::to_string(port);
                  VYNlib_recv_listener_create_t s{url.c_str()};
                  auto l = v.VYNlib_recv_listener_create(&s);
                  uint32_t n = 0;
                  const VYNlib_receiver_t* list = nullptr;
                  // The two receivers may become visible in separate updates, so one wait is not
                  // enough. A round that finds only the first sets n to 1 and the loop goes on,
                  // for up to 50 waits of 100 ms, about 5 s.
                  for (int i = 0; i < 50 && n < 2; ++i)
                      if (v.VYNlib_recv_listener_wait_for_receivers(l, 100)) list = v.VYNlib_recv_listener_get_receivers(l, &n);
                  CHILD_CHECK(list && n == 2);
                  const VYNlib_receiver_t& a = list[0];
                  CHILD_CHECK(std::strcmp(a.uuid, receiver_a) == 0 && std::strcmp(a.name, "Monitor 1") == 0);
                  CHILD_CHECK(std::strcmp(a.input_uuid, input_a) == 0 && std::strcmp(a.input_name, "Desk & 1") == 0);
                  CHILD_CHECK(std::strcmp(a.address, "10.9.8.6") == 0);
                  // Stream kinds and commands are counted arrays closed by a 0, so the element at
                  // index num_streams or num_commands may be read.
                  CHILD_CHECK(a.num_streams == 1 && a.streams[0] == VYNlib_receiver_type_metadata && a.streams[1] == 0);
                  CHILD_CHECK(a.num_commands == 1 && a.commands[0] == VYNlib_receiver_command_connect && a.commands[1] == 0);
                  const VYNlib_receiver_t& b = list[1];
                  // The type text "audio|video|metadata" yields three streams with the values 1, 2
                  // and 3, and then the closing 0.
                  CHILD_CHECK(b.num_streams == 3 && b.streams[0] == 1 && b.streams[1] == 2 && b.streams[2] == 3 &&
                              b.streams[3] == 0);
                  // No announced command still gives an array, whose first element is the closing
                  // 0.
                  CHILD_CHECK(b.num_commands == 0 && b.commands[0] == 0);
                  CHILD_CHECK(!list[2].uuid && !list[2].streams && !list[2].commands && !list[2].events_subscribed);

                  // Refusals send nothing.
                  std::string upper = receiver_a;
                  // The cast matters because toupper is defined only for values of unsigned char
                  // and EOF, while a plain char may be negative.
                  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(l, nullptr, "Cam"));
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(l, "not an id", "Cam"));
                  // This is receiver_a's id but for the third group, 1c3d in place of 4c3d, which
                  // changes the UUID's version digit from 4 to 1.
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(l, "3f6b2c3d-1a2b-1c3d-8e4f-0a1b2c3d4e5f", "Cam"));
                  // A well-formed id is not enough: this one belongs to no listed receiver.
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(l, source_a, "Cam"));
                  // This receiver is listed but announced no connect command, so the request is
                  // refused here and does not reach it.
                  CHILD_CHECK(!v.VYNlib_recv_listener_send_connect(l, receiver_b, "Cam"));
                  // The 200 ms of silence cover all five refusals at once. They also leave nothing
                  // queued, so the next text the advertiser receives belongs to the accepted
                  // request.
                  CHILD_CHECK(adv.next(200ms).empty());
                  // Ids match regardless of case, and the request carries receiver_a's id in lower
                  // case as it was announced. The source name goes in raw and is escaped on its
                  // way into the XML.
                  CHILD_CHECK(v.VYNlib_recv_listener_send_connect(l, upper.c_str(), "Cam \"A\" & <B>"));
                  const std::string request = adv.next();
                  CHILD_CHECK(request.find(std::string("<receiver_id>") + receiver_a + "</receiver_id>") != std::string::npos);
                  CHILD_CHECK(request.find("<command name=\"connect\"><arg name=\"source-name\" type=\"string\">"
                                           "Cam &quot;A&quot; &amp; &lt;B&gt;</arg>") != std::string::npos);
                  // A null source name is accepted, unlike a null receiver id: the request still
                  // goes out with its source-name argument, but with no name from the earlier call
                  // in it.
                  CHILD_CHECK(v.VYNlib_recv_listener_send_connect(l, receiver_a, nullptr));
                  const std::string empty_name = adv.next();
                  CHILD_CHECK(empty_name.find("source-name") != std::string::npos &&
                              empty_name.find("Cam") == std::string::npos);

                  // A subscription reaches the advertiser with this listener's id in it.
                  v.VYNlib_recv_listener_subscribe_events(l, "3f6b2c3d-1a2b-4c3d-8e4f-000000000000");
                  v.VYNlib_recv_listener_subscribe_events(l, receiver_b);  // announces no properties
                  CHILD_CHECK(adv.next(200ms).empty());
                  list = v.VYNlib_recv_listener_get_receivers(l, &n);
                  // The flag is the listener's own record: receiver_b counts as subscribed
                  // although no request went out for it. The list is read again because the flag
                  // is checked in an array made after the call.
                  CHILD_CHECK(n == 2 && !list[0].events_subscribed && list[1].events_subscribed);
                  // Left open: the application exits with it, and leaves no
                  // finished thread of it unjoined (the thread checker sees it).
                  return 0;
              }));
}

TEST(ListenerExports, EventsComeInArraysThatLiveUntilFreedOrDestroy) {
    SKIP_UNLESS_READY();
    expect_ok(in_namespace_with_server([](listener_calls& v, uint16_t port) {
        fake_advertiser adv(port, "<source/><advertiser/>");
        CHILD_CHECK(announce_cam(adv));
        const std::string url = server_url(port);
        VYNlib_send_listener_create_t s{url.c_str()};
        auto l = v.VYNlib_send_listener_create(&s);
        CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 5000));
        uint32_t n = 0;
        // Reading the list first confirms that the listener knows source_a before the subscription
        // names it.
        CHILD_CHECK(v.VYNlib_send_listener_get_senders(l, &n) && n == 1);
        v.VYNlib_send_listener_subscribe_events(l, source_a);
        // The server hands the advertiser the request with this listener's id.
        const std::string request = adv.next();
        CHILD_CHECK(request.find("unsubscribe=\"false\"") != std::string::npos);
        // The property name comes from the capabilities in source_xml, so the request asks for
        // what the source itself announced.
        CHILD_CHECK(request.find("tally-on-program") != std::string::npos);
        // 13 is the length of the opening tag "<listener_id>", so the cut starts at the id's first
        // character and ends before the closing tag.
        const size_t at = request.find("<listener_id>") + 13;
        const std::string lid = request.substr(at, request.find("</listener_id>") - at);
        // The events below are addressed with this id, so a wrong cut is caught here and not as a
        // missing event later.
        CHILD_CHECK(lid.size() == 63);
        const VYNlib_sender_t* list = v.VYNlib_send_listener_get_senders(l, &n);
        CHILD_CHECK(n == 1 && list[0].events_subscribed);

        // Wraps the given properties in a message addressed to this listener and to source_a. It
        // uses lid and so can be made only after the request has been read; the body goes in
        // unescaped, which lets a test send entities of its own.
        auto events = [&](const std::string& body) {
            adv.send("<monitor_events><events_type>source</events_type><listener id=\"" + lid + "\"><source id=\"" +
                     source_a + "\">" + body + "</source></listener></monitor_events>");
        };
        // Hostile or foreign texts raise nothing; the values are handed over decoded.
        adv.send("<monitor_events><events_type>sender</events_type><listener id=\"" + lid + "\"/></monitor_events>");
        // The text breaks off with its elements still open, and the connection must remain usable
        // for the messages after it.
        adv.send("<monitor_events><listener id=\"" + lid + "\"><source id=\"" + source_a + "\">");
        // One property lacks its value and the other its name; an event needs both.
        events("<property name=\"a\"/><property value=\"b\"/>");
        events("<property name=\"tally-on-program\" value=\"&lt;true&gt; &amp; &quot;on&quot;\"/>");
        // The bad texts went out earlier on the same connection, so an event raised by one of them
        // would come first or make n larger than 1.
        const VYNlib_listener_event_t* first = v.VYNlib_send_listener_get_events(l, &n, 5000);
        CHILD_CHECK(first && n == 1);
        CHILD_CHECK(std::strcmp(first[0].uuid, source_a) == 0 && std::strcmp(first[0].name, "tally-on-program") == 0);
        CHILD_CHECK(std::strcmp(first[0].value, "<true> & \"on\"") == 0);
        CHILD_CHECK(!first[1].uuid && !first[1].name && !first[1].value);

        // 513 changes unread: the newest 512, oldest first.
        std::string many;
        // Counting from 1000 gives every name four digits, p1000 to p1512, so the names at both
        // ends show exactly which change was dropped.
        for (int i = 0; i < 513; ++i) many += "<property name=\"p" + std::to_string(1000 + i) + "\" value=\"v\"/>";
        events(many);
        const VYNlib_listener_event_t* second = nullptr;
        // A null result means only that the 100 ms ran out, so the loop tries again, for about 5 s
        // in all. It stops at the first array, which must then hold all 512 changes.
        for (int i = 0; i < 50 && !second; ++i) second = v.VYNlib_send_listener_get_events(l, &n, 100);
        CHILD_CHECK(second && n == 512);
        // Of p1000 to p1512 the oldest, p1000, gave way, so index 0 is p1001 and index 511 is
        // p1512.
        CHILD_CHECK(std::strcmp(second[0].name, "p1001") == 0 && std::strcmp(second[511].name, "p1512") == 0);
        // Fetching the second array must not reuse the memory of the first: each array stays valid
        // until it is freed itself.
        CHILD_CHECK(std::strcmp(first[0].name, "tally-on-program") == 0);  // still held
        v.VYNlib_send_listener_free_events(l, first);
        v.VYNlib_send_listener_free_events(l, first);  // already freed: nothing
        // A poll with nothing queued.
        CHILD_CHECK(!v.VYNlib_send_listener_get_events(l, &n, 0) && n == 0);
        events("<property name=\"later\" value=\"1\"/>");
        // The returned pointer is not kept, so from here only destroy can release this array.
        CHILD_CHECK(v.VYNlib_send_listener_get_events(l, &n, 5000) && n == 1);
        // Destroy releases the two arrays still held (the leak check sees it).
        v.VYNlib_send_listener_destroy(l);
        return 0;
    }));
}

// An application out of file descriptors when it makes a listener: the
// process lives, the listener says it is not connected, and once
// descriptors are free again it connects on its next attempt (the client's
// retry delay, 10 s) and lists the server's senders.
TEST(ListenerExports, AListenerMadeWithoutFreeDescriptorsConnectsLater) {
    SKIP_UNLESS_READY();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The skip returns from the test, so under a sanitizer the rest is compiled but not run.
    GTEST_SKIP() << "runs in the plain build: the sanitizer runtimes fail without free descriptors";
#endif
    expect_ok(in_namespace_with_server([](listener_calls& v, uint16_t port) {
        fake_advertiser adv(port, "<source/><advertiser/>");
        // The advertiser connects and announces before the shortage begins, because its socket
        // needs a descriptor too. The source is thus already waiting at the server when the
        // listener finally connects.
        CHILD_CHECK(announce_cam(adv));
        const std::string url = server_url(port);
        VYNlib_send_listener_create_t s{url.c_str()};
        // Declared outside the block, so that the listener made during the shortage can still be
        // used after it.
        VYNlib_send_listener_instance_t l = nullptr;
        {
            // The shortage lasts as long as this object: the closing brace ends it and so starts
            // the second half of the test.
            vyn::test::descriptor_shortage shortage;
            // Without a real shortage the listener could connect at once, and the checks below
            // would fail for the wrong reason.
            CHILD_CHECK(shortage.active());
            l = v.VYNlib_send_listener_create(&s);
            // Create succeeds without a connection; a null listener is for a server list with
            // nothing usable in it, not for a failed connect.
            CHILD_CHECK(l);
            CHILD_CHECK(!v.VYNlib_send_listener_wait_for_senders(l, 500));
            CHILD_CHECK(!v.VYNlib_send_listener_is_connected(l));
        }
        // The 15 s leave about 5 s beyond the client's 10 s retry delay; a wait shorter than that
        // delay could end before the next attempt.
        CHILD_CHECK(v.VYNlib_send_listener_wait_for_senders(l, 15000));
        uint32_t n = 0;
        const VYNlib_sender_t* list = v.VYNlib_send_listener_get_senders(l, &n);
        CHILD_CHECK(n == 1 && std::strcmp(list[0].uuid, source_a) == 0);
        CHILD_CHECK(v.VYNlib_send_listener_is_connected(l));
        v.VYNlib_send_listener_destroy(l);
        return 0;
    }));
}

}  // namespace
