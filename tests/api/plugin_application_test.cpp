// An application process that loads libvyn.so sees a plug-in's sources,
// receives from one of them and asks it the camera, recording and KVM
// queries. The list file is the one in the user's home folder, so the child
// gets a home of its own: a private mount namespace with a scratch folder
// mounted over it (root only).
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "plugins/sample/sample_plugin_state.h"
#include "support/child_report.h"
#include "support/find_library.h"
#include "support/scoped_env.h"

namespace {

using vyn::test::find_calls;

// Looks up one export and stores it as the pointer type the caller declared. The callers use
// decltype(&function), so the type follows the header's declaration. A missing name leaves f null
// and returns false, so chains of calls joined with || stop at the first one that fails.
template <class F>
bool take(void* lib, const char* name, F& f) {
    f = reinterpret_cast<F>(dlsym(lib, name));
    return f != nullptr;
}

// Used twice: written into the list file as the plug-in's path, and given to dlopen to reach the
// copy already loaded. Both uses must name the same file.
const std::string sample = VYN_BINARY_DIR "/test_plugins/libvyn_plugin_sample.so";

// A metadata text from the plug-in's own thread.
void push_text(VYN_recv_callbacks* cb, const char* text) {
    // The thread is joined before push_text returns, so commit_metadata has finished by then and
    // successive texts arrive in call order. The length leaves out the terminating zero.
    std::thread([cb, text] {
        VYN_plugin_metadata_desc m{16, std::int32_t(std::strlen(text)), 0};
        char* room = nullptr;
        cb->alloc_metadata(&m, &room);
        if (room) std::memcpy(room, text, std::strlen(text));
        cb->commit_metadata(room, false, &m);
    }).join();
}

// The camera, recording and KVM queries of the receive interface answer for
// the plug-in's source: each before and after the source reported itself.
std::string status_queries(void* lib, VYNlib_recv_instance_t r, VYN_recv_callbacks* cb) {
    decltype(&VYNlib_recv_ptz_is_supported) ptz;
    decltype(&VYNlib_recv_recording_is_supported) recording_supported;
    decltype(&VYNlib_recv_kvm_is_supported) kvm;
    decltype(&VYNlib_recv_recording_is_recording) recording;
    decltype(&VYNlib_recv_get_web_control) web_control;
    decltype(&VYNlib_recv_recording_get_filename) filename;
    decltype(&VYNlib_recv_recording_get_error) error;
    decltype(&VYNlib_recv_recording_get_times) times;
    decltype(&VYNlib_recv_free_string) free_string;
    if (!take(lib, "VYNlib_recv_ptz_is_supported", ptz) ||
        !take(lib, "VYNlib_recv_recording_is_supported", recording_supported) ||
        !take(lib, "VYNlib_recv_kvm_is_supported", kvm) || !take(lib, "VYNlib_recv_recording_is_recording", recording) ||
        !take(lib, "VYNlib_recv_get_web_control", web_control) ||
        !take(lib, "VYNlib_recv_recording_get_filename", filename) ||
        !take(lib, "VYNlib_recv_recording_get_error", error) || !take(lib, "VYNlib_recv_recording_get_times", times) ||
        !take(lib, "VYNlib_recv_free_string", free_string))
        return "status exports";
    auto flag = [r](bool (*query)(VYNlib_recv_instance_t)) { return std::string(query(r) ? "true" : "false"); };
    // The text is copied before free_string gives it back. A null answer becomes "(null)", so it
    // can be compared like any other, and the null is still passed to free_string.
    auto text = [r, free_string](const char* (*query)(VYNlib_recv_instance_t)) {
        const char* t = query(r);
        const std::string out = t ? t : "(null)";
        free_string(r, t);
        return out;
    };
    // Every answer is turned into text, so flags, strings and the three times share one
    // comparison. The lambdas hold references to this function's locals and must not outlive it.
    struct row {
        const char* query;
        std::function<std::string()> ask;
        const char *before, *after;
    };
    const std::vector<row> rows = {
        {"ptz supported", [&] { return flag(ptz); }, "false", "true"},
        {"recording supported", [&] { return flag(recording_supported); }, "false", "true"},
        {"kvm supported", [&] { return flag(kvm); }, "false", "true"},
        {"recording", [&] { return flag(recording); }, "false", "true"},
        {"web control", [&] { return text(web_control); }, "(null)", "http://cam.example/"},
        {"file name", [&] { return text(filename); }, "(null)", "take1.mov"},
        {"error", [&] { return text(error); }, "(null)", "disk full"},
        {"times",
         [&] {
             // The call has to succeed even before any recording text: the expected answer is then
             // "0 0 0", and "none" would count as a failure. The frame count comes first, so
             // num_frames 3, start 10 and last 20 read "3 10 20".
             VYNlib_recv_recording_time_t t;
             if (!times(r, &t)) return std::string("none");
             return std::to_string(t.num_frames) + " " + std::to_string(t.start_timecode) + " " +
                    std::to_string(t.last_timecode);
         },
         "0 0 0", "3 10 20"},
    };
    // Mismatches are collected instead of ending at the first, so one run names each wrong query,
    // for example "kvm supported before: true;".
    std::string failures;
    for (const auto& w : rows)
        if (const std::string got = w.ask(); got != w.before) failures += std::string(w.query) + " before: " + got + ";";
    // This one text carries the attributes for four rows: camera, recording and KVM support, and
    // the web control address. It may only be pushed once the "before" round is done.
    push_text(cb, R"(<vyn_capabilities qor_ptz="true" qor_record="true" qor_kvm="true" web_control="http://cam.example/"/>)");
    push_text(cb, R"(<qor_record_started filename="take1.mov"/>)");
    push_text(cb, R"(<qor_record_error error="disk full"/>)");
    push_text(cb, R"(<qor_recording start_timecode="10" last_timecode="20" num_frames="3"/>)");
    // Asked straight after the pushes, with no wait and no capture in between, so a text must have
    // taken effect by the time its commit returns. The answers reflect all four texts together:
    // "recording" must be true although an error text came after the start.
    for (const auto& w : rows)
        if (const std::string got = w.ask(); got != w.after) failures += std::string(w.query) + " after: " + got + ";";
    return failures;
}

// Everything below runs in the child; a returned text is a failure.
std::string application(const std::string& home) {
    // The order matters. The process first gets its own mount namespace, then makes its mounts
    // private, because a new namespace can still pass mount changes on to the one it was copied
    // from. Only then is the home folder covered, so the bind mount stays inside this process.
    if (unshare(CLONE_NEWNS) != 0) return "unshare";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private mounts";
    // The folder comes from the user database, not from HOME. It is covered before the library is
    // loaded, so the list file is in place whenever the library reads it.
    const passwd* me = getpwuid(geteuid());
    if (me == nullptr || mount(home.c_str(), me->pw_dir, nullptr, MS_BIND, nullptr) != 0) return "bind home";

    find_calls find;
    if (!find.load()) return "find exports";
    void* lib = find.library;
    decltype(&VYNlib_recv_create_v3) recv_create;
    decltype(&VYNlib_recv_capture_v3) capture;
    decltype(&VYNlib_recv_free_video_v2) free_video;
    decltype(&VYNlib_recv_free_audio_v3) free_audio;
    decltype(&VYNlib_recv_free_metadata) free_metadata;
    decltype(&VYNlib_recv_add_connection_metadata) add_connection_metadata;
    decltype(&VYNlib_recv_destroy) recv_destroy;
    if (!take(lib, "VYNlib_recv_create_v3", recv_create) || !take(lib, "VYNlib_recv_capture_v3", capture) ||
        !take(lib, "VYNlib_recv_free_video_v2", free_video) || !take(lib, "VYNlib_recv_free_audio_v3", free_audio) ||
        !take(lib, "VYNlib_recv_free_metadata", free_metadata) ||
        !take(lib, "VYNlib_recv_add_connection_metadata", add_connection_metadata) ||
        !take(lib, "VYNlib_recv_destroy", recv_destroy))
        return "recv exports";

    VYNlib_find_create_t fs;
    fs.include_local = false;
    VYNlib_find_instance_t finder = find.create_v3(&fs, nullptr);
    if (finder == nullptr) return "finder";
    // The host loaded the sample plug-in from the list file; reach its state.
    void* plugin_lib = dlopen(sample.c_str(), RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library already in the process. A null therefore shows
    // that the host did not load the plug-in, and a handle leads to the very copy the host uses,
    // not a second one with a state of its own.
    if (plugin_lib == nullptr) return "sample plug-in not loaded";
    auto last_state = reinterpret_cast<sample_plugin::state* (*)()>(dlsym(plugin_lib, "sample_plugin_last_state"));
    sample_plugin::state* st = last_state ? last_state() : nullptr;
    if (st == nullptr) return "sample state";
    // "Hidden" has the host of the list file's "Configured" source but differs in letter case,
    // port and path. The finder must still treat it as the same source and leave it out.
    st->set_sources({{"Plugin Cam", "sample://plugin-cam/"}, {"Hidden", "HTTP://Configured.Example:81/x"}});

    uint32_t n = 0;
    // Waiting for "Plugin Cam" also yields the list and its length n. The other two names are
    // looked up in that same list, so their presence and absence are judged at one moment.
    const VYNlib_source_t* list = find.wait_for_name(finder, "Plugin Cam", n);
    if (list == nullptr) return "plug-in source not listed";
    bool configured = false, hidden = false;
    for (uint32_t i = 0; i < n; ++i) {
        configured = configured || std::strcmp(list[i].name, "Configured") == 0;
        hidden = hidden || std::strcmp(list[i].name, "Hidden") == 0;
    }
    if (!configured) return "configured source missing";
    if (hidden) return "duplicate of a configured source listed";
    // The same finder must notice a changed set of sources while it runs. "Plugin Cam" stays in
    // the set because the receiver below connects to it.
    st->set_sources({{"Plugin Cam", "sample://plugin-cam/"}, {"Second Cam", "sample://second/"}});
    if (find.wait_for_name(finder, "Second Cam", n) == nullptr) return "change not seen";

    VYNlib_recv_create_v3_t rs;
    rs.source.name = "plugin cam";  // names match ignoring case
    rs.source.url = "sample://plugin-cam/";
    rs.output_format = VYNlib_recv_output_UYVY_BGRA;
    VYNlib_recv_instance_t r = recv_create(&rs);
    if (r == nullptr) return "receiver";
    // The frame is static so that the returned pointer outlives the lambda. The text must be
    // registered before connection_changed is reported below, since it is expected among the texts
    // sent on connecting.
    add_connection_metadata(r, []{ static VYNlib_metadata_frame_t m; m.data = const_cast<char*>("<app_hello/>"); return &m; }());
    sample_plugin::receive_instance* inst = nullptr;
    {
        // The plug-in's list of receivers is read under its lock. The last entry is taken as the
        // one belonging to the receiver just created.
        std::lock_guard<std::mutex> hold(st->lock);
        if (!st->receivers.empty()) inst = st->receivers.back();
    }
    if (inst == nullptr) return "no receive instance";
    if (inst->source_url != "sample://plugin-cam/" || inst->settings_version != 1) return "settings";
    VYN_recv_callbacks* cb = inst->callbacks;
    // Reporting the connection makes the receiver send its opening texts. After the join they must
    // all be in inst->sent, which is read without waiting.
    std::thread([cb] { cb->connection_changed(true); }).join();
    std::vector<std::string> texts;
    // Cuts each text at its first space, so attribute values do not matter: "<vyn_tally ..."
    // becomes "<vyn_tally". "<app_hello/>" has no space, so find returns npos and the whole text
    // is kept.
    for (const auto& [text, tc] : inst->sent) texts.push_back(text.substr(0, text.find(' ')));
    const std::vector<std::string> order = {"<vyn_version", "<vyn_video", "<vyn_enabled_streams", "<vyn_tally",
                                            "<app_hello/>"};
    if (texts != order) {
        std::string got;
        for (const auto& t : texts) got += t + ",";
        return "connect texts: " + got;
    }

    // Frames from the plug-in's own thread.
    std::string errors;
    std::thread([&] {
        VYN_plugin_video_desc v{};
        v.fourcc = VYNlib_fourcc_UYVY;
        v.width = 8;
        v.height = 2;
        v.frame_rate_n = 30;
        v.frame_rate_d = 1;
        v.timecode = 1234;
        std::uint32_t f = 0, stride = 0;
        void* data = nullptr;
        void* h = cb->alloc_video(&v, &f, &stride, &data);
        // Eight UYVY pixels at two bytes each need 16 bytes a row, so a smaller stride cannot hold
        // the picture. A larger one is fine, as rows are addressed through stride.
        if (!data || f != VYNlib_fourcc_UYVY || stride < 16)
            errors += "video alloc " + std::to_string(f) + " " + std::to_string(stride) + ";";
        // Byte i of row y is (y * 16 + i) * 7, so the last is 31 * 7 = 217. Nothing wraps in 8
        // bits and all 32 bytes differ, which exposes swapped or shifted rows.
        for (int y = 0; data && y < 2; ++y)
            for (int i = 0; i < 16; ++i) static_cast<std::uint8_t*>(data)[y * stride + i] = std::uint8_t((y * 16 + i) * 7);
        cb->commit_video(h, false, &v);

        VYN_plugin_audio_desc a{};
        a.fourcc = VYNlib_fourcc_FLTp;
        a.samples = 4;
        a.channels = 2;
        a.sample_rate = 48000;
        void* ad = nullptr;
        void* ah = cb->alloc_audio(&a, &f, &stride, &ad);
        if (!ad || f != VYNlib_fourcc_FLTp) errors += "audio alloc;";
        // The channels are planar: channel c starts c * stride bytes in, with the stride
        // alloc_audio has just written. Channel 0 holds 0 to 3 and channel 1 holds 10 to 13, so
        // mixed-up channels show.
        for (int c = 0; ad && c < 2; ++c)
            for (int i = 0; i < 4; ++i)
                reinterpret_cast<float*>(static_cast<std::uint8_t*>(ad) + c * stride)[i] = float(c * 10 + i);
        cb->commit_audio(ah, false, &a);

        const char text[] = "<plugin_text n=\"1\"/>";
        // The length excludes the terminating zero, yet the captured text is compared with strcmp
        // below. The 77 must come back as the frame's timecode.
        VYN_plugin_metadata_desc m{16, std::int32_t(sizeof text - 1), 77};
        char* room = nullptr;
        cb->alloc_metadata(&m, &room);
        if (!room) errors += "metadata alloc;";
        if (room) std::memcpy(room, text, sizeof text - 1);
        cb->commit_metadata(room, false, &m);
    }).join();
    if (!errors.empty()) return errors;

    bool got_video = false, got_audio = false, got_text = false;
    // The three kinds may arrive in any order. At most 20 captures of up to 500 ms each bound the
    // wait to about 10 seconds, and a capture that returns another kind just uses up a turn.
    for (int i = 0; i < 20 && !(got_video && got_audio && got_text); ++i) {
        VYNlib_video_frame_v2_t vf;
        VYNlib_audio_frame_v3_t af;
        VYNlib_metadata_frame_t mf;
        switch (capture(r, &vf, &af, &mf, 500)) {
            case VYNlib_frame_kind_video:
                got_video = vf.width == 8 && vf.height == 2 && vf.fourcc == VYNlib_fourcc_UYVY && vf.timecode == 1234;
                // Rows are compared through the received stride, which need not equal the
                // sender's. The first wrong byte clears got_video and ends the loop.
                for (int k = 0; got_video && k < 16; ++k)
                    got_video = vf.data[k] == std::uint8_t(k * 7) && vf.data[vf.stride + k] == std::uint8_t((16 + k) * 7);
                free_video(r, &vf);
                break;
            case VYNlib_frame_kind_audio:
                got_audio = af.channel_count == 2 && af.sample_count == 4;
                for (int c = 0; got_audio && c < 2; ++c)
                    for (int k = 0; k < 4; ++k)
                        got_audio = got_audio &&
                                    reinterpret_cast<float*>(af.data + c * af.channel_stride)[k] == float(c * 10 + k);
                free_audio(r, &af);
                break;
            case VYNlib_frame_kind_metadata:
                got_text = std::strcmp(mf.data, "<plugin_text n=\"1\"/>") == 0 && mf.timecode == 77;
                free_metadata(r, &mf);
                break;
            default: break;
        }
    }
    // Runs after the capture loop, so its metadata texts cannot be taken for the plug-in text
    // awaited there, and before recv_destroy, because it still uses the receiver and its
    // callbacks.
    const std::string queries = status_queries(lib, r, cb);
    recv_destroy(r);
    find.destroy(finder);
    // Failures are reported only after both instances are destroyed. A missing frame takes
    // precedence over a wrong query answer, and an empty text from the queries means success.
    if (!got_video) return "video";
    if (!got_audio) return "audio";
    if (!got_text) return "metadata";
    return queries;
}

TEST(plugin_application, finder_lists_plugin_sources_and_a_receiver_captures_from_one) {
    ASSERT_TRUE(vyn::test::library_built()) << "libvyn.so is not built";
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace with its own home folder";
    scratch_folder home;
    // The list names the plug-in to load and one configured source, whose address is the one the
    // "Hidden" entry repeats in another spelling.
    const std::string list = home.write(".vyn/vyn-plugins.v1.json",
                                        R"({"VYN_MAJOR_VERSION": 1, "VYN_MINOR_VERSION": 0,)"
                                        R"( "Plugins": {"sample": {"dylib": ")" + sample + R"("}},)"
                                        R"( "Sources": {"a": {"Name": "Configured", "IP": "http://configured.example/"}}})");
    ASSERT_EQ(chmod(list.c_str(), 0644), 0);
    auto c = vyn::test::child_report::start([&](int fd) {
        std::string result = application(home.path());
        result = (result.empty() ? "ok" : result) + "\n";
        (void)!write(fd, result.data(), result.size());
        // _exit skips exit handlers and static destructors, so the child does not run the test
        // program's own teardown. The result has already been written with a plain write, which
        // leaves nothing buffered to lose.
        _exit(0);
    });
    ASSERT_GT(c.pid, 0);
    bool exited = false;
    EXPECT_EQ(c.finish(exited), "ok\n");
    EXPECT_TRUE(exited);
}

}  // namespace
