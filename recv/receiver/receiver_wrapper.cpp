/*
 * Ties one receiver handle to a source and forwards calls to whichever receiver, native or
 * plug-in, is active. A connect tears down the old receiver, then tries a direct address, an
 * application list match and a plug-in in that order, and otherwise leaves the search to a monitor
 * thread. Swapping receivers takes lock_ for writing while forwarded calls share it for reading,
 * so a receiver cannot vanish during a call. Source-change events have their own mutex. Metadata,
 * tally and stream choices are remembered here and given to each new receiver.
 */
#include "recv/receiver/receiver_wrapper.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/logging/logger.h"
#include "core/names/name_builder.h"
#include "core/net/address_parse.h"
#include "core/settings/settings.h"
#include "core/system/process_info.h"
#include "core/threads/thread_naming.h"
#include "core/url/url_parser.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_context.h"
#include "recv/receiver/receiver_plugin.h"

namespace vyn::reference::recv {

namespace Config = Processing::VYN::Config;
using clock = std::chrono::steady_clock;

namespace {

// Looks for a colon followed by two slashes or two backslashes anywhere in the text. In
// "host:5961" the colon is followed by a digit, so the result is false and the text can still be
// tried as host and port.
bool has_url_scheme(const std::string& text) {
    if (text.size() < 3) return false;
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] != ':') continue;
        if ((text[i + 1] == '/' && text[i + 2] == '/') || (text[i + 1] == '\\' && text[i + 2] == '\\')) return true;
    }
    return false;
}

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// Wakes the wrapper's wait when a plug-in's list of sources changes.
class plugin_list_watch final : public VYN_plugin_interface_v2::find_interface::find_changed_interface {
public:
    void changed() override {
        // The flag is kept until a wait consumes it, so a change reported between two waits is not
        // lost.
        std::lock_guard<std::mutex> hold(lock_);
        changed_ = true;
        signal_.notify_all();
    }
    // True when a change came within the time.
    bool wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        // With a limit of zero this only polls the flag. The predicate also keeps a spurious
        // wake-up from counting as a change.
        signal_.wait_for(hold, limit, [&] { return changed_; });
        const bool was = changed_;
        // Several changes before one wait collapse into a single true result, which is enough
        // because the caller searches the whole list again.
        changed_ = false;
        return was;
    }

private:
    std::mutex lock_;
    std::condition_variable signal_;
    bool changed_ = false;
};

}  // namespace

// Reduces the full options to the part both public constructors hand to the shared private one.
receiver_wrapper::nested_options receiver_wrapper::output_of(const wrapper_options& o) {
    nested_options out;
    out.color_format = o.color_format;
    out.color_format_alpha = o.color_format_alpha;
    out.high_bit_depth = o.high_bit_depth;
    out.output_unrestricted = o.output_unrestricted;
    out.deinterlace = o.deinterlace;
    out.audio_factory = o.audio_factory;
    return out;
}

receiver_wrapper::receiver_wrapper(const nested_options& o, native_receiver* parent, int routing_hops)
    : vynlib_init(false),
      color_format_(o.color_format),
      color_format_alpha_(o.color_format_alpha),
      high_bit_depth_(o.high_bit_depth),
      output_unrestricted_(o.output_unrestricted),
      deinterlace_(o.deinterlace),
      parent_(parent),
      routing_hops_(routing_hops),
      audio_factory_(o.audio_factory) {}

