/*
 * Takes names for senders and receivers and checks who gets which one, within this process,
 * between threads and between processes. A name is held through a lock file in the temporary
 * folder, so an environment object points that folder to a private one before any test runs.
 * Contention from outside comes from forked children that take a name and keep it until a pipe is
 * closed. The file names and locks are checked through the returned object, which frees its name
 * when it is destroyed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/names/name_builder.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "core/system/temp_dir.h"
#include "core/text/fnv1a64.h"

using Processing::VYN::Config::settings;
using Processing::VYN::Plugins::Lib::strings::unique_name;

namespace {

// Lock files go to a temporary folder of this test process only, so that
// parallel runs of this test (or of others) cannot take its names.
class PrivateTempFolder : public ::testing::Environment {
public:
    void SetUp() override {
        // mkdtemp overwrites the six X in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/vyn-names-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        setenv("TMPDIR", folder_.c_str(), 1);
    }
    void TearDown() override {
        // With an error code remove_all reports a failure there instead of throwing, so a leftover
        // folder does not fail the run.
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

// Registered during static initialisation, ahead of the test run. GoogleTest takes ownership and
// deletes the object, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const private_temp = ::testing::AddGlobalTestEnvironment(new PrivateTempFolder);

// A real child process that takes a name and holds it until destroyed.
class child_holder {
public:
    explicit child_holder(const std::function<unique_name()>& take) {
        // The child sends one byte through ready to say whether it got the name. No byte goes
        // through release: closing its write end is the signal to leave.
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(ready[0]);
            // The child has to close its own copy of the write end, or its read below would never
            // see end of file.
            close(release[1]);
            unique_name held = take();
            const char result = held.valid() ? 1 : 0;
            if (write(ready[1], &result, 1) != 1) _exit(2);
            char c;
            // A failed read, for example one broken off by a signal, gives -1 and is tried again.
            // End of file gives 0 and ends the loop.
            while (read(release[0], &c, 1) < 0) {
            }
            // _exit skips destructors and exit handlers, so the child does not clean up the state
            // it copied from the test process.
            _exit(0);  // the lock goes with the process
        }
        // With this copy closed, a child that dies early gives end of file on ready instead of
        // leaving the read below blocked.
        close(ready[1]);
        close(release[0]);
        release_fd_ = release[1];
        char result = 0;
        // Blocks until the child has tried for the name, so the outcome is settled when the
        // constructor returns. If the fork failed or no byte came, valid_ stays false.
        if (pid_ > 0 && read(ready[0], &result, 1) == 1) valid_ = result == 1;
        close(ready[0]);
    }
    ~child_holder() { stop(); }
    // Closing the pipe lets the child leave, and waitpid returns after it has gone, so its lock is
    // free on return. Both fields are reset, which makes the destructor's call after an explicit
    // stop do nothing.
    void stop() {
        if (release_fd_ >= 0) close(release_fd_);
        release_fd_ = -1;
        if (pid_ > 0) waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool valid() const { return valid_; }

private:
    pid_t pid_ = -1;
    int release_fd_ = -1;
    bool valid_ = false;
};

// Appends the process id: "Cam" becomes "Cam-1234" in process 1234. A forked child would get
// another result, so names shared with a child are built before the fork.
std::string own(const char* name) { return std::string(name) + "-" + std::to_string(getpid()); }

// lstat does not follow links, so a dangling symbolic link counts as existing too.
bool exists(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace

// GoogleTest builds a new fixture for each test. app is the base of the names given to objects
// that bring none.
class UniqueName : public ::testing::Test {
protected:
    settings store{nullptr};
    const std::string app = Processing::VYN::Config::process_name();
};

// Null and empty text both mean unnamed. The first object gets the bare process name and the next
// two get 2 and 3. With 2 given back while 3 is still held, the next one fills the gap and does
// not become 4.
TEST_F(UniqueName, UnnamedSendersAreNumberedAndNumbersComeBack) {
    unique_name first = make_unique_sender_name(store, nullptr, sender_name_length_check);
    // Kept behind a pointer so that it can be destroyed, and its number freed, in the middle of
    // the test.
    auto second = std::make_unique<unique_name>(make_unique_sender_name(store, "", sender_name_length_check));
    unique_name third = make_unique_sender_name(store, nullptr, sender_name_length_check);
    EXPECT_EQ(first.name(), app);
    EXPECT_EQ(second->name(), app + " 2");
    EXPECT_EQ(third.name(), app + " 3");
    EXPECT_GE(first.lock_fd(), 0);
    second.reset();
    unique_name again = make_unique_sender_name(store, nullptr, sender_name_length_check);
    EXPECT_EQ(again.name(), app + " 2");
}

// Each suffix is counted on its own: a second " A" becomes " A 2", while " M" and no suffix start
// without a number. The number comes after the suffix.
TEST_F(UniqueName, ReceiverSuffixes) {
    unique_name a1 = make_unique_receiver_name(store, nullptr, " A");
    unique_name a2 = make_unique_receiver_name(store, nullptr, " A");
    unique_name m = make_unique_receiver_name(store, nullptr, " M");
    unique_name plain = make_unique_receiver_name(store, nullptr, nullptr);
    EXPECT_EQ(a1.name(), app + " A");
    EXPECT_EQ(a2.name(), app + " A 2");
    EXPECT_EQ(m.name(), app + " M");
    EXPECT_EQ(plain.name(), app);
    // Senders and receivers have separate names.
    unique_name sender = make_unique_sender_name(store, nullptr, nullptr);
    EXPECT_EQ(sender.name(), app);
    // A named receiver with a suffix: the suffix is part of the name.
    unique_name named = make_unique_receiver_name(store, own("Rx").c_str(), " A");
    EXPECT_EQ(named.name(), own("Rx") + " A");
}

TEST_F(UniqueName, NameHeldByAnotherProcessIsRefused) {
    // Built here and captured, so that parent and child ask for the same text.
    const std::string cam = own("Cam");
    child_holder child([&] { return make_unique_sender_name(store, cam.c_str(), sender_name_length_check); });
    ASSERT_TRUE(child.valid());
    unique_name mine = make_unique_sender_name(store, cam.c_str(), sender_name_length_check);
    EXPECT_FALSE(mine.valid());
    EXPECT_TRUE(mine.in_use());
    // A receiver may use the same text: its lock name differs.
    EXPECT_TRUE(make_unique_receiver_name(store, cam.c_str(), nullptr).valid());
    // Returns after the child is gone, so the retry below does not race with its exit.
    child.stop();
    unique_name after = make_unique_sender_name(store, cam.c_str(), sender_name_length_check);
    EXPECT_TRUE(after.valid());
    EXPECT_EQ(after.name(), cam);
}

TEST_F(UniqueName, UnnamedNumberingCountsOtherProcesses) {
    child_holder first([&] { return make_unique_sender_name(store, nullptr, nullptr); });
    ASSERT_TRUE(first.valid());
    // This child inherits the write end of the first child's pipe, so the first cannot see end of
    // file until this one has gone. Destruction in reverse order of declaration gives just that;
    // stopping the first one early would hang.
    child_holder second([&] { return make_unique_sender_name(store, nullptr, nullptr); });
    ASSERT_TRUE(second.valid());
    unique_name mine = make_unique_sender_name(store, nullptr, nullptr);
    EXPECT_EQ(mine.name(), app + " 3");
    EXPECT_GE(mine.lock_fd(), 0);
}

TEST_F(UniqueName, LockFileStaysUnlockedAfterRelease) {
    const std::string name = own("Keep");
    std::string path;
    {
        unique_name held = make_unique_sender_name(store, name.c_str(), nullptr);
        ASSERT_TRUE(held.valid());
        path = Processing::VYN::Config::temp_dir() + held.lock_name();
        EXPECT_EQ(held.lock_name(), "QOR_SEND_" + name);
        EXPECT_TRUE(exists(path));
        struct stat st{};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // The mask picks the permission bits of group and others: mode 0600 gives 0, while 0644
        // would give 0044.
        EXPECT_EQ(st.st_mode & 0077, 0u);  // private to this user
    }
    // The file outlives its holder, so its presence alone must not count as the name being taken.
    // The child below shows that the name is free.
    EXPECT_TRUE(exists(path));
    child_holder child([&] { return make_unique_sender_name(store, name.c_str(), nullptr); });
    EXPECT_TRUE(child.valid());
}

// The refused object tells the cause through in_use and has no descriptor, so the caller can tell
// a taken name from other failures.
TEST_F(UniqueName, SameNameTwiceInOneProcess) {
    const std::string name = own("Dup");
    unique_name a = make_unique_sender_name(store, name.c_str(), nullptr);
    unique_name b = make_unique_sender_name(store, name.c_str(), nullptr);
    EXPECT_TRUE(a.valid());
    EXPECT_FALSE(b.valid());
    EXPECT_TRUE(b.in_use());
    EXPECT_EQ(b.lock_fd(), -1);
}

TEST_F(UniqueName, ManyThreadsOneWinner) {
    const std::string name = own("Race");
    std::atomic<int> winners{0};
    // The results outlive the threads on purpose: a winner destroyed inside its thread would free
    // the name, and a later thread could win as well. Each thread writes its own element, so the
    // vector needs no lock.
    std::vector<unique_name> held(16);
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i)
        threads.emplace_back([&, i] {
            held[i] = make_unique_sender_name(store, name.c_str(), nullptr);
            if (held[i].valid()) ++winners;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

// When the lock file cannot be made at all, uniqueness falls back to this
// process: a named object keeps its name, an unnamed one gets a random number.
TEST_F(UniqueName, UnusableLockFileFallsBackToProcessOnly) {
    const std::string name = own("Blocked");
    const std::string dir = Processing::VYN::Config::temp_dir();
    const std::string blocked_send = dir + "QOR_SEND_" + name;
    std::filesystem::remove(blocked_send);
    // A folder in the place of the lock file keeps that file from being made. mkdir fails if the
    // path exists, hence the remove before it.
    ASSERT_EQ(mkdir(blocked_send.c_str(), 0700), 0);
    unique_name named = make_unique_sender_name(store, name.c_str(), nullptr);
    EXPECT_TRUE(named.valid());
    EXPECT_EQ(named.name(), name);
    EXPECT_EQ(named.lock_fd(), -1);
    // Without a lock file the name is still unique inside this process, so a second request is
    // refused.
    unique_name twice = make_unique_sender_name(store, name.c_str(), nullptr);
    EXPECT_FALSE(twice.valid());

    const std::string suffix = own(" Q");  // no earlier test made this lock file
    const std::string blocked_recv = dir + "QOR_RECV_" + app + suffix;
    std::filesystem::remove(blocked_recv);
    ASSERT_EQ(mkdir(blocked_recv.c_str(), 0700), 0);
    unique_name unnamed = make_unique_receiver_name(store, nullptr, suffix.c_str());
    ASSERT_TRUE(unnamed.valid());
    EXPECT_EQ(unnamed.lock_fd(), -1);
    // The number is random, so the test compares the fixed part and then checks that at least one
    // character follows and that all of them are digits.
    const std::string prefix = app + suffix + " ";
    ASSERT_EQ(unnamed.name().compare(0, prefix.size(), prefix), 0) << unnamed.name();
    const std::string number = unnamed.name().substr(prefix.size());
    EXPECT_FALSE(number.empty());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << number;
    // Frees both paths again, so that later tests in this process can make lock files there.
    rmdir(blocked_send.c_str());
    rmdir(blocked_recv.c_str());
}

TEST_F(UniqueName, ForbiddenCharactersBecomeBlanks) {
    // Each of the nine forbidden characters turns into one blank, so the length stays the same: 19
    // characters in, 19 out.
    EXPECT_EQ(sanitize_name("a\\b/c:d*e?f\"g<h>i|j"), "a b c d e f g h i j");
    const std::string name = own("x/y:z");
    unique_name n = make_unique_sender_name(store, name.c_str(), nullptr);
    ASSERT_TRUE(n.valid());
    EXPECT_EQ(n.name(), sanitize_name(name));
    EXPECT_EQ(n.lock_name(), "QOR_SEND_" + sanitize_name(name));
    // The suffix is cleaned in the same way as the name.
    unique_name r = make_unique_receiver_name(store, own("r").c_str(), " a|b");
    EXPECT_EQ(r.name(), own("r") + " a b");
}

TEST_F(UniqueName, ConfiguredMachineNameHashesTheLockName) {
    // The machine name enters the hash as STUDIO2, in capitals and without the parentheses. Its
    // hash is the starting value for hashing the object's name, so the order of the two matters.
    settings studio(R"j({"vyn":{"machinename":"studio(2)"}})j");
    const std::string name = own("Cam");
    unique_name n = make_unique_sender_name(studio, name.c_str(), nullptr);
    ASSERT_TRUE(n.valid());
    EXPECT_EQ(n.name(), name);
    char expected[64];
    std::snprintf(expected, sizeof expected, "QOR_SENDx%016llX",
                  static_cast<unsigned long long>(fnv1a64(name.c_str(), fnv1a64("STUDIO2", fnv1a64_offset_basis))));
    EXPECT_EQ(n.lock_name(), expected);
    // Nine characters of prefix and 16 hexadecimal digits; the format pads with zeros, so the
    // length does not depend on the hash.
    EXPECT_EQ(n.lock_name().size(), 9u + 16u);
    // The host's own name is no override.
    const std::string host_json = R"({"vyn":{"machinename":")" + Processing::VYN::Config::host_name() + "\"}}";
    settings same(host_json.c_str());
    unique_name h = make_unique_sender_name(same, name.c_str(), nullptr);
    EXPECT_EQ(h.lock_name(), "QOR_SEND_" + name);
}

TEST_F(UniqueName, SenderNameLengthLimit) {
    const std::string host = Processing::VYN::Config::host_name();
    // The 3 stands for the blank and the two parentheses. A host name of 10 bytes leaves 253 - 13
    // = 240 for the sender.
    const size_t room = 253 - (host.size() + 3);  // "HOST (name)" at most 253 bytes
    const std::string fits = own("L") + std::string(room - own("L").size(), 'n');
    unique_name ok = make_unique_sender_name(store, fits.c_str(), sender_name_length_check);
    EXPECT_TRUE(ok.valid());
    const std::string over = fits + "n";
    unique_name refused = make_unique_sender_name(store, over.c_str(), sender_name_length_check);
    EXPECT_FALSE(refused.valid());
    // A name that fits gives its own length, here 3. With a host of 300 bytes the result is the
    // room left, 253 - (300 + 3) = -50.
    EXPECT_EQ(sender_name_length_check("M", "abc"), 3);
    EXPECT_EQ(sender_name_length_check(std::string(300, 'M'), "abc"), 253 - 303);
}

// A move hands over the same descriptor, so the lock is held without a break. The source must end
// up invalid with descriptor -1, or its destructor could release a lock that now belongs to the
// target.
TEST_F(UniqueName, MovesCarryTheLock) {
    const std::string name = own("Move");
    unique_name a = make_unique_sender_name(store, name.c_str(), nullptr);
    const int fd = a.lock_fd();
    unique_name b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(a.lock_fd(), -1);
    EXPECT_EQ(b.lock_fd(), fd);
    EXPECT_EQ(b.name(), name);
    unique_name c = make_unique_sender_name(store, own("Other").c_str(), nullptr);
    c = std::move(b);  // releases Other
    EXPECT_EQ(c.name(), name);
    // This temporary shows that the name given up by the assignment is free, and frees it again at
    // the end of the statement.
    EXPECT_TRUE(make_unique_sender_name(store, own("Other").c_str(), nullptr).valid());
    EXPECT_FALSE(make_unique_sender_name(store, name.c_str(), nullptr).valid());
}

TEST_F(UniqueName, AcquireDirectly) {
    unique_name q;
    // An object that has acquired nothing is not valid, yet it reports in_use. An empty lock name
    // is refused.
    EXPECT_FALSE(q.valid());
    EXPECT_TRUE(q.in_use());
    EXPECT_FALSE(q.acquire(""));
    // The remainder keeps the number between 40000 and 59999: process 1234 gives 41234.
    const std::string lock = "QOR_VYN_QUIC_SERVER_V5_" + std::to_string(40000 + getpid() % 20000);
    EXPECT_TRUE(q.acquire(lock));
    EXPECT_EQ(q.name(), "");
    EXPECT_GE(q.lock_fd(), 0);
    unique_name again;
    EXPECT_FALSE(again.acquire(lock, "x", true));  // held in this process, force or not
    EXPECT_TRUE(again.in_use());
}
