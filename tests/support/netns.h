// Network namespaces for tests: private hosts joined by veth pairs, so that
// tests never touch this machine's own interfaces. Everything made here is
// removed again by the destructors, also when a test fails half way, and what
// a test that died left is cleared by the next one that makes a namespace.
//
// Typical use:
//   if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root for network namespaces";
//   vyn::test::net_namespace a("send"), b("recv");
//   vyn::test::veth_pair link({&a, "10.200.1.1/24"}, {&b, "10.200.1.2/24"});
//   ASSERT_TRUE(link.ok());
//   a.run([&] { /* sockets made here live in namespace a */ });
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vyn::test {

// True when the process may make namespaces (effective uid 0).
bool running_as_root();

// Deletes the namespaces this helper named for processes that no longer run
// (a test that aborted leaves its own behind); returns how many went. The
// first namespace each process makes calls it.
int clear_stale_namespaces();

// Runs a shell command line; true when it exits with status 0. Output is
// discarded unless `output` is given, which then receives standard output.
bool run_command(const std::string& command_line, std::string* output = nullptr);

// A named network namespace ("vyn-<tag>-<pid>-<n>"), with loopback up.
// Non-copyable, movable; the destructor deletes the namespace and with it
// every interface inside.
class net_namespace {
public:
    explicit net_namespace(const std::string& tag = "t");
    ~net_namespace();
    net_namespace(const net_namespace&) = delete;
    net_namespace& operator=(const net_namespace&) = delete;
    net_namespace(net_namespace&& other) noexcept;
    net_namespace& operator=(net_namespace&& other) noexcept;

    bool ok() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    // Open descriptor of the namespace (for setns), -1 when not made.
    int fd() const { return fd_; }

    // Runs a shell command line inside the namespace (ip netns exec).
    bool exec(const std::string& command_line, std::string* output = nullptr) const;

    // Lets multicast flow over `ifname` (loopback by default): sets the
    // multicast flag and routes 224.0.0.0/4 to that interface.
    bool enable_multicast(const std::string& ifname = "lo") const;

    // Adds one more address ("10.0.0.1/24") to an interface in this namespace.
    bool add_address(const std::string& ifname, const std::string& address_cidr) const;

    // Drops `percent` (0-100) of the packets that match an nftables
    // expression (e.g. "udp dport 7000") at a hook ("input" or "output"),
    // chosen at random per packet (numgen random). Rules stay until the
    // namespace goes; several calls add several rules.
    bool add_random_loss(const std::string& hook, unsigned percent, const std::string& match) const;

    // Runs fn on a new thread that has joined the namespace, and waits for it.
    // False when the thread could not join (fn is then not called). Sockets
    // made in fn stay in the namespace when used later from any thread, and
    // threads that fn starts are in the namespace too.
    bool run(const std::function<void()>& fn) const;

    // Starts fn on a thread that joins the namespace first (fn is not called
    // when it cannot); the caller joins it while this namespace lives.
    std::thread start_thread(std::function<void()> fn) const;

    // Runs fn in a forked child that has joined the namespace; returns fn's
    // result as the child's exit status (0-255), or -1 when the child could
    // not be started or did not exit normally.
    int run_in_child(const std::function<int()>& fn) const;

private:
    void destroy();
    std::string name_;
    int fd_ = -1;
};

// One end of a veth pair: the namespace it lives in, an optional address
// with prefix length ("10.0.0.1/24"), an optional hardware address
// ("02:00:00:00:00:01").
struct veth_end {
    const net_namespace* ns = nullptr;
    std::string address;
    std::string mac;
};

// A veth pair with both ends up. Both ends may lie in the same namespace.
// Interface names are unique per process (at most 15 bytes).
class veth_pair {
public:
    veth_pair(const veth_end& a, const veth_end& b);
    ~veth_pair();
    veth_pair(const veth_pair&) = delete;
    veth_pair& operator=(const veth_pair&) = delete;

    bool ok() const { return ok_; }
    const std::string& name_a() const { return name_a_; }
    const std::string& name_b() const { return name_b_; }

private:
    const net_namespace* ns_a_;
    std::string name_a_, name_b_;
    bool ok_ = false;
};

}  // namespace vyn::test
