// The finder's plug-in and application feeds and its change signal, with a
// plug-in host double and no network feeds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "discovery/finder.h"
#include "tests/support/netns.h"

using namespace vyn::reference::mdns;
using Processing::VYN::Config::settings;

namespace {

// Tests fill sources before building a finder and call the registered listeners themselves to play
// a change in the plug-in host.
class fake_plugins : public plugin_find_interface {
public:
    std::vector<plugin_source> sources;
    std::vector<changed_listener*> listeners;
    // Source lists lent out and not yet given back: up by one for a non-null get_sources, down by
    // one for release_sources. Zero at the end shows that the finder paired its calls.
    std::atomic<int> outstanding{0};

    void add_changed_listener(changed_listener* l) override { listeners.push_back(l); }
    void remove_changed_listener(changed_listener* l) override { std::erase(listeners, l); }
    // An empty list gives a null pointer and a count of 0 and is not counted as lent, so a release
    // is due only after a non-null result. The pointer leads straight into the vector, which must
    // not change while it is lent.
    const plugin_source* get_sources(uint32_t* count) override {
        if (count) *count = static_cast<uint32_t>(sources.size());
        if (sources.empty()) return nullptr;
        ++outstanding;
        return sources.data();
    }
    void release_sources() override { --outstanding; }
};

finder_options feeds_only(const std::string& groups) {
    finder_options o;
    o.group_filter = true;
    o.groups = groups;
    o.include_local = o.include_remote = false;  // no DNS-SD
    o.use_plugins = o.use_apps = true;
    return o;
}

// Finders open the DNS-SD connection: keep it inside a namespace of its own.
#define IN_OWN_NAMESPACE(...)                                                              \
    if (!vyn::test::running_as_root()) GTEST_SKIP() << "needs root to make network namespaces"; \
    vyn::test::net_namespace ns("feeds");                                                   \
    ns.run([&] { __VA_ARGS__; })

}  // namespace

// Plug-in sources count as members of the public group: "studio,PUBLIC" lists them whatever the
// case, while "studio" alone gets none and adds no second listener. The first wait takes the
// change signalled at construction, so the second finds nothing. The inner block ends both finders
// before the listeners and loans are checked.
TEST(FinderFeeds, PluginSourcesAreListedForPublicGroupsAndTheirChangesWake) {
    IN_OWN_NAMESPACE({
        auto plugins = std::make_shared<fake_plugins>();
        plugins->sources = {{"ndi-like 2", "plugin://two"}, {"Ndi-like 10", "plugin://ten"}};
        install_plugin_finder(plugins);
        {
            finder f(settings::global(), feeds_only("studio,PUBLIC"));
            EXPECT_TRUE(f.wait_for_change(0)) << "sources already there at construction";
            EXPECT_FALSE(f.wait_for_change(0));
            const auto list = f.get_sources();
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ(list[0].name, "ndi-like 2");  // natural order: 2 before 10
            EXPECT_EQ(list[0].url, "plugin://two");
            EXPECT_EQ(list[0].address, "plugin://two");
            ASSERT_EQ(plugins->listeners.size(), 1u);
            plugins->listeners[0]->changed();
            EXPECT_TRUE(f.wait_for_change(1000));
            finder studio(settings::global(), feeds_only("studio"));
            EXPECT_TRUE(studio.get_sources().empty());
            EXPECT_EQ(plugins->listeners.size(), 1u);
        }
        EXPECT_TRUE(plugins->listeners.empty());
        EXPECT_EQ(plugins->outstanding.load(), 0);
        install_plugin_finder(nullptr);
    });
}

// The double already offers the machine name with (TAKEN), so the application called Taken clashes
// with it, case aside, and is left out: of three candidates two remain. The test looks for the
// application in either position, so it does not depend on how the two names sort.
TEST(FinderFeeds, ConfiguredApplicationsAreListedUnderTheMachineNameUnlessTaken) {
    IN_OWN_NAMESPACE({
        // Paths travel Base64-encoded: "/bin/sh".
        auto store = settings::from_json(
            R"({"vyn.networks.apps":[{"enable":true,"name":"Tool","path":"L2Jpbi9zaA=="},)"
            R"({"enable":true,"name":"Taken","path":"L2Jpbi9zaA=="}]})");
        const std::string machine = Processing::VYN::Config::machine_name();
        auto plugins = std::make_shared<fake_plugins>();
        const std::string taken = machine + " (TAKEN)";
        plugins->sources = {{taken.c_str(), "plugin://x"}};
        install_plugin_finder(plugins);
        finder f(*store, feeds_only(""));
        const auto list = f.get_sources();
        ASSERT_EQ(list.size(), 2u);
        const source_record& app = list[0].name == taken ? list[1] : list[0];
        EXPECT_EQ(app.name, machine + " (Tool)");
        EXPECT_EQ(app.url.rfind("vyn-app:", 0), 0u) << app.url;
        EXPECT_TRUE(app.address.empty());
        install_plugin_finder(nullptr);
    });
}

// Three threads wait up to 500 ms, and the 100 ms pause lets them block before the single change.
// Exactly one wait may return true, so the sum is 1 and the other two time out. The change is then
// used up, and a further wait of 200 ms must run its length, with 10 ms allowed for rounding.
TEST(FinderFeeds, OneWaiterTakesEachChange) {
    IN_OWN_NAMESPACE({
        finder f(settings::global(), feeds_only(""));
        EXPECT_FALSE(f.wait_for_change(0));
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { woken += f.wait_for_change(500); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        f.changed();
        for (auto& t : waiters) t.join();
        EXPECT_EQ(woken.load(), 1);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(f.wait_for_change(200));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
    });
}
