#pragma once
// What the tests of our discovery server's bounds share: a server on
// loopback with chosen limits, clients past the probe, peers that read
// everything on a thread of their own, and the server process's peak
// memory and processor time over an attack.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "tdns/server/discovery_server.h"
#include "tdns/wire/message_encoding.h"
#include "tests/support/nul_text_peer.h"

namespace vyn::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers keep freed memory back and run slowly: resident sizes say
// nothing, and the attacks are made smaller.
inline constexpr bool full_scale = false;
#else
inline constexpr bool full_scale = true;
#endif

// Peak resident memory of this process and processor time of the server's
// thread, from construction on.
class server_meter {
public:
    server_meter() {
        std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from now
        start_rss_ = field("VmRSS:");
        start_cpu_ = cpu_seconds();
    }
    double peak_rise_mb() const { return double(field("VmHWM:") - start_rss_) / 1024.0; }
    double cpu_seconds_since() const { return cpu_seconds() - start_cpu_; }
    std::string text() const {
        return "peak memory +" + std::to_string(int(peak_rise_mb())) + " MB, cpu " +
               std::to_string(cpu_seconds_since()).substr(0, 5) + " s";
    }
    // Of the server's io thread alone ("vyn:io"): the test's own peers run
    // in the same process.
    static double cpu_seconds() {
        double total = 0;
        DIR* tasks = ::opendir("/proc/self/task");
        if (!tasks) return 0;
        while (dirent* t = ::readdir(tasks)) {
            if (t->d_name[0] == '.') continue;
            const std::string base = std::string("/proc/self/task/") + t->d_name;
            std::string name;
            std::getline(std::ifstream(base + "/comm"), name);
            if (name != "vyn:io") continue;
            std::string stat;
            std::getline(std::ifstream(base + "/stat"), stat);
            // Fields after the name in parentheses: utime and stime are the 12th and 13th.
            std::istringstream rest(stat.substr(stat.rfind(')') + 2));
            std::string field;
            unsigned long long utime = 0, stime = 0;
            for (int i = 1; i <= 13 && rest >> field; ++i) {
                if (i == 12) utime = std::stoull(field);
                if (i == 13) stime = std::stoull(field);
            }
            total += double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
        }
        ::closedir(tasks);
        return total;
    }

private:
    static long field(const char* name) {
        std::ifstream status("/proc/self/status");
        std::string key;
        long kib = 0;
        while (status >> key)
            if (key == name && status >> kib) return kib;
        return 0;
    }
    long start_rss_ = 0;
    double start_cpu_ = 0;
};

// Reads every text that comes, on its own thread, until it is ended or
// its connection is closed.
class reading_peer {
public:
    // pace: a pause after each text, for a reader slower than the server.
    explicit reading_peer(nul_text_peer p, std::chrono::microseconds pace = {})
        : peer_(std::move(p)), pace_(pace), thread_([this] { run(); }) {}
    ~reading_peer() {
        stop_ = true;
        thread_.join();
    }
    size_t texts() const { return texts_; }
    bool closed() const { return closed_; }
    // The last text, decoded; read once the count says it came.
    std::string last() const {
        std::lock_guard<std::mutex> hold(mutex_);
        return last_;
    }

private:
    void run() {
        while (!stop_) {
            auto t = peer_.read_text(std::chrono::milliseconds(50));
            if (t) {
                std::lock_guard<std::mutex> hold(mutex_);
                last_ = tdns::decode_message(*t);
                ++texts_;
                if (pace_.count()) std::this_thread::sleep_for(pace_);
            } else if (char c; ::recv(peer_.native(), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                closed_ = true;  // the server's end is closed
                return;
            }
        }
    }
    nul_text_peer peer_;
    std::chrono::microseconds pace_;
    std::atomic<bool> stop_{false}, closed_{false};
    std::atomic<size_t> texts_{0};
    mutable std::mutex mutex_;
    std::string last_;
    std::thread thread_;
};

struct server_under_attack : ::testing::Test {
    std::unique_ptr<tdns::discovery_server> server;
    uint16_t port = 0;
    void serve(tdns::server_limits l) {
        server = std::make_unique<tdns::discovery_server>(
            asio::ip::tcp::endpoint{asio::ip::make_address_v4("127.0.0.1"), 0}, l);
        port = server->local_endpoint().port();
    }
    nul_text_peer connect() { return nul_text_peer::connect_to(port); }
    // A client past the probe; for listeners, its listener id.
    nul_text_peer probed(const std::string& tag, std::string* listener_id = nullptr) {
        auto p = connect();
        p.write_text("<query/>" + tag);
        auto reply = tdns::decode_message(p.read_text().value_or(""));
        EXPECT_EQ(reply.rfind("<compatible/>", 0), 0u) << tag;
        if (listener_id) *listener_id = tdns::listener_id_from_xml("listener_id", ("<r>" + reply + "</r>").c_str());
        return p;
    }
    static std::string next(nul_text_peer& p) {
        return tdns::decode_message(p.read_text(std::chrono::seconds(10)).value_or(""));
    }
};

inline std::string source_xml(const tdns::unique_id& id, const std::string& name) {
    return "<source><source_id>" + id.to_string() + "</source_id><name>" + name +
           "</name><metadata/><address>10.0.0.1</address><port>5961</port></source>";
}

// A monitor events message with one entry for the listener `to` ("*": all).
inline std::string events_for(const std::string& to, const tdns::unique_id& source, const std::string& properties) {
    return "<monitor_events><events_type>source</events_type><listener id=\"" + to + "\"><source id=\"" +
           source.to_string() + "\">" + properties + "</source></listener></monitor_events>";
}

}  // namespace vyn::test