receiver_wrapper::receiver_wrapper(const VYNlib_source_t* source, const wrapper_options& o)
    : receiver_wrapper(output_of(o), nullptr, 8) {
    // The settings come first: the passthrough mask, machine name, unique name and finder below
    // are all derived from them.
    config_ = Config::settings::from_json(o.json);
    const std::uint64_t mask =
        receiver_context::codec_passthrough_mask(o.passthrough_level, o.audio_passthrough_level, *config_);
    owned_context_ = std::make_unique<receiver_context>(o.passthrough_level, o.audio_passthrough_level, mask,
                                                        o.low_quality, o.metadata_only, o.audio_only);
    // The remaining code uses context_ alone, so it works the same for an owned context and a
    // borrowed one.
    context_ = owned_context_.get();
    status_.set_property("sdk-version", "6.3.0.2");
    context_->monitor = &status_;
    context_->config = config_.get();
    const std::string machine = Config::machine_name(*config_);
    // Audio-only takes precedence over metadata-only when both are set, giving the suffix " A".
    unique_name_ = make_unique_receiver_name(*config_, o.receiver_name,
                                             o.audio_only ? " A" : (o.metadata_only ? " M" : ""));
    context_->video_allocator.set_callbacks(nullptr, nullptr, nullptr);
    context_->audio_allocator.set_callbacks(nullptr, nullptr, nullptr);
    std::string logger_name = "vynr|";
    if (!unique_name_.name().empty()) {
        logger_name += unique_name_.name();
    } else {
        // A receiver without a name logs under its own object address, which keeps the loggers of
        // live nameless receivers apart.
        char address[32];
        std::snprintf(address, sizeof address, "%p", static_cast<void*>(this));
        logger_name += address;
    }
    context_->logger = Config::logger::get(logger_name);
    for (const auto& entry : config_->get_list("vyn.networks.apps")) {
        auto copy = entry;
        auto it = copy.find("name");
        // The name is expanded in the copy, so "Cam" on machine HOST is stored as "HOST (Cam)",
        // the form that resolve_app_url compares with the wanted name.
        if (it != copy.end() && !it->second.empty()) it->second = machine + " (" + it->second + ")";
        context_->app_list.push_back(std::move(copy));
    }
    context_->finder = make_receiver_finder(*config_);
    if (!unique_name_.name().empty()) full_name_ = machine + " (" + unique_name_.name() + ")";
    // Connecting comes last because it may create a receiver or start the monitor thread at once,
    // and both use the context, finder and full name set up above.
    connect(source);
}

// Borrows the parent's context, which must therefore outlive this object, and creates no finder or
// settings of its own.
receiver_wrapper::receiver_wrapper(const std::string& source_name, const std::string& source_url,
                                   const nested_options& o, native_receiver& parent, int routing_hops,
                                   receiver_context& context, const std::array<std::uint8_t, 3>& streams)
    : receiver_wrapper(o, &parent, routing_hops) {
    context_ = &context;
    // Set before connecting, since a receiver created inside connect is given these stream choices
    // at construction.
    enabled_streams_ = streams;
    VYNlib_source_t source;
    // These pointers borrow the argument strings only for the call; connect copies the texts into
    // its own members.
    source.name = source_name.c_str();
    source.url = source_url.c_str();
    connect(&source);
}

receiver_wrapper::~receiver_wrapper() {
    // Joins the monitor thread and closes the receivers while the context and finder still exist,
    // because the thread uses both.
    connect(nullptr);
    // A nested wrapper has no owned context and leaves the shared finder to its owner.
    if (owned_context_) context_->finder.reset();
}

// Closes in two steps, signalling and then detaching. Connect calls it only after joining the
// monitor thread, which could otherwise install a new receiver right after the old one was
// removed.
void receiver_wrapper::close_receivers() {
    std::unique_ptr<native_receiver> old;
    std::unique_ptr<receiver_plugin> old_plugin;
    {
        // Signals under the read side, because a capture running in the native receiver holds that
        // side too and the write lock below must wait for it to leave.
        std::shared_lock<std::shared_mutex> hold(lock_);
        if (native_) native_->signal_status_change();
    }
    {
        std::unique_lock<std::shared_mutex> hold(lock_);
        // The pointers are moved out under the lock and destroyed after it, so other calls find no
        // receiver instead of blocking for the whole teardown.
        old = std::move(native_);
        old_plugin = std::move(plugin_);
    }
    if (old) {
        if (context_->logger) context_->logger->log(Config::log_info, "native receiver closed to %s", source_name_.c_str());
        old.reset();
    }
    if (old_plugin) {
        if (context_->logger) context_->logger->log(Config::log_info, "plugin receiver closed to %s", source_name_.c_str());
        old_plugin.reset();
    }
}

