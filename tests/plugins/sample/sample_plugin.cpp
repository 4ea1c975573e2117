// A plug-in of the tests: sources, receive instances and senders whose every
// call is recorded and whose behaviour the test sets through its state.
// Variants (one source, several libraries):
//   SAMPLE_VARIANT_sample         the working plug-in
//   SAMPLE_VARIANT_entry_false    the entry point makes an object, then says false
//   SAMPLE_VARIANT_entry_null     the entry point says true with a null object
//   SAMPLE_VARIANT_other_version  exports only another version's entry point
#include "plugins/sample/sample_plugin_state.h"

#include <memory>

namespace sample_plugin {
namespace {

class root;
std::atomic<state*> last_state{nullptr};

class root final : public VYN_plugin_interface_v2,
                   public VYN_plugin_interface_v2::find_interface,
                   public VYN_plugin_interface_v2::recv_interface,
                   public VYN_plugin_interface_v2::send_interface {
public:
    root() { last_state = &s; }
    ~root() {
        state* mine = &s;
        // Instances are the host's to destroy: any left here leaks, which the
        // sanitizer build reports.
        last_state.compare_exchange_strong(mine, nullptr);
    }

    bool is_valid() override {
        s.record("is_valid");
        return true;
    }
    VYN_plugin_interface_v2::recv_interface* get_recv_interface() override {
        called("get_recv_interface");
        return s.has_recv ? this : nullptr;
    }
    VYN_plugin_interface_v2::send_interface* get_send_interface() override {
        called("get_send_interface");
        return s.has_send ? this : nullptr;
    }
    VYN_plugin_interface_v2::find_interface* get_find_interface() override {
        called("get_find_interface");
        return s.has_find ? this : nullptr;
    }
    VYN_plugin_value_t query(VYN_plugin_value_t request) override {
        if (request == sample_state_request) return reinterpret_cast<VYN_plugin_value_t>(&s);
        called("query");
        return 0;
    }

    // Sources.
    void add_changed_listener(listener* l) override {
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.listeners.push_back(l);
        }
        called("add_changed_listener");
    }
    void remove_changed_listener(listener* l) override {
        std::lock_guard<std::mutex> hold(s.lock);
        s.calls.emplace_back("remove_changed_listener");
        for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it)
            if (*it == l) {
                s.listeners.erase(it);
                break;
            }
    }
    const VYNlib_source_t* get_sources(std::uint32_t* count) override {
        called("get_sources");
        std::lock_guard<std::mutex> hold(s.lock);
        s.handed_out.clear();
        for (const auto& [name, url] : s.sources) s.handed_out.push_back({name.c_str(), url.c_str()});
        if (count) *count = static_cast<std::uint32_t>(s.handed_out.size());
        if (s.handed_out.empty()) return nullptr;
        s.outstanding_lists.fetch_add(1);
        return s.handed_out.data();
    }
    void release_sources() override {
        s.outstanding_lists.fetch_sub(1);
        s.record("release_sources");
    }

