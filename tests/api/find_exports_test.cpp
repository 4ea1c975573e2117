// The find exports as an application sees them: a separate process that
// loads libvyn.so and calls the C interface, in a namespace of its own with a
// sender on another host of the link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

#include "discovery/service_registration.h"
#include "tests/support/find_library.h"
#include "tests/support/netns.h"
#include "tests/support/ns_child.h"
#include "vyn.h"

using namespace std::chrono_literals;
using vyn::test::find_calls;
using vyn::test::library_built;

namespace {

// In the child: a failed check reports its line and ends the child with 1.

}  // namespace

// No veth pair joins this namespace to another, so no source from another host can appear, and the
// empty results come from the calls themselves. The whole test body runs in the child, whose 0 is
// the only passing status.
TEST(FindExports, NullHandlesAndAnEmptyNetworkGiveNeutralResults) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    if (!library_built()) GTEST_SKIP() << "libvyn.so is not built";
    vyn::test::net_namespace alone("findnone");
    const int status = alone.run_in_child([] {
        find_calls f;
        CHILD_CHECK(f.load());
        // The count starts at 77 and is set back before later calls, so a zero shows that the call
        // wrote it and did not just leave it alone.
        uint32_t n = 77;
        CHILD_CHECK(f.current(nullptr, &n) == nullptr && n == 0);
        n = 77;
        CHILD_CHECK(f.current_v2(nullptr, &n) == nullptr && n == 0);
        n = 77;
        CHILD_CHECK(f.get(nullptr, &n, 0) == nullptr && n == 0);
        CHILD_CHECK(!f.wait(nullptr, 0));
        f.destroy(nullptr);
        VYNlib_find_instance_t finder = f.create_v2(nullptr);
        CHILD_CHECK(finder != nullptr);
        n = 77;
        const VYNlib_source_t* list = f.current(finder, &n);
        // An empty list is still a valid pointer to one closing entry with null fields, so a
        // caller may walk it without the count. Only a null handle makes this call return null.
        CHILD_CHECK(list && n == 0 && !list[0].name && !list[0].url);
        // The count pointer is optional: with null, the closing entry alone marks the end.
        const VYNlib_source_v2_t* list2 = f.current_v2(finder, nullptr);
        CHILD_CHECK(list2 && !list2[0].name && !list2[0].metadata);
        CHILD_CHECK(!f.wait(finder, 0));
        n = 77;
        CHILD_CHECK(f.get(finder, &n, 100) == nullptr && n == 0);  // nothing changed
        f.destroy(finder);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// A read past the old record touches a page without access and kills the child, so an overrun
// cannot pass unnoticed.
TEST(FindExports, OldCreateRecordIsReadOnlyWithinItsSixteenBytes) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    if (!library_built()) GTEST_SKIP() << "libvyn.so is not built";
    vyn::test::net_namespace alone("findold");
    const int status = alone.run_in_child([] {
        find_calls f;
        CHILD_CHECK(f.load());
        // The record ends where an inaccessible page begins.
        const long page = ::sysconf(_SC_PAGESIZE);
        auto* area = static_cast<char*>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        CHILD_CHECK(area != MAP_FAILED);
        CHILD_CHECK(::mprotect(area + page, page, PROT_NONE) == 0);
        // The record's last byte is the last one of the readable page. With 4096-byte pages and a
        // 16-byte record it fills offsets 4080 to 4095, and offset 4096 faults.
        auto* old = reinterpret_cast<VYNlib_find_create_v1_t*>(area + page - sizeof(VYNlib_find_create_v1_t));
        old->include_local = false;
        old->groups = "public";
        VYNlib_find_instance_t finder = f.create(old);
        CHILD_CHECK(finder != nullptr);
        f.destroy(finder);
        finder = f.create(nullptr);
        CHILD_CHECK(finder != nullptr);
        f.destroy(finder);
        return 0;
    });
    EXPECT_EQ(status, 0);
}

// Two services are announced from one namespace and browsed from the other, with a new finder for
// each group or filter setting.
TEST(FindExports, SenderOnTheLinkIsListedFilteredAndGrouped) {
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces";
    if (!library_built()) GTEST_SKIP() << "libvyn.so is not built";
    vyn::test::net_namespace senders("findsend"), finders("findrecv");
    vyn::test::veth_pair link({&senders, "10.204.1.1/24", ""}, {&finders, "10.204.1.2/24", ""});
    ASSERT_TRUE(link.ok());
    vyn::test::ns_child sender(senders, [] {
        // The returned vector owns both registrations, so they stay announced for as long as the
        // holder is kept. A shared_ptr to void still runs the right destructor.
        auto both = std::make_shared<std::vector<std::shared_ptr<void>>>();
        using vyn::reference::mdns::service_registration;
        both->push_back(std::make_shared<service_registration>("cam one", "_vyn._tcp", 6501, 5960, "", false));
        both->push_back(std::make_shared<service_registration>("studio cam", "_vyn._tcp", 6502, 5960, "studio", false));
        return both;
    });
    ASSERT_TRUE(sender.ok());
    const int status = finders.run_in_child([] {
        find_calls f;
        CHILD_CHECK(f.load());
        VYNlib_find_instance_t finder = f.create_v2(nullptr);
        uint32_t n = 0;
        const VYNlib_source_t* list = f.wait_for_name(finder, "cam one", n);
        CHILD_CHECK(list);
        CHILD_CHECK(n == 1);  // "studio cam" is not in the public group
        CHILD_CHECK(std::string(list[0].url) == "10.204.1.1:6501");
        CHILD_CHECK(!list[1].name && !list[1].url);
        const VYNlib_source_v2_t* list2 = f.current_v2(finder, &n);
        // Empty metadata is an empty string, not a null pointer.
        CHILD_CHECK(n == 1 && list2[0].metadata && !*list2[0].metadata);
        CHILD_CHECK(std::string(list2[0].url) == "10.204.1.1:6501");
        CHILD_CHECK(!f.wait(finder, 0));  // no change pending
        f.destroy(finder);

        VYNlib_find_create_t studio;
        // The service was registered under "studio", so this also checks that group names match
        // whatever their case. The count of 1 shows that naming a group leaves the public "cam
        // one" out.
        studio.groups = "Studio";
        finder = f.create_v3(&studio, nullptr);
        CHILD_CHECK(f.wait_for_name(finder, "studio cam", n) && n == 1);
        f.destroy(finder);

        // The name filter matches whole names only.
        finder = f.create_v3(nullptr, R"({"vyn.sourcefilter.regex":"cam"})");
        // Absence cannot be waited for by name, so the finder gets a fixed time. It must be longer
        // than discovery takes, or a count of 0 would only mean that nothing had arrived yet.
        std::this_thread::sleep_for(1500ms);
        f.current(finder, &n);
        CHILD_CHECK(n == 0);
        f.destroy(finder);
        finder = f.create_v3(nullptr, R"({"vyn.sourcefilter.regex":"cam.*"})");
        CHILD_CHECK(f.wait_for_name(finder, "cam one", n) && n == 1);
        f.destroy(finder);
        // A filter that does not compile filters nothing.
        finder = f.create_v3(nullptr, R"({"vyn.sourcefilter.regex":"(cam"})");
        // The count stays 1 because the group rule still hides "studio cam" when the filter is
        // dropped.
        CHILD_CHECK(f.wait_for_name(finder, "cam one", n) && n == 1);
        f.destroy(finder);
        return 0;
    });
    EXPECT_EQ(status, 0);
}