// The caller holds event_mutex_. The flag serves capture and the counter serves get_source_name,
// so one of them consuming the change does not hide it from the other.
void receiver_wrapper::post_source_change(const std::string& name) {
    current_source_ = name;
    source_changed_ = true;
    ++change_count_;
    event_cond_.notify_all();
}

void receiver_wrapper::set_current_source(const char* name) {
    std::lock_guard<std::mutex> hold(event_mutex_);
    const std::string n = or_empty(name);
    // Reconnecting to the same name posts nothing; a null name counts as an empty one.
    if (n != current_source_) post_source_change(n);
}

void receiver_wrapper::connect(const VYNlib_source_t* source) {
    // Connects run one after the other, so the last one to run wins.
    std::lock_guard<std::mutex> one_at_a_time(connect_lock_);
    // The stop flag goes up before the join so the monitor loop ends, and comes down only
    // afterwards, ready for the next thread.
    stop_ = true;
    busy_ = true;
    // A thread that ended after opening a receiver is still joinable, and assigning a new
    // std::thread over a joinable one would terminate the process.
    if (monitor_thread_.joinable()) monitor_thread_.join();
    stop_ = false;
    close_receivers();
    // Empty texts count as missing, so a source with two empty strings means disconnect, just like
    // a null source.
    const char* name = source != nullptr && source->name != nullptr && source->name[0] != 0 ? source->name : nullptr;
    const char* url = source != nullptr && source->url != nullptr && source->url[0] != 0 ? source->url : nullptr;
    // Only a top-level wrapper resets these properties; a nested one leaves its own status_
    // untouched.
    if (parent_ == nullptr)
        status_.update({{"source-name", or_empty(name)}, {"source-url", ""}, {"connection-state", "disconnected"}});
    if (name == nullptr && url == nullptr) {
        busy_ = false;
        std::lock_guard<std::mutex> hold(event_mutex_);
        // Disconnecting posts an event only if a source name was current before.
        if (!current_source_.empty()) post_source_change(std::string());
        return;
    }
    // Runs before lock_ is taken, so event_mutex_ and lock_ are not held together here.
    set_current_source(name);
    std::unique_lock<std::shared_mutex> hold(lock_);
    source_name_ = or_empty(name);
    source_url_ = or_empty(url);
    if (context_->logger)
        context_->logger->log(Config::log_info, "opening receiver to %s @ %s", source_name_.c_str(),
                              source_url_.empty() ? "?" : source_url_.c_str());
    if (!try_direct_url()) {
        // Must precede the plug-in attempt: a match clears the URL, which makes try_plugin decline
        // and leaves the search by name to the monitor thread.
        resolve_app_url();
        if (!try_plugin(false)) monitor_thread_ = std::thread([this] { monitor_main(); });
    }
    busy_ = false;
}

bool receiver_wrapper::try_direct_url() {
    bool direct = source_url_.compare(0, 6, "vyn://") == 0;
    if (!direct && !has_url_scheme(source_url_)) {
        std::uint32_t ipv4 = 0;
        std::uint16_t port = 0;
        // The port starts at zero, so an address that yields no port is not direct and goes on to
        // the search by name.
        direct = parse_host_port(source_url_, ipv4, port) && port != 0;
    }
    if (!direct) return false;
    create_native(source_url_, false);
    return true;
}