    // Receivers. An instance is its record; its send_metadata is the record's.
    bool create(void** instance, const VYN_plugin_recv_settings* settings) override {
        called("recv_create");
        if (!s.accept_receivers) return false;
        if (s.create_true_without_instance) return true;
        auto* r = new recv_instance;
        r->record.source_name = settings->source_name;
        r->record.source_url = settings->source_url;
        r->record.settings_version = settings->version;
        r->record.callbacks = settings->callbacks;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.receivers.push_back(&r->record);
        }
        *instance = static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(r);
        if (s.connect_inside_create) settings->callbacks->connection_changed(true);
        return true;
    }
    void destroy(void* instance) override {
        s.record("recv_destroy");
        auto* r = static_cast<recv_instance*>(
            static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(instance));
        std::lock_guard<std::mutex> hold(s.lock);
        for (auto it = s.receivers.begin(); it != s.receivers.end(); ++it)
            if (*it == &r->record) {
                s.receivers.erase(it);
                break;
            }
        delete r;
    }

    // Senders.
    bool create(send_inst** instance, const VYN_plugin_send_settings* settings) override {
        called("send_create");
        if (!s.accept_senders) return false;
        auto* i = new sender(s);
        i->record->context = settings->context;
        i->record->callbacks = settings->callbacks;
        {
            std::lock_guard<std::mutex> hold(s.lock);
            s.senders.push_back(i->record);
        }
        *instance = i;
        return true;
    }
    void destroy(send_inst* instance) override {
        s.record("send_destroy");
        auto* i = static_cast<sender*>(instance);
        {
            std::lock_guard<std::mutex> hold(s.lock);
            for (auto it = s.senders.begin(); it != s.senders.end(); ++it)
                if (*it == i->record) {
                    s.senders.erase(it);
                    break;
                }
        }
        delete i->record;
        delete i;
    }

    state s;

private:
    struct recv_instance final : VYN_plugin_interface_v2::recv_interface::recv_inst_interface {
        receive_instance record;
        std::mutex lock;
        void send_metadata(const char* xml, std::int64_t timecode) override {
            std::lock_guard<std::mutex> hold(lock);
            record.sent.emplace_back(xml ? xml : "", timecode);
        }
        ~recv_instance() = default;
    };

    struct sender final : send_inst {
        explicit sender(state& st) : s(st), record(new send_instance) {}
        state& s;
        send_instance* record;
        void take(VYN_send_async_completion* c) {
            if (!c) return;
            if (s.hold_completions) {
                std::lock_guard<std::mutex> hold(s.lock);
                record->held.push_back(c);
            } else {
                c->completed();
            }
        }
        void send_video(const void*, VYN_send_async_completion* c) override {
            record->video.fetch_add(1);
            take(c);
        }
        void send_audio(const void*, VYN_send_async_completion* c) override {
            record->audio.fetch_add(1);
            take(c);
        }
        void send_metadata(const void*, VYN_send_async_completion* c) override {
            record->metadata.fetch_add(1);
            take(c);
        }
    };

    void called(const char* call) {
        s.record(call);
        if (s.changed_inside_calls) s.tell_listeners();
    }
};

// Released by the host before it closes the library: this deleter is code of
// the library, so a release after closing would jump into unmapped memory.
void delete_root(root* r) { delete r; }

}  // namespace
}  // namespace sample_plugin

// For a test that reaches the library only through the C interface: the
// state of the root object made last.
extern "C" __attribute__((visibility("default"))) sample_plugin::state* sample_plugin_last_state() {
    return sample_plugin::last_state.load();
}

#if defined(SAMPLE_VARIANT_other_version)
extern "C" __attribute__((visibility("default"))) bool vyn_plugin_v1(std::shared_ptr<VYN_plugin_interface_v2>* out) {
    *out = std::shared_ptr<VYN_plugin_interface_v2>(new sample_plugin::root, [](VYN_plugin_interface_v2* p) {
        sample_plugin::delete_root(static_cast<sample_plugin::root*>(p));
    });
    return true;
}
#else
VYN_PLUGIN_ENTRY(std::shared_ptr<VYN_plugin_interface_v2>* out) {
#if defined(SAMPLE_VARIANT_entry_null)
    *out = std::shared_ptr<VYN_plugin_interface_v2>(static_cast<VYN_plugin_interface_v2*>(nullptr),
                                                    [](VYN_plugin_interface_v2*) {});
    return true;
#else
    *out = std::shared_ptr<VYN_plugin_interface_v2>(new sample_plugin::root, [](VYN_plugin_interface_v2* p) {
        sample_plugin::delete_root(static_cast<sample_plugin::root*>(p));
    });
#if defined(SAMPLE_VARIANT_entry_false)
    return false;
#else
    return true;
#endif
#endif
}
#endif
