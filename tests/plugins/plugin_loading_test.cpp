// Loading: which list file is read, which libraries load, which sources show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/encoding/base64.h"
#include "plugins/plugin_detection.h"
#include "plugins/plugin_list_file.h"
#include "plugins/plugin_test_support.h"

namespace {

using namespace vyn::test;
using Processing::VYN::plugins::plugin_detection;
using names = std::vector<std::string>;

struct loaded {
    names plugins;
    std::vector<std::pair<std::string, std::string>> sources;
};

// Loads a host in the environment and lists it; the plug-in named `lister`
// (when loaded) first offers `offered` as its own sources.
loaded load(const fake_accounts& accounts, const std::vector<std::pair<std::string, std::string>>& offered = {},
            const char* lister = nullptr) {
    scoped_plugin_environment env(accounts);
    auto host = plugin_detection::p_get();
    loaded out;
    out.plugins = host->plugin_names();
    auto* find = host->get_find_interface();
    if (lister)
        if (auto* s = state_of(*host, lister)) s->set_sources(offered);
    std::uint32_t n = 0;
    if (const VYNlib_source_t* list = find->get_sources(&n)) {
        for (std::uint32_t i = 0; i < n; ++i) out.sources.emplace_back(list[i].name, list[i].url);
        find->release_sources();
    }
    return out;
}

std::string encoded(const std::string& url) { return "VYN-JX-CRYPTO-V1://" + base64_encode(url.data(), int(url.size())); }

TEST(plugin_loading, list_file_cases) {
    const std::string S = sample_library();
    const std::string missing = "/nonexistent/libnothing.so";
    const std::string good_source = R"("a": {"Name": "Configured", "IP": "http://cam.example/"})";
    struct row {
        const char* what;
        std::string json;  // empty: no file
        std::string home_suffix = "";
        std::optional<std::string> sudo;
        bool in_sudo_home = false;
        std::vector<std::pair<std::string, std::string>> builtins = {};
        names plugins;
        names sources = {};
    };
    const std::vector<row> rows = {
        {"no file: the second built-in loads when the first is missing", "", "", {}, false,
         {{"VYN-JX-1", missing}, {"VYN-JX-1", S}}, {"VYN-JX-1"}},
        {"version 1.5: built-ins only, sources ignored",
         R"({"VYN_MAJOR_VERSION": 1.5, "VYN_MINOR_VERSION": 0, "Plugins": {"a": {"dylib": ")" + S +
             R"("}}, "Sources": {)" + good_source + "}}",
         "", {}, false, {}, {}},
        {"version as a string", R"({"VYN_MAJOR_VERSION": "1", "VYN_MINOR_VERSION": 0, "Plugins": {}})", "", {}, false,
         {{"VYN-JX-1", S}}, {"VYN-JX-1"}},
        {"not JSON", "{\"VYN_MAJOR_VERSION\": 1,", "", {}, false, {}, {}},
        {"Sources without Plugins", R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0, "Sources": {)" + good_source + "}}",
         "", {}, false, {}, {}},
        {"Plugins empty: sources read", R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0, "Plugins": {}, "Sources": {)" +
                                             good_source + "}}",
         "", {}, false, {}, {}, {"Configured"}},
        {"Enabled as a string stays enabled, false disables",
         R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0, "Plugins": {"on": {"dylib": ")" + S +
             R"(", "Enabled": "false"}, "off": {"dylib": ")" + S + R"(", "Enabled": false}}})",
         "", {}, false, {}, {"on"}},
        {"trailing slashes of the home folder", plugins_json({{"p", S}}), "///", {}, false, {}, {"p"}},
        {"SUDO_UID digits then letters reads that user", plugins_json({{"p", S}}), "", "501abc", true, {}, {"p"}},
        {"SUDO_UID letters alone is ignored", plugins_json({{"p", S}}), "", "abc501", true, {}, {}},
        {"names differing in case both load", plugins_json({{"One", S}, {"one", S}}), "", {}, false, {}, {"One", "one"}},
        {"a list-file vyn-jx-1 hides both built-ins", plugins_json({{"vyn-jx-1", S}}), "", {}, false,
         {{"VYN-JX-1", S}, {"VYN-JX-1", S}}, {"vyn-jx-1"}},
        {"a missing library and a missing dylib member are skipped",
         R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0, "Plugins": {"gone": {"dylib": ")" + missing +
             R"("}, "none": {}, "p": {"dylib": ")" + S + R"("}}})",
         "", {}, false, {}, {"p"}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        scratch_folder folder;
        fake_accounts a;
        a.builtins = r.builtins;
        a.sudo_uid = r.sudo;
        a.effective_home = folder.path() + "self" + r.home_suffix;
        a.homes[501] = folder.path() + "sudo";
        if (!r.json.empty()) write_list_file(folder, r.in_sudo_home ? "sudo" : "self", r.json);
        const loaded got = load(a);
        EXPECT_EQ(got.plugins, r.plugins);
        names sources;
        for (const auto& s : got.sources) sources.push_back(s.first);
        EXPECT_EQ(sources, r.sources);
    }
}