void receiver_wrapper::create_native(const std::string& url, bool url_from_finder) {
    // The caller holds `lock_` for writing.
    native_ = std::make_unique<native_receiver>(source_name_, url, url_from_finder, color_format_,
                                                color_format_alpha_, high_bit_depth_, output_unrestricted_, deinterlace_,
                                                full_name_.c_str(), parent_, routing_hops_, *context_,
                                                get_enabled_streams_unlocked(), audio_factory_);
    if (context_->logger)
        context_->logger->log(Config::log_info, "native receiver created to %s",
                              source_name_.empty() ? "Unknown Name" : source_name_.c_str());
    {
        std::shared_lock<std::shared_mutex> list(connection_metadata_lock_);
        // Replays the texts stored so far, so a receiver opened later gets what was added before
        // it existed. The list lock is taken inside lock_ here.
        for (const auto& text : connection_metadata_) native_->add_connection_metadata(text.c_str());
    }
    // The tally is likewise carried over from the last set_tally call, even one made while no
    // receiver was active.
    native_->set_tally(tally_program_, tally_preview_);
}

bool receiver_wrapper::try_plugin(bool force) {
    // The caller holds `lock_` for writing.
    if (context_->passthrough_level == 1 || source_url_.empty()) return false;
    // The forced form skips this check because plugin_lists_source has just matched the source
    // itself; the unforced form asks for a lookup only.
    if (!force && !plugin_lists_source(false)) return false;
    plugin_ = std::make_unique<receiver_plugin>(source_name_, source_url_, static_cast<int>(color_format_), parent_,
                                                *context_, get_enabled_streams_unlocked());
    if (plugin_->instance_missing()) {
        if (context_->logger) context_->logger->log(Config::log_info, "plugin receiver closed to %s", source_name_.c_str());
        // Dropped at once so that a non-null plugin_ means a usable receiver, which the forwarding
        // methods rely on.
        plugin_.reset();
        return false;
    }
    if (context_->logger)
        context_->logger->log(Config::log_info, "plugin receiver created to %s",
                              source_name_.empty() ? "Unknown Name" : source_name_.c_str());
    {
        std::shared_lock<std::shared_mutex> list(connection_metadata_lock_);
        for (const auto& text : connection_metadata_) plugin_->add_connection_metadata(text.c_str());
    }
    plugin_->set_tally(tally_program_, tally_preview_);
    return true;
}

// Whether a plug-in lists the wanted source by name (ignoring case). With
// `open`, tries each such source's URL in turn until a plug-in receiver opens.
bool receiver_wrapper::plugin_lists_source(bool open) {
    if (source_name_.empty()) return false;
    auto* find = plugin_handler_.get_find_interface();
    // The URLs are copied because the plug-in's list is released before any of them is opened.
    std::vector<std::string> urls;
    std::uint32_t n = 0;
    if (const VYNlib_source_t* list = find->get_sources(&n)) {
        for (std::uint32_t i = 0; i < n; ++i)
            if (list[i].name && ::strcasecmp(list[i].name, source_name_.c_str()) == 0) urls.emplace_back(or_empty(list[i].url));
        find->release_sources();
    }
    // The lookup form is called with lock_ already held for writing, so it must return before the
    // loop, which takes that same lock.
    if (!open) return !urls.empty();
    for (const auto& url : urls) {
        std::unique_lock<std::shared_mutex> hold(lock_);
        // A stop may have been requested while waiting for the lock; opening a receiver then would
        // only delay the connect that is joining this thread.
        if (stop_) return false;
        // try_plugin reads the address from source_url_, so each candidate is stored there before
        // the attempt.
        source_url_ = url;
        if (try_plugin(true)) {
            receiver_ready_.notify_all();
            return true;
        }
    }
    return false;
}

bool receiver_wrapper::plugin_active() const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    return plugin_ != nullptr;
}

// Compares the wanted name with the start of each application entry, ignoring case: "host (ca"
// matches "HOST (Cam)". The first match wins, and without a match both name and URL stay as they
// were. The caller holds lock_ for writing.
void receiver_wrapper::resolve_app_url() {
    std::string wanted = source_name_;
    // Without a name, the path of a "vyn-app:" URL supplies it.
    if (wanted.empty() && source_url_.compare(0, 8, "vyn-app:") == 0) {
        Processing::VYN::Plugins::Lib::URL::parser url(source_url_);
        if (url.parse()) wanted = url.path();
    }
    if (wanted.empty() || context_->app_list.empty()) return;
    for (const auto& entry : context_->app_list) {
        auto it = entry.find("name");
        if (it == entry.end() || it->second.size() < wanted.size()) continue;
        if (strncasecmp(it->second.c_str(), wanted.c_str(), wanted.size()) != 0) continue;
        if (source_name_.empty()) source_name_ = wanted;
        // An empty URL means the address is still to be found by name.
        source_url_.clear();
        return;
    }
}

