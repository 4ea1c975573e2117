// A source given by name waits in "vynr:wrap" until the receiver's finder
// lists it; a receiver with a finder looks its sender up again after a loss,
// and forgets an address only the finder gave.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <strings.h>
#include <thread>

#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_wrapper.h"
#include "recv/receiver/source_finder.h"
#include "support/raw_sender_peer.h"
#include "support/private_network.h"

// Senders announce themselves and receivers browse: this program stays off the real network.
[[maybe_unused]] static const bool in_private_network = vyn::test::use_private_network();

using namespace vyn::reference::recv;
using vyn::test::raw_sender_peer;
using clock_type = std::chrono::steady_clock;

namespace {

class test_finder final : public source_finder {
public:
    std::optional<std::string> find_source(const std::string& name) override {
        std::lock_guard<std::mutex> hold(lock_);
        ++lookups;
        if (!name_.empty() && strcasecmp(name.c_str(), name_.c_str()) == 0) return url_;
        return std::nullopt;
    }
    bool wait_for_change(int milliseconds) override {
        std::unique_lock<std::mutex> hold(lock_);
        const bool changed = changed_.wait_for(hold, std::chrono::milliseconds(milliseconds), [&] { return dirty_; });
        dirty_ = false;
        return changed;
    }
    void list(const std::string& name, const std::string& url) {
        std::lock_guard<std::mutex> hold(lock_);
        name_ = name;
        url_ = url;
        dirty_ = true;
        changed_.notify_all();
    }
    int lookups = 0;

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::string name_, url_;
    bool dirty_ = false;
};

struct finder_installed {
    std::shared_ptr<test_finder> finder = std::make_shared<test_finder>();
    finder_installed() {
        auto f = finder;
        set_receiver_finder_factory([f](const Processing::VYN::Config::settings&) { return f; });
    }
    ~finder_installed() { set_receiver_finder_factory({}); }
};

TEST(receiver_source_by_name, opens_once_the_finder_lists_the_source) {
    finder_installed installed;
    raw_sender_peer peer;
    wrapper_options o;
    VYNlib_source_t source;
    source.name = "STUDIO (Cam 1)";
    receiver_wrapper r(&source, o);
    // Waiting: captures return at their deadline with nothing.
    const auto start = clock_type::now();
    EXPECT_EQ(r.capture_v3(nullptr, nullptr, nullptr, 0), VYNlib_frame_kind_source_change);
    EXPECT_EQ(r.capture_v3(nullptr, nullptr, nullptr, 100), 0);
    EXPECT_GE(clock_type::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(r.active_native(), nullptr);
    installed.finder->list("studio (cam 1)", peer.url());
    const auto listed = clock_type::now();
    ASSERT_TRUE(peer.accept(3000));
    EXPECT_LT(clock_type::now() - listed, std::chrono::milliseconds(1200));
    EXPECT_TRUE(peer.wait_for_text("<vyn_tally "));
}

TEST(receiver_source_by_name, a_moved_sender_is_found_again_after_a_loss) {
    finder_installed installed;
    auto first = std::make_unique<raw_sender_peer>();
    installed.finder->list("HOST (moving)", first->url());
    wrapper_options o;
    VYNlib_source_t source;
    source.name = "HOST (moving)";
    const std::string url = first->url();
    source.url = url.c_str();
    receiver_wrapper r(&source, o);
    ASSERT_TRUE(first->accept());
    ASSERT_TRUE(first->wait_for_text("<vyn_tally "));
    raw_sender_peer second;
    installed.finder->list("HOST (moving)", second.url());
    first.reset();
    ASSERT_TRUE(second.accept(3000));
    EXPECT_TRUE(second.wait_for_text("<vyn_tally "));
    EXPECT_EQ(r.active_native()->source_address(), second.url());
}

// After a loss, another program may take the lost sender's port. An address
// the finder gave is forgotten once the finder no longer lists the name, so
// the receiver does not attach to whatever took the port; an address the
// application gave is kept, and the receiver goes back to it.
TEST(receiver_source_by_name, only_an_address_the_application_gave_outlives_a_loss) {
    struct loss_case {
        const char* what;
        bool application_gave_url;
        bool reconnects_to_the_port;
    };
    const loss_case cases[] = {
        {"address from the finder", false, false},
        {"address from the application", true, true},
    };
    for (const loss_case& c : cases) {
        SCOPED_TRACE(c.what);
        finder_installed installed;
        auto first = std::make_unique<raw_sender_peer>();
        const std::string url = first->url();
        const std::uint16_t port = first->port();
        if (!c.application_gave_url) installed.finder->list("HOST (gone)", url);
        wrapper_options o;
        VYNlib_source_t source;
        source.name = "HOST (gone)";
        if (c.application_gave_url) source.url = url.c_str();
        receiver_wrapper r(&source, o);
        ASSERT_TRUE(first->accept());
        ASSERT_TRUE(first->wait_for_text("<vyn_tally "));
        installed.finder->list("", "");
        first.reset();
        raw_sender_peer taker(port);
        ASSERT_TRUE(taker.listening());
        // Refused attempts come every 500 ms: 2 s is ample for one to land.
        EXPECT_EQ(taker.accept(2000), c.reconnects_to_the_port);
        if (c.reconnects_to_the_port) continue;
        // Still looking the name up: listed again, it is found at once.
        raw_sender_peer back;
        installed.finder->list("host (gone)", back.url());
        EXPECT_TRUE(back.accept(3000));
        EXPECT_EQ(taker.accepted(), 0);
    }
}

}  // namespace