TEST(plugin_loading, the_first_list_file_that_opens_is_the_only_one_read) {
    scratch_folder folder;
    fake_accounts a;
    a.effective_home = folder.path() + "self";  // no file there
    a.real_home = write_list_file(folder, "real", plugins_json({{"real", sample_library()}}));
    a.sudo_uid = "501";
    a.homes[501] = write_list_file(folder, "sudo", plugins_json({{"sudo", sample_library()}}));
    EXPECT_EQ(load(a).plugins, names{"real"});
}

TEST(plugin_loading, configured_sources_hide_plugin_sources_of_the_same_scheme_and_host) {
    scratch_folder folder;
    const std::string sources = R"("1": {"Name": "Plain", "IP": "http://Cam.Example:80/a"},)"
                                R"("2": {"Name": "Hidden", "IP": ")" +
                                encoded("rtsp://user:secret@door.example/stream") +
                                R"("}, "3": {"Name": "Empty", "IP": "vyn-jx-crypto-v1://"})";
    fake_accounts a;
    a.effective_home = write_list_file(folder, "self", plugins_json({{"p", sample_library()}}, sources));
    const loaded got = load(a,
                            {{"same host, other case and port", "HTTP://cam.example:8080/other"},
                             {"decoded match", "RTSP://door.example/x"},
                             {"other scheme", "rtsp://cam.example/"},
                             {"unparsable", "::not a url"}},
                            "p");
    const std::vector<std::pair<std::string, std::string>> want = {
        {"other scheme", "rtsp://cam.example/"},
        {"unparsable", "::not a url"},
        {"Plain", "http://Cam.Example:80/a"},
        {"Hidden", encoded("rtsp://user:secret@door.example/stream")},
        {"Empty", "vyn-jx-crypto-v1://"},
    };
    EXPECT_EQ(got.sources, want);
}

TEST(plugin_loading, bare_names_are_found_on_the_library_path_unless_privileged) {
    scratch_folder folder;
    const std::string lib_folder = folder.path() + "libs";
    std::filesystem::create_directories(lib_folder);
    std::filesystem::copy_file(sample_library(), lib_folder + "/libbare_sample.so");
    for (bool privileged : {false, true}) {
        SCOPED_TRACE(privileged ? "raised privileges" : "plain");
        fake_accounts a;
        a.effective_home = write_list_file(folder, "self", plugins_json({{"bare", "libbare_sample.so"}}));
        auto e = environment_of(a);
        e.library_path = [lib_folder] { return std::optional<std::string>("/nowhere:" + lib_folder); };
        e.raised_privileges = [privileged] { return privileged; };
        scoped_plugin_environment env(e);
        EXPECT_EQ(plugin_detection::p_get()->plugin_names(), privileged ? names{} : names{"bare"});
    }
}

TEST(plugin_loading, refused_entry_points_leave_the_others_loading) {
    // Without vyn_plugin_v2, an entry that says false after making its object
    // (released before its library closes, or the release would run unmapped
    // code), and true with a null object.
    scratch_folder folder;
    fake_accounts a;
    a.effective_home = write_list_file(folder, "self",
                                       plugins_json({{"other", sample_library("other_version")},
                                                     {"false", sample_library("entry_false")},
                                                     {"null", sample_library("entry_null")},
                                                     {"good", sample_library()}}));
    for (int round = 0; round < 2; ++round) EXPECT_EQ(load(a).plugins, names{"good"});
}

