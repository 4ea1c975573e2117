/*
 * Checks that a formatted message reaches the one process-wide callback as a single text with its
 * tag in front and one line feed behind. Tests that install a callback remove it before their
 * captured locals go away. The last test swaps callbacks while four threads log, to show that a
 * swap waits for calls in progress and loses no message.
 */
#include "core/diag/log_printf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(log_printf, without_a_callback_nothing_is_delivered) {
    // The callback outlives a test, so the starting state is set here instead of assumed.
    set_log_callback(nullptr);
    EXPECT_FALSE(log_callback_installed());
    log_printf("THREAD", "Name=%s", "logger");  // must not crash or deliver
}

TEST(log_printf, formats_tag_and_text_with_exactly_one_line_feed) {
    std::vector<std::string> got;
    set_log_callback([&](const char* text) { got.emplace_back(text); });
    EXPECT_TRUE(log_callback_installed());
    log_printf("THREAD", "Name=%s", "logger");
    log_printf("T", "ends\r\n");
    log_printf("T", "many\n\n\r\n");
    // An empty message is still delivered, as tag and line feed.
    log_printf("T", "%s", "");
    // Only line ends at the end of the text are stripped; the one in the middle stays.
    log_printf("T", "mid\nline");
    set_log_callback(nullptr);
    log_printf("T", "after removal");
    const std::vector<std::string> want = {"[THREAD] Name=logger\n", "[T] ends\n", "[T] many\n", "[T] \n",
                                           "[T] mid\nline\n"};
    EXPECT_EQ(got, want);
}

TEST(log_printf, long_messages_are_delivered_whole) {
    std::string got;
    set_log_callback([&](const char* text) { got = text; });
    const std::string body(10000, 'x');
    log_printf("Profile", "%s", body.c_str());
    set_log_callback(nullptr);
    EXPECT_EQ(got, "[Profile] " + body + "\n");
}

TEST(log_printf, replacing_the_callback_waits_for_messages_being_delivered) {
    std::atomic<int> inside{0}, delivered{0};
    std::atomic<bool> overlap{false};
    // The sleep keeps a call inside the callback long enough for a swap to meet it.
    set_log_callback([&](const char*) {
        ++inside;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++delivered;
        --inside;
    });
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t)
        senders.emplace_back([] {
            for (int i = 0; i < 200; ++i) log_printf("T", "%d", i);
        });
    for (int i = 0; i < 20; ++i) {
        set_log_callback([&](const char*) { ++delivered; });
        // Once set_log_callback has returned, the sleeping callback runs nowhere.
        if (inside.load() != 0) overlap = true;
        set_log_callback([&](const char*) {
            ++inside;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++delivered;
            --inside;
        });
    }
    // The senders must be done before the callback is removed, or the remaining messages would be
    // missing from the count.
    for (auto& t : senders) t.join();
    set_log_callback(nullptr);
    EXPECT_FALSE(overlap.load());
    // 4 threads send 200 messages, and both callbacks count, so a message lost or doubled in a
    // swap would show.
    EXPECT_EQ(delivered.load(), 800);
}

}  // namespace