// Searches until it opens a receiver or is told to stop, then ends; it does not watch the receiver
// it opened. It reads source_name_ without lock_, which works because the name changes only before
// this thread starts or after it is joined.
void receiver_wrapper::monitor_main() {
    set_thread_name("vynr:wrap");
    plugin_list_watch watch;
    auto* plugin_find = plugin_handler_.get_find_interface();
    plugin_find->add_changed_listener(&watch);
    // Removes the listener on every way out. Declared after the watch, it is destroyed first, so
    // the plug-in side lets go of the watch while it still exists.
    struct unregister {
        VYN_plugin_interface_v2::find_interface* find;
        plugin_list_watch* watch;
        ~unregister() { find->remove_changed_listener(watch); }
    } leave{plugin_find, &watch};
    while (!stop_) {
        // A plug-in's source first: the finder lists the plug-ins' sources too.
        if (context_->passthrough_level != 1 && plugin_lists_source(true)) return;
        if (context_->finder) {
            if (auto url = context_->finder->find_source(source_name_)) {
                std::unique_lock<std::shared_mutex> hold(lock_);
                // Checked again under the lock, since the finder lookup and the wait for the lock
                // may have taken a while.
                if (stop_) return;
                source_url_ = *url;
                create_native(source_url_, true);
                receiver_ready_.notify_all();
                return;
            }
        }
        // Wait for the finder or a plug-in to report a change, waking often
        // enough to see a stop request soon.
        for (int waited = 0; waited < 1000 && !stop_; waited += 50) {
            // Both change sources share one loop of up to 20 slices of 50. With a finder, the
            // slice is spent in its wait and the plug-in watch is only polled; without one, the
            // watch does the waiting. When the slices run out the search is repeated anyway.
            if (watch.wait(std::chrono::milliseconds(0))) break;
            if (context_->finder) {
                if (context_->finder->wait_for_change(50)) break;
            } else if (watch.wait(std::chrono::milliseconds(50))) {
                break;
            }
        }
    }
}

// Reports a pending source change first, then lets the active receiver capture, and only without
// one waits for a receiver to appear. The read lock is held throughout the receiver's capture, so
// a swap has to wait for it to return.
template <class Native, class Plugin>
int receiver_wrapper::capture_step(std::uint32_t wait_ms, Native&& native, Plugin&& plugin) {
    {
        std::lock_guard<std::mutex> hold(event_mutex_);
        if (source_changed_) {
            // Cleared as it is reported, so one capture call gets the event even if several
            // changes were posted before it.
            source_changed_ = false;
            return VYNlib_frame_kind_source_change;
        }
    }
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) {
        // A route change in progress is waited out rather than raced.
        native_->wait_while_switching();
        // The full wait_ms is passed on, so time spent waiting for a switch comes on top of it.
        return native(*native_);
    }
    if (plugin_) return plugin(*plugin_);
    if (wait_ms == 0) return 0;
    // Waits in slices: the abort is raised under the read side of the lock,
    // so its wake-up may come before the wait starts.
    auto ready = [&] { return native_ != nullptr || plugin_ != nullptr || capture_abort_.load(); };
    const auto deadline = clock::now() + std::chrono::milliseconds(wait_ms);
    while (!ready()) {
        const auto now = clock::now();
        if (wait_ms != 0xFFFFFFFFu && now >= deadline) break;
        const auto slice = std::chrono::milliseconds(100);
        // The wait releases the read lock, letting a connect take the write side. The slices also
        // catch a receiver that connect opened without a notification. A wait of 250 ms ends its
        // slices at 100, 200 and 250; 0xFFFFFFFF never reaches its deadline.
        receiver_ready_.wait_until(hold, wait_ms == 0xFFFFFFFFu ? now + slice : std::min(deadline, now + slice));
    }
    // The abort is used up here. The result is 0 even when a receiver has just appeared; the next
    // call captures from it.
    capture_abort_ = false;
    return 0;
}