// ---- Unsafe files --------------------------------------------------------------

struct unsafe_case {
    const char* what;
    bool needs_root;
    // Spoils the file at the path (it may replace it); returns the path to name.
    std::function<std::string(const scratch_folder&, const std::string&)> spoil;
    const char* reason;
};

std::vector<unsafe_case> unsafe_cases() {
    return {
        {"group-writable", false, [](const scratch_folder&, const std::string& p) { ::chmod(p.c_str(), 0664); return p; },
         "writable by group or others"},
        {"other-writable", false, [](const scratch_folder&, const std::string& p) { ::chmod(p.c_str(), 0646); return p; },
         "writable by group or others"},
        {"owned by another user", true,
         [](const scratch_folder&, const std::string& p) {
             EXPECT_EQ(::chown(p.c_str(), 4321, 4321), 0);
             return p;
         },
         "owned by another user"},
        {"a link to a group-writable file", false,
         [](const scratch_folder&, const std::string& p) {
             const std::string target = p + ".target";
             std::filesystem::rename(p, target);
             ::chmod(target.c_str(), 0664);
             std::filesystem::create_symlink(target, p);
             return p;
         },
         "writable by group or others"},
        {"a directory", false,
         [](const scratch_folder&, const std::string& p) {
             std::filesystem::remove(p);
             std::filesystem::create_directory(p);
             return p;
         },
         "not a regular file"},
    };
}

// Runs each case that can run here (some need root to give a file away).
void for_each_unsafe_case(const std::function<void(const unsafe_case&)>& run) {
    for (const auto& c : unsafe_cases()) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && ::geteuid() != 0) {
            std::printf("skipped (needs root): %s\n", c.what);
            continue;
        }
        run(c);
    }
}

TEST(plugin_loading, unsafe_list_files_are_refused_and_end_the_search) {
    for_each_unsafe_case([](const unsafe_case& c) {
        scratch_folder folder;
        fake_accounts a;
        a.effective_home = write_list_file(folder, "self", plugins_json({{"p", sample_library()}}));
        // A good file further on is not read: the refused one ended the search.
        a.real_home = write_list_file(folder, "real", plugins_json({{"later", sample_library()}}));
        a.builtins = {{"VYN-JX-1", sample_library()}};
        const std::string path = c.spoil(folder, *a.effective_home + "/.vyn/vyn-plugins.v1.json");
        log_capture log;
        EXPECT_EQ(load(a).plugins, names{"VYN-JX-1"});
        EXPECT_EQ(log.count("[ERROR] Plug-in file " + path + " refused: " + c.reason + "."), 1) << testing::PrintToString(log.lines());
    });
}

TEST(plugin_loading, unsafe_libraries_are_refused_and_the_others_load) {
    for_each_unsafe_case([](const unsafe_case& c) {
        scratch_folder folder;
        const std::string copy = folder.path() + "libcopy.so";
        std::filesystem::copy_file(sample_library(), copy);
        ::chmod(copy.c_str(), 0755);
        const std::string path = c.spoil(folder, copy);
        fake_accounts a;
        a.effective_home = write_list_file(folder, "self", plugins_json({{"bad", path}, {"good", sample_library()}}));
        log_capture log;
        EXPECT_EQ(load(a).plugins, names{"good"});
        EXPECT_EQ(log.count("[ERROR] Plug-in file " + path + " refused: " + c.reason + "."), 1) << testing::PrintToString(log.lines());
    });
}

TEST(plugin_list_file, path_and_first_member) {
    EXPECT_EQ(Processing::VYN::plugins::plugin_list_path("/home/u///"), "/home/u/.vyn/vyn-plugins.v1.json");
    EXPECT_EQ(Processing::VYN::plugins::plugin_list_path(""), "/.vyn/vyn-plugins.v1.json");
    // The first member of a repeated key counts.
    const auto list = Processing::VYN::plugins::parse_plugin_list(
        R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 2, "Plugins": {"a": {"dylib": "first", "dylib": "second"}}})");
    ASSERT_EQ(list.libraries.size(), 1u);
    EXPECT_EQ(list.libraries[0].library, "first");
}

}  // namespace