int receiver_wrapper::capture_v3(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                                 VYNlib_metadata_frame_t* metadata, std::uint32_t wait_ms) {
    return capture_step(
        wait_ms, [&](native_receiver& r) { return r.capture_v3(video, audio, metadata, wait_ms); },
        [&](receiver_plugin& r) { return r.capture(video, audio, metadata, wait_ms, false); });
}

int receiver_wrapper::capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                                 VYNlib_metadata_frame_t* metadata, std::uint32_t wait_ms) {
    return capture_step(
        wait_ms, [&](native_receiver& r) { return r.capture_v2(video, audio, metadata, wait_ms); },
        [&](receiver_plugin& r) { return r.capture_v2(video, audio, metadata, wait_ms); });
}

bool receiver_wrapper::send_metadata(const char* text, std::int64_t timecode, bool from_application) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (plugin_) return plugin_->send_metadata(text, timecode, from_application);
    return native_ ? native_->send_metadata(text, timecode, from_application, false) : false;
}

void receiver_wrapper::add_connection_metadata(const char* text) {
    if (text == nullptr || text[0] == 0) return;
    {
        std::unique_lock<std::shared_mutex> list(connection_metadata_lock_);
        // Stored before it is passed on, so a receiver created in between picks it up from the
        // list. The list lock is released before lock_ is taken, because create_native nests them
        // the other way round.
        connection_metadata_.emplace_back(text);
    }
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) native_->add_connection_metadata(text);
    if (plugin_) plugin_->add_connection_metadata(text);
}

void receiver_wrapper::clear_connection_metadata() {
    {
        std::unique_lock<std::shared_mutex> list(connection_metadata_lock_);
        connection_metadata_.clear();
    }
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) native_->clear_connection_metadata();
    if (plugin_) plugin_->clear_connection_metadata();
}

bool receiver_wrapper::set_tally(bool on_program, bool on_preview) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    // Remembered even when no receiver is active and the call returns false. The fields are atomic
    // because several callers may hold the read side at once.
    tally_program_ = on_program;
    tally_preview_ = on_preview;
    if (plugin_) return plugin_->set_tally(on_program, on_preview);
    return native_ ? native_->set_tally(on_program, on_preview) : false;
}

// With no receiver active, both structures are left as the caller passed them.
void receiver_wrapper::get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) native_->get_performance(total, dropped);
    if (plugin_) plugin_->get_performance(total, dropped);
}

void receiver_wrapper::get_queue(VYNlib_recv_queue_t* queue) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) native_->get_queue(queue);
    if (plugin_) plugin_->get_queue(queue);
}

// Yields 1 or 0 for this handle's own link to its source, not a count of peers.
int receiver_wrapper::get_no_connections() {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (plugin_) return plugin_->is_connected() ? 1 : 0;
    return native_ && native_->is_connected() ? 1 : 0;
}

// Waits until the source changed since the last call that read it. With change_count_ at 3 and
// seen_count_ at 2 it returns true at once, and a following call with a zero wait returns false.
bool receiver_wrapper::get_source_name(const char** out, std::uint32_t wait_ms) {
    std::unique_lock<std::mutex> hold(event_mutex_);
    const std::uint32_t seen = seen_count_;
    if (wait_ms == 0xFFFFFFFFu)
        event_cond_.wait(hold, [&] { return change_count_ != seen; });
    else if (wait_ms != 0)
        event_cond_.wait_for(hold, std::chrono::milliseconds(wait_ms), [&] { return change_count_ != seen; });
    // The name is handed out after a timeout too, and is null when no source name is set. The
    // caller releases it with free_receiver_string.
    if (out != nullptr) *out = make_receiver_string(current_source_);
    const bool changed = change_count_ != seen;
    seen_count_ = change_count_;
    return changed;
}

bool receiver_wrapper::set_bandwidth(int value) {
    if (value != 0 && value != 100) return false;
    // Only 0 and 100 get this far, and 0 selects low quality.
    if (!context_->set_low_quality(value == 0)) return false;
    // Held while sending, because the message is a reference into the context. The send result is
    // ignored, so the call also succeeds without a receiver; the choice is kept in the context.
    std::shared_lock<std::shared_mutex> quality(context_->quality_lock());
    const std::string& message = context_->quality_message_locked();
    if (!message.empty()) send_metadata(message.c_str(), 0, false);
    return true;
}

bool receiver_wrapper::set_enabled_streams(bool video, bool audio, bool metadata) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    const stream_selection s{std::uint8_t(video), std::uint8_t(audio), std::uint8_t(metadata)};
    {
        // Callers hold lock_ only for reading and could write the array at the same time, hence
        // the second mutex. The choice is stored even without a receiver, for the next one
        // created.
        std::lock_guard<std::mutex> streams(streams_lock_);
        enabled_streams_ = s;
    }
    if (plugin_) return plugin_->set_enabled_streams(s.data(), true, false);
    if (!native_) return false;
    return native_->set_enabled_streams(&s, true, false);
}

std::array<std::uint8_t, 3> receiver_wrapper::get_enabled_streams() const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    return get_enabled_streams_unlocked();
}

// For callers that already hold lock_, such as create_native; locking it again on the same thread
// would be undefined for a shared_mutex.
std::array<std::uint8_t, 3> receiver_wrapper::get_enabled_streams_unlocked() const {
    std::lock_guard<std::mutex> streams(streams_lock_);
    return enabled_streams_;
}

bool receiver_wrapper::wait_while_switching() {
    std::shared_lock<std::shared_mutex> hold(lock_);
    return native_ ? native_->wait_while_switching() : false;
}

void receiver_wrapper::signal_status_change() {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (native_) {
        native_->signal_status_change();
    } else {
        // The flag stays set until a capture has waited without a receiver, so a signal that comes
        // before such a capture still makes it return early.
        capture_abort_ = true;
        receiver_ready_.notify_all();
    }
}

bool receiver_wrapper::push_metadata_frame(const VYNlib_metadata_frame_t& frame) {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (plugin_) return plugin_->push_frame(&frame);
    return native_ ? native_->push_metadata_frame(frame) : false;
}

void receiver_wrapper::set_video_allocator(void* opaque, VYNlib_video_allocate_t allocate, VYNlib_video_free_t free) {
    // The callbacks live in the context, so nested wrappers that borrow it use them as well.
    context_->video_allocator.set_callbacks(opaque, allocate, free);
}

void receiver_wrapper::set_audio_allocator(void* opaque, VYNlib_audio_allocate_t allocate, VYNlib_audio_free_t free) {
    context_->audio_allocator.set_callbacks(opaque, allocate, free);
}

bool receiver_wrapper::read_source_status(source_status& out) const {
    std::shared_lock<std::shared_mutex> hold(lock_);
    if (plugin_) {
        out = plugin_->status();
        return true;
    }
    return native_ ? native_->read_source_status(out) : false;
}

// malloc, so that one free call releases every text, whichever receiver
// kind or call made it.
char* make_receiver_string(const std::string& text) {
    // An empty text and a failed allocation both give null, so callers cannot tell them apart.
    if (text.empty()) return nullptr;
    char* copy = static_cast<char*>(std::malloc(text.size() + 1));
    if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Freeing null does nothing, so the null given for an empty text may be passed here too.
void free_receiver_string(const char* text) { std::free(const_cast<char*>(text)); }

}  // namespace vyn::reference::recv
