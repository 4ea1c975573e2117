/*
 * Links one plug-in receiver instance with the application's capture calls. The plug-in gets a
 * buffer from an alloc method, fills it and hands it back through the matching commit, which drops
 * or queues it and wakes waiting captures. The queue lock guards the three queues and the status
 * strings. In the other direction, tally, stream choice and connection metadata are kept as texts,
 * sent at once when connected and again by send_connect_texts on a new connection. The constructor
 * must cope with callbacks that arrive before create has returned.
 */
#include "recv/receiver/receiver_plugin.h"

#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/memory/block_pool.h"
#include "core/protocol/vocabulary.h"
#include "core/text/xml_helpers.h"
#include "recv/receiver/audio_frame_copy.h"
#include "recv/receiver/native_receiver.h"
#include "recv/receiver/receiver_context.h"

namespace vyn::reference::recv {

using Processing::VYN::Plugins::Lib::memory::block_pool;

// Bookkeeping around a public frame. The record's address is the handle the plug-in holds between
// alloc and commit; capture copies the frame out and deletes just the record, so the buffer
// outlives it.
struct receiver_plugin::video_record {
    VYNlib_video_frame_v2_t frame;
    std::uint64_t capacity = 0;  // bytes of the buffer
    bool compressed = false;     // decided at allocation, never from the commit
};

// As for video, but compressed audio comes in two shapes: AAC carries the packet header in front
// of its payload, Opus does not, and has_header tells commit which check applies.
struct receiver_plugin::audio_record {
    VYNlib_audio_frame_v3_t frame;
    std::uint64_t capacity = 0;
    bool compressed = false;
    bool has_header = false;
};

namespace {

constexpr std::uint32_t header_size = VYN_plugin_header_size;

block_pool& record_pool() {
    static block_pool& pool = *new block_pool;  // never destroyed: threads left running at exit still use it
    return pool;
}

template <class T>
T* new_record() {
    return new (record_pool().acquire(sizeof(T) + 32)) T();
}

template <class T>
void delete_record(T* r) {
    // Frees the record alone. The frame's buffer and metadata must already be freed or handed to
    // the application, or they leak.
    if (!r) return;
    r->~T();
    record_pool().release(r);
}

std::uint32_t read_u32(const std::uint8_t* p) {
    std::uint32_t v;
    // Copying bytes avoids alignment and aliasing trouble, and keeps the host's byte order.
    std::memcpy(&v, p, 4);
    return v;
}
void write_u32(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The allocation-time header: its size, the stream field, zeros.
void write_allocation_header(std::uint8_t* p) {
    // Clearing first means that header words the plug-in leaves untouched read as zero flags,
    // payload and extra in convert_header.
    std::memset(p, 0, header_size);
    write_u32(p, header_size);
    write_u32(p + 4, VYNlib_fourcc_H264);
}

// The plug-in's header words (flags, payload, extra at 24/28/32) become the
// packet header (sequence at 24, flags at 32, payload at 36, extra at 40);
// false when payload and extra do not fit the buffer.
bool convert_header(std::uint8_t* p, std::uint64_t capacity, std::uint16_t sequence) {
    // All three words are read before anything is written, because the layouts overlap: the new
    // flags land at 32, where the extra size was.
    const std::uint32_t flags = read_u32(p + 24);
    const std::uint32_t payload = read_u32(p + 28);
    const std::uint32_t extra = read_u32(p + 32);
    // Adding in 64 bits keeps two large sizes from wrapping to a small sum that would pass. On
    // false the header is left as the plug-in wrote it.
    if (std::uint64_t(header_size) + payload + extra > capacity) return false;
    // The sequence fills only bytes 24 and 25, so the old flags and payload words are cleared to
    // leave 26 to 31 zero.
    std::memset(p + 24, 0, 8);
    std::memcpy(p + 24, &sequence, 2);
    write_u32(p + 32, flags);
    write_u32(p + 36, payload);
    write_u32(p + 40, extra);
    return true;
}

char* copy_c_text(const char* text) {
    if (text == nullptr) return nullptr;
    const std::size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Sets the lower-case bit in each of the four characters. H264 becomes h264: H goes from 0x48 to
// 0x68, while digits such as 2 (0x32) already have the bit and stay as they are.
std::uint32_t lower_fourcc(std::uint32_t f) { return f | 0x20202020u; }

int public_field_format(std::int32_t layout) {
    switch (layout) {
        case 1: return 2;
        case 2: return 3;
        case 3: return 0;
        default: return 1;
    }
}

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

const char* flag(bool b) { return b ? "true" : "false"; }

// An attribute's value by exact name, or null.
const rapidxml::xml_attribute<char>* attribute(const rapidxml::xml_node<char>* node, const char* name) {
    // Comparing lengths first keeps a longer name with the same beginning from matching, and keeps
    // memcmp inside the name.
    const std::size_t n = std::strlen(name);
    for (auto* a = node->first_attribute(); a; a = a->next_attribute())
        if (a->name_size() == n && std::memcmp(a->name(), name, n) == 0) return a;
    return nullptr;
}
std::string attribute_text(const rapidxml::xml_node<char>* node, const char* name) {
    // A missing attribute and an empty one give the same empty string.
    auto* a = attribute(node, name);
    return a ? std::string(a->value(), a->value_size()) : std::string();
}
bool attribute_true(const rapidxml::xml_node<char>* node, const char* name) {
    auto* a = attribute(node, name);
    // Any letter case of true counts; 1 or yes does not.
    return a && a->value_size() == 4 && ::strncasecmp(a->value(), "true", 4) == 0;
}
// A decimal number; 0 when missing or not one.
std::int64_t attribute_int64(const rapidxml::xml_node<char>* node, const char* name) {
    const std::string t = attribute_text(node, name);
    if (t.empty()) return 0;
    char* end = nullptr;
    // strtoll reports overflow through errno but does not clear it on success, so an old error
    // would otherwise spoil a good number. The whole text must be consumed: 12 gives 12, 12x gives
    // 0.
    errno = 0;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    return errno == 0 && end && *end == 0 ? v : 0;
}
bool node_is(const rapidxml::xml_node<char>* node, const char* name) {
    const std::size_t n = std::strlen(name);
    // Element names match in any letter case, unlike attribute names.
    return node->name_size() == n && ::strncasecmp(node->name(), name, n) == 0;
}

}  // namespace

receiver_plugin::receiver_plugin(const std::string& source_name, const std::string& source_url,
                                 int output_format_code, native_receiver* parent, receiver_context& context,
                                 const std::array<std::uint8_t, 3>& wanted, bool tally_program,
                                 bool tally_preview)
    : context_(context),
      parent_(parent),
      output_format_code_(output_format_code == 8 ? 0 : output_format_code),
      version_text_("<vyn_version text=\"3\" video=\"7\" audio=\"5\"/>") {
    // Forced, so that the stream text exists even if the wanted flags equal the initial ones. It
    // is not sent, as there is no instance yet; the first connection sends it.
    set_enabled_streams(wanted.data(), false, true);
    // Inside a route the status is the root receiver's, which stays connected
    // to the sender that routed it.
    if (parent_ == nullptr && context_.monitor)
        context_.monitor->update({{"source-url", source_url}, {"connection-state", "disconnected"}});
    factory_ = handler_.get_recv_interface();
    // Passing this lets the plug-in call back at once, so whatever the callbacks use must be ready
    // before create runs.
    VYN_plugin_recv_settings settings{source_name.c_str(), source_url.c_str(), this, 1, 0, 0, 0};
    void* made = nullptr;
    factory_->create(&made, &settings);
    {
        // A plug-in that reported its connection from inside create gets the
        // connect texts now that its instance is known.
        std::lock_guard<std::mutex> hold(connect_lock_);
        // Publishing the instance under connect_lock_ settles who sends the connect texts:
        // connection_changed either sees the instance and sends them, or finds null and leaves
        // them to the next line.
        instance_ = made;
        if (made && connected_) send_connect_texts();
    }
    // Comes after the instance is known, so a connected root sends its first tally from here. The
    // connect texts above skipped it, since forward ignores the still empty tally text.
    set_tally(tally_program, tally_preview);
}

receiver_plugin::~receiver_plugin() {
    // The instance is cleared before it is destroyed, so forward finds null from then on.
    // Destroying it comes before the queues are emptied, because the plug-in is what fills them.
    if (void* made = instance_.exchange(nullptr)) factory_->destroy(made);
    std::lock_guard<std::mutex> hold(queue_lock_);
    while (!video_.empty()) free_video(video_.pop_front());
    while (!audio_.empty()) free_audio(audio_.pop_front());
    while (!metadata_.empty()) delete[] metadata_.pop_front().data;
    std::lock_guard<std::mutex> texts(texts_lock_);
    // What remains here was handed out by alloc_metadata and not committed. Free slots hold null,
    // which delete[] ignores.
    for (auto& [text, length] : texts_) delete[] text;
}

void receiver_plugin::free_video(video_record* r) {
    if (!r) return;
    // The buffer goes back to the allocator it came from, the metadata was made by copy_c_text
    // with new[], and the record must go last because it holds both pointers.
    context_.video_allocator.free(&r->frame);
    delete[] r->frame.metadata;
    delete_record(r);
}

void receiver_plugin::free_audio(audio_record* r) {
    if (!r) return;
    context_.audio_allocator.free(&r->frame);
    delete[] r->frame.metadata;
    delete_record(r);
}

void receiver_plugin::forward(const std::string& text) {
    void* made = instance_.load();
    // Dropping the text silently is fine for stored state, because send_connect_texts sends it
    // again on the next connection.
    if (text.empty() || !made || !connected_) return;
    static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(made)->send_metadata(text.c_str(), 0);
}

// ---- The plug-in's side ------------------------------------------------------

void* receiver_plugin::alloc_video(const VYN_plugin_video_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                                   void** data) {
    // The outputs are cleared first, so each early or failed return leaves the plug-in with a null
    // buffer and zero values rather than old ones.
    if (data) *data = nullptr;
    if (fourcc) *fourcc = 0;
    if (stride) *stride = 0;
    if (desc == nullptr) return nullptr;
    video_record* r = new_record<video_record>();
    VYNlib_video_frame_v2_t& f = r->frame;
    f.width = desc->width;
    f.height = desc->height;
    f.fourcc = desc->fourcc;
    f.rate_numerator = desc->frame_rate_n;
    f.rate_denominator = desc->frame_rate_d;
    f.aspect_ratio = desc->aspect_ratio;
    f.field_format = static_cast<VYNlib_field_format_t>(public_field_format(desc->frame_format));
    f.timecode = desc->timecode;
    f.timestamp = desc->timestamp;
    f.data = nullptr;
    f.stride = 0;
    f.metadata = copy_c_text(desc->metadata);

    // A frame stays compressed only if its format is one of these four and its family's mask bit
    // is set. H264 with mask 0x01 is therefore given a picture buffer for decoded output.
    const std::uint64_t mask = context_.passthrough_mask;
    const std::uint32_t in = desc->fourcc;
    r->compressed = (in == VYNlib_fourcc_H264 && (mask & mask_h264)) || (in == VYNlib_fourcc_A264 && (mask & mask_a264)) ||
                    (in == VYNlib_fourcc_HEVC && (mask & mask_hevc)) || (in == VYNlib_fourcc_AEVC && (mask & mask_aevc));
    if (!r->compressed) {
        // Output code 8 was already turned into 0 by the constructor, so it also gives UYVY here.
        const std::uint32_t layout = output_format_code_ == 0 ? VYNlib_fourcc_UYVY
                                     : (output_format_code_ == 1 || output_format_code_ == 2) ? VYNlib_fourcc_BGRX
                                                                                               : VYNlib_fourcc_RGBX;
        f.fourcc = layout;
        context_.video_allocator.allocate(&f);
        // The allocator fills in data and stride, so capacity is known only afterwards. It stays 0
        // when allocation failed.
        if (f.data && f.stride > 0 && f.height > 0)
            r->capacity = std::uint64_t(f.stride) * std::uint64_t(f.height);
        if (fourcc) *fourcc = layout;
        if (stride) *stride = f.data ? static_cast<std::uint32_t>(f.stride) : 0;
        if (data) *data = f.data;
        // The record is returned even without a buffer. The plug-in still has to commit it, and
        // commit_video then counts the drop and frees it.
        return r;
    }
    // One buffer for the header, the payload and the extra data.
    if (std::uint64_t(desc->data_size) + header_size <= 0x7FFFFFFFu) {
        // For compressed frames the stride field carries the size in bytes, header included. It is
        // an int, hence the 0x7FFFFFFF limit above; a larger frame gets no buffer and is dropped
        // at commit.
        f.stride = static_cast<int>(desc->data_size + header_size);
        context_.video_allocator.allocate(&f);
    }
    if (f.data) {
        r->capacity = std::uint64_t(desc->data_size) + header_size;
        write_allocation_header(f.data);
    }
    // Set after the allocation, which saw the original code. Stream kind 1 keeps the code, other
    // kinds are told apart for the application by lower-case letters. The plug-in itself is given
    // the unchanged code below.
    f.fourcc = desc->stream_kind == 1 ? in : lower_fourcc(in);
    if (fourcc) *fourcc = in;
    if (data) *data = f.data;
    return r;
}

void* receiver_plugin::alloc_audio(const VYN_plugin_audio_desc* desc, std::uint32_t* fourcc, std::uint32_t* stride,
                                   void** data) {
    if (data) *data = nullptr;
    if (fourcc) *fourcc = 0;
    if (stride) *stride = 0;
    if (desc == nullptr) return nullptr;
    audio_record* r = new_record<audio_record>();
    VYNlib_audio_frame_v3_t& f = r->frame;
    f.sample_rate = desc->sample_rate;
    f.channel_count = desc->channels;
    f.sample_count = desc->samples;
    f.timecode = desc->timecode;
    f.fourcc = desc->fourcc;
    f.metadata = copy_c_text(desc->metadata);
    f.timestamp = desc->timestamp;
    f.data = nullptr;
    f.channel_stride = 0;

    const std::uint64_t mask = context_.passthrough_mask;
    // Opus and AAC pass undecoded only when their mask bit is set; all other audio is given a
    // planar float buffer further down.
    const bool opus = desc->fourcc == VYNlib_fourcc_Opus && (mask & mask_opus);
    const bool aac = desc->fourcc == VYNlib_fourcc_AAC && (mask & mask_aac);
    if (opus || aac) {
        r->compressed = true;
        r->has_header = aac;
        // Only AAC gets room for the packet header. An AAC frame of 1000 bytes needs 1000 plus
        // header_size, an Opus frame of 1000 bytes exactly 1000.
        const std::uint64_t bytes = std::uint64_t(desc->data_size) + (aac ? header_size : 0);
        if (bytes <= 0x7FFFFFFFu) {
            f.channel_stride = static_cast<int>(bytes);
            context_.audio_allocator.allocate(&f);
        }
        if (f.data) {
            r->capacity = bytes;
            if (aac) write_allocation_header(f.data);
        }
        if (fourcc) *fourcc = desc->fourcc;
        if (data) *data = f.data;
        return r;
    }
    // The format must be set before the call, since the allocator is given the frame to size its
    // buffer from.
    f.fourcc = VYNlib_fourcc_FLTp;
    context_.audio_allocator.allocate(&f);
    if (fourcc) *fourcc = VYNlib_fourcc_FLTp;
    if (stride) *stride = f.data ? static_cast<std::uint32_t>(f.channel_stride) : 0;
    if (data) *data = f.data;
    return r;
}

void* receiver_plugin::alloc_metadata(const VYN_plugin_metadata_desc* desc, char** text) {
    if (text) *text = nullptr;
    if (desc == nullptr || text == nullptr || desc->length < 0) return nullptr;
    // A slot with a null pointer is free. The fixed number of slots bounds how many uncommitted
    // texts the plug-in can hold, and lets take_text recognise the pointers that were handed out.
    std::lock_guard<std::mutex> hold(texts_lock_);
    for (auto& entry : texts_) {
        if (entry.first != nullptr) continue;
        // One byte more than asked for holds the NUL, so writing at index length is within the
        // buffer here and in commit_metadata.
        char* room = new char[std::size_t(desc->length) + 1];
        room[desc->length] = 0;
        entry = {room, desc->length};
        *text = room;
        return room;
    }
    // Too many texts handed out and not committed: no more until some come back.
    return nullptr;
}

// Moves ownership of a text from the slot table to the caller, who must then delete or queue it.
// Clearing the slot makes a second commit of the same pointer fail. Null must be refused
// beforehand, as it would match a free slot.
bool receiver_plugin::take_text(char* text, std::int32_t& allocated) {
    std::lock_guard<std::mutex> hold(texts_lock_);
    for (auto& entry : texts_) {
        if (entry.first != text) continue;
        allocated = entry.second;
        entry = {nullptr, 0};
        return true;
    }
    return false;
}

// Takes back a handle from alloc_video; after the call the record is either in the queue or freed,
// so the plug-in must not touch it again.
void receiver_plugin::commit_video(void* handle, bool discard, const VYN_plugin_video_desc* desc) {
    auto* r = static_cast<video_record*>(handle);
    if (r == nullptr) return;
    // A frame without a buffer, or whose header claims more than it holds, is dropped.
    bool drop = r->frame.data == nullptr;
    bool keyframe = false;
    if (!discard && !drop && r->compressed) {
        // Only compressed frames that are not discarded take a number. One dropped later has used
        // its number too, so the application can see a gap.
        const std::uint16_t sequence = video_sequence_.fetch_add(1);
        drop = !convert_header(r->frame.data, r->capacity, sequence);
        // Offset 32 holds the flags only after convert_header succeeded. After a failure the value
        // read here is not used, because drop is already set.
        keyframe = (read_u32(r->frame.data + 32) & 1u) != 0;
    }
    // A discarded frame was never meant for delivery, so it is freed before the counters and
    // appears in neither total nor dropped.
    if (discard) {
        free_video(r);
        return;
    }
    std::unique_lock<std::mutex> hold(queue_lock_);
    video_counts_.total.fetch_add(1);
    if (!drop) {
        if (!r->compressed) {
            // With uncompressed_queue frames waiting, the new one is dropped and the older ones
            // stay, as decoded frames do not depend on each other.
            drop = video_.size() > uncompressed_queue - 1;
        } else {
            if (keyframe) video_waits_for_key_ = false;
            // A keyframe can be decoded without what came before it, so when the queue has grown
            // long the backlog is thrown away and playback resumes from this frame.
            if (keyframe && video_.size() >= compressed_flush) {
                while (!video_.empty()) {
                    free_video(video_.pop_front());
                    video_counts_.dropped.fetch_add(1);
                }
            }
            // Later frames build on earlier ones, so after one is lost the following ones are
            // dropped too until a keyframe clears the wait. Queueing them would give the decoder
            // frames with missing references.
            if (!keyframe && (video_waits_for_key_ || video_.full())) {
                video_waits_for_key_ = true;
                drop = true;
            }
        }
    }
    // A successful push gives the record to the queue. The push is not tried when drop is set, so
    // one path covers both refusals.
    if (drop || !video_.push_back(r)) {
        video_counts_.dropped.fetch_add(1);
        // Freeing happens outside the lock to keep captures and other commits from waiting on the
        // allocator.
        hold.unlock();
        free_video(r);
        return;
    }
    hold.unlock();
    queue_signal_.notify_all();
}

void receiver_plugin::commit_audio(void* handle, bool discard, const VYN_plugin_audio_desc* desc) {
    auto* r = static_cast<audio_record*>(handle);
    if (r == nullptr) return;
    if (discard) {
        free_audio(r);
        return;
    }
    bool drop = r->frame.data == nullptr;
    // AAC sizes are checked through the header, as for video, and a number is used up even if the
    // check fails.
    if (!drop && r->has_header) drop = !convert_header(r->frame.data, r->capacity, audio_sequence_.fetch_add(1));
    // Opus has no header to check, so the size stated at commit is compared with the size
    // allocated.
    if (!drop && r->compressed && !r->has_header && desc && desc->data_size > r->capacity) drop = true;
    std::unique_lock<std::mutex> hold(queue_lock_);
    audio_counts_.total.fetch_add(1);
    if (!drop) {
        if (r->compressed) {
            // Compressed audio has no keyframe to wait for: once the backlog reaches the limit all
            // of it is dropped and the new frame starts a fresh queue.
            if (audio_.size() >= compressed_flush) {
                while (!audio_.empty()) {
                    free_audio(audio_.pop_front());
                    audio_counts_.dropped.fetch_add(1);
                }
            }
        } else {
            drop = audio_.size() > uncompressed_queue - 1;
        }
    }
    if (drop || !audio_.push_back(r)) {
        audio_counts_.dropped.fetch_add(1);
        hold.unlock();
        free_audio(r);
        return;
    }
    hold.unlock();
    queue_signal_.notify_all();
}

void receiver_plugin::read_status_text(const char* text) {
    // A cheap look at the beginning spares ordinary metadata the XML parse. This one prefix covers
    // started, stopped, error and also qor_recording; the exact element name is checked after
    // parsing.
    const bool recording = starts_with(text, "<qor_record");
    const bool capabilities = starts_with(text, "<vyn_capabilities");
    if (!recording && !capabilities) return;
    rapidxml::xml_document<char> doc;
    if (!xml_parse_text(text, doc)) return;
    const rapidxml::xml_node<char>* node = doc.first_node();
    if (node == nullptr) return;
    bool signal = false;
    {
        // The same lock covers the strings read by the getters and the flag that capture waits on.
        std::lock_guard<std::mutex> hold(queue_lock_);
        if (capabilities) {
            if (!node_is(node, "vyn_capabilities")) return;
            recording_supported_ = attribute_true(node, "qor_record");
            web_control_ = attribute_text(node, "web_control");
            ptz_ = attribute_true(node, "qor_ptz");
            kvm_ = attribute_true(node, "qor_kvm");
            signal = true;
        } else if (node_is(node, "qor_record_started")) {
            recording_ = true;
            recording_filename_ = attribute_text(node, "filename");
            // A new recording clears the error of the previous one.
            recording_error_.clear();
            signal = true;
        } else if (node_is(node, "qor_record_stopped")) {
            recording_ = false;
            signal = true;
        } else if (node_is(node, "qor_recording")) {
            // Progress reports update the numbers without a signal, so they do not make capture
            // return a status change each time.
            record_start_ = attribute_int64(node, "start_timecode");
            record_last_ = attribute_int64(node, "last_timecode");
            record_frames_ = attribute_int64(node, "num_frames");
        } else if (node_is(node, "qor_record_error")) {
            recording_error_ = attribute_text(node, "error");
            signal = true;
        }
        // Set while holding the queue lock, so a capture cannot check the flag, miss the change
        // and then go to sleep.
        if (signal) status_changed_ = true;
    }
    if (signal) queue_signal_.notify_all();
}

void receiver_plugin::commit_metadata(char* text, bool discard, const VYN_plugin_metadata_desc* desc) {
    if (text == nullptr) return;
    std::int32_t allocated = 0;
    // A text this receiver did not hand out is left alone.
    if (!take_text(text, allocated)) return;
    if (discard) {
        delete[] text;
        return;
    }
    // The stated length can only shorten the text. With 100 allocated, 40 gives 40, while 500, a
    // negative value or no description gives 100.
    std::int32_t length = desc && desc->length >= 0 && desc->length < allocated ? desc->length : allocated;
    text[length] = 0;
    try {
        // Parsing comes before queueing, because once the text is queued a capture may hand it to
        // the application, which may free it.
        read_status_text(text);
    } catch (...) {
        // A status text that cannot be read still reaches the application.
    }
    std::unique_lock<std::mutex> hold(queue_lock_);
    metadata_counts_.total.fetch_add(1);
    VYNlib_metadata_frame_t frame;
    // Handed out, a text's length counts its NUL, as for every metadata frame.
    frame.length = length + 1;
    frame.timecode = desc ? desc->timecode : 0;
    frame.data = text;
    // The newest text is refused when the queue is full, and the waiting ones are kept.
    if (metadata_.size() >= metadata_queue || !metadata_.push_back(frame)) {
        metadata_counts_.dropped.fetch_add(1);
        hold.unlock();
        delete[] text;
        return;
    }
    hold.unlock();
    queue_signal_.notify_all();
}

void receiver_plugin::connection_changed(bool connected) {
    // Held across the whole change, so the connected flag, the sequence reset and the connect
    // texts of one connection do not mix with the constructor's publishing of the instance.
    std::lock_guard<std::mutex> hold(connect_lock_);
    connected_ = connected;
    if (parent_ == nullptr && context_.monitor)
        context_.monitor->set_property("connection-state", connected ? "connected" : "disconnected");
    if (!connected) return;
    // Both packet sequences start again at 0 for each connection.
    video_sequence_ = 0;
    audio_sequence_ = 0;
    // Inside create the instance is not known yet: the constructor sends the
    // texts once create returns.
    if (instance_.load() == nullptr) return;
    send_connect_texts();
}

void receiver_plugin::send_connect_texts() {
    // The caller holds connect_lock_.
    forward(version_text_);
    if (parent_ != nullptr) forward(parent_->identify_text());
    {
        // Reading and sending under the shared lock keeps set_low_quality from replacing the text
        // in between, so an old quality cannot be sent after a newer one from here.
        std::shared_lock<std::shared_mutex> quality(context_.quality_lock());
        forward(context_.quality_message_locked());
    }
    {
        // set_enabled_streams stores and sends under this same lock, so the last stream text sent
        // is the current one. The tally below works the same way.
        std::lock_guard<std::mutex> hold(streams_lock_);
        forward(streams_text_);
    }
    if (parent_ != nullptr) {
        // The application's tally and connection metadata live at the root.
        // They are sent from here rather than through the root, whose route
        // lock the thread that builds this route may hold.
        for (const auto& text : parent_->root_connection_texts()) forward(text);
        return;
    }
    {
        std::lock_guard<std::mutex> hold(tally_lock_);
        forward(tally_text_);
    }
    std::lock_guard<std::mutex> hold(connection_texts_lock_);
    for (const auto& text : connection_texts_) forward(text);
}

// ---- The wrapper's side --------------------------------------------------------

bool receiver_plugin::send_metadata(const char* text, std::int64_t timecode, bool from_application) {
    if (text == nullptr || text[0] == 0) return false;
    // The receiver announces its own stream choice, so the application may not send texts that
    // contradict it. The trailing space in the prefix keeps longer element names from being
    // caught.
    if (from_application && (starts_with(text, "<vyn_video ") || starts_with(text, "<vyn_enabled_streams ")))
        return false;
    void* made = instance_.load();
    // Unlike forward, this tells the caller that nothing was sent, because the text is not stored
    // for a later connection.
    if (!made || !connected_) return false;
    static_cast<VYN_plugin_interface_v2::recv_interface::recv_inst_interface*>(made)->send_metadata(text, timecode);
    return true;
}

void receiver_plugin::add_connection_metadata(const char* text) {
    if (text == nullptr) return;
    if (starts_with(text, "<vyn_video ") || starts_with(text, "<vyn_enabled_streams ")) return;
    std::lock_guard<std::mutex> hold(connection_texts_lock_);
    // Sent now if connected, and kept for later connections in either case. Order is preserved,
    // and a text added twice is sent twice.
    forward(text);
    connection_texts_.emplace_back(text);
}

void receiver_plugin::clear_connection_metadata() {
    std::lock_guard<std::mutex> hold(connection_texts_lock_);
    // Affects later connections only; nothing is sent to withdraw texts already delivered.
    connection_texts_.clear();
}

bool receiver_plugin::set_tally(bool program, bool preview) {
    std::lock_guard<std::mutex> hold(tally_lock_);
    // The empty check lets the first call through even when both flags are false and match the
    // stored values. An unchanged tally still counts as success.
    if (program == tally_program_ && preview == tally_preview_ && !tally_text_.empty()) return true;
    tally_text_ = protocol::make_tally_text(program, preview);
    // A route's tally is the root's, sent on each connection.
    if (parent_ == nullptr) forward(tally_text_);
    tally_program_ = program;
    tally_preview_ = preview;
    return true;
}

bool receiver_plugin::set_enabled_streams(const std::uint8_t flags[3], bool send, bool force) {
    // The context's mode outranks the request: in an audio-only receiver a wanted video flag of 1
    // still ends up false.
    const bool video = !context_.metadata_only && !context_.audio_only && flags[0] != 0;
    const bool audio = !context_.metadata_only && flags[1] != 0;
    const bool text = flags[2] != 0;
    std::lock_guard<std::mutex> hold(streams_lock_);
    const bool changed = video != streams_[0] || audio != streams_[1] || text != streams_[2];
    // Force rebuilds the text, and sends it if asked, without a change. The return value still
    // reports only whether the flags changed.
    if (!changed && !force) return false;
    streams_ = {video, audio, text};
    char message[128];
    std::snprintf(message, sizeof message, "<vyn_enabled_streams video=\"%s\" audio=\"%s\" text=\"%s\"/>", flag(video),
                  flag(audio), flag(text));
    streams_text_ = message;
    if (send) forward(streams_text_);
    return changed;
}

int receiver_plugin::capture(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v3_t* audio,
                             VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms, bool float_only) {
    using clock = std::chrono::steady_clock;
    const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock<std::mutex> hold(queue_lock_);
    // A status change is reported before any waiting frame. The exchange clears the flag, so
    // several changes between two captures are reported once and to one caller.
    if (status_changed_.exchange(false)) return VYNlib_frame_kind_status_change;
    for (;;) {
        // The longest requested queue is served first. With 2 video and 5 audio frames the
        // threshold is 5 and audio is returned; on a tie video comes before audio and audio before
        // metadata. Starting at 1 keeps empty queues from being chosen.
        std::size_t threshold = 1;
        if (video) threshold = std::max(threshold, video_.size());
        if (audio) threshold = std::max(threshold, audio_.size());
        if (metadata) threshold = std::max(threshold, metadata_.size());
        if (video && video_.size() >= threshold) {
            video_record* r = video_.pop_front();
            *video = r->frame;
            // Only the record is deleted: the buffer and metadata pointers now belong to the frame
            // copied to the caller, who must free them.
            delete_record(r);
            return VYNlib_frame_kind_video;
        }
        if (audio && audio_.size() >= threshold) {
            audio_record* r = audio_.pop_front();
            // Compressed audio cannot be returned to a caller that takes only float. It is freed,
            // and the queues are compared again since their lengths have changed.
            if (float_only && r->frame.fourcc != VYNlib_fourcc_FLTp) {
                free_audio(r);
                continue;
            }
            *audio = r->frame;
            delete_record(r);
            return VYNlib_frame_kind_audio;
        }
        if (metadata && metadata_.size() >= threshold) {
            *metadata = metadata_.pop_front();
            return VYNlib_frame_kind_metadata;
        }
        if (timeout_ms == 0) return VYNlib_frame_kind_none;
        // The largest value means wait without limit, so the deadline computed from it is not
        // used.
        if (timeout_ms == 0xFFFFFFFFu) {
            queue_signal_.wait(hold);
        } else {
            if (clock::now() >= deadline) return VYNlib_frame_kind_none;
            // A wake-up promises nothing, as another capture may have taken the frame. The loop
            // looks again and waits only for what is left until the same deadline.
            queue_signal_.wait_until(hold, deadline);
        }
        if (status_changed_.exchange(false)) return VYNlib_frame_kind_status_change;
    }
}

int receiver_plugin::capture_v2(VYNlib_video_frame_v2_t* video, VYNlib_audio_frame_v2_t* audio,
                                VYNlib_metadata_frame_t* metadata, std::uint32_t timeout_ms) {
    VYNlib_audio_frame_v3_t a;
    a.sample_rate = 48000;
    a.channel_count = 2;
    a.sample_count = 0;
    a.timecode = INT64_MAX;
    a.fourcc = VYNlib_fourcc_FLTp;
    // Passing null when no audio is wanted keeps capture from touching the audio queue. The
    // float-only flag ensures that a frame to be converted below is planar float.
    const int kind = capture(video, audio ? &a : nullptr, metadata, timeout_ms, true);
    if (kind != VYNlib_frame_kind_audio) return kind;
    copy_audio_v3_to_v2(a, audio);
    return kind;
}

void receiver_plugin::get_performance(VYNlib_recv_performance_t* total, VYNlib_recv_performance_t* dropped) const {
    if (total) {
        // Totals count what was offered, dropped frames included, so delivered or still queued
        // frames are total minus dropped. Discarded commits are in neither number.
        total->video_frames = video_counts_.total;
        total->audio_frames = audio_counts_.total;
        total->metadata_frames = metadata_counts_.total;
    }
    if (dropped) {
        dropped->video_frames = video_counts_.dropped;
        dropped->audio_frames = audio_counts_.dropped;
        dropped->metadata_frames = metadata_counts_.dropped;
    }
}

void receiver_plugin::get_queue(VYNlib_recv_queue_t* queue) {
    if (!queue) return;
    // One lock for all three sizes gives numbers that belong to the same moment.
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue->video_frames = static_cast<int>(video_.size());
    queue->audio_frames = static_cast<int>(audio_.size());
    queue->metadata_frames = static_cast<int>(metadata_.size());
}

char* receiver_plugin::copy_text(const std::string& text) {
    // An empty text becomes null, so callers can tell that there is nothing to show. Otherwise the
    // caller owns the copy.
    if (text.empty()) return nullptr;
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char* receiver_plugin::get_web_control() {
    // The copy is made under the lock because read_status_text may replace the string at any time.
    // The two getters below do the same.
    std::lock_guard<std::mutex> hold(queue_lock_);
    return copy_text(web_control_);
}
char* receiver_plugin::get_recording_filename() {
    std::lock_guard<std::mutex> hold(queue_lock_);
    return copy_text(recording_filename_);
}
char* receiver_plugin::get_recording_error() {
    std::lock_guard<std::mutex> hold(queue_lock_);
    return copy_text(recording_error_);
}

bool receiver_plugin::get_recording_times(plugin_recording_times* times) const {
    if (!times) return false;
    times->frame_count = record_frames_;
    times->start_timecode = record_start_;
    times->last_timecode = record_last_;
    return true;
}

source_status receiver_plugin::status() {
    // Turns an owned C string into a std::string and frees it at once, with null becoming empty.
    // The text getters take the queue lock themselves, so status must not be called while holding
    // it.
    auto take = [](char* text) {
        std::string out = text != nullptr ? text : "";
        free_string(text);
        return out;
    };
    source_status s;
    s.ptz = ptz_is_supported();
    s.recording_supported = recording_is_supported();
    s.kvm = kvm_is_supported();
    s.recording = is_recording();
    s.web_control = take(get_web_control());
    s.recording_filename = take(get_recording_filename());
    s.recording_error = take(get_recording_error());
    plugin_recording_times times;
    get_recording_times(&times);
    s.frame_count = times.frame_count;
    s.start_timecode = times.start_timecode;
    s.last_timecode = times.last_timecode;
    return s;
}

bool receiver_plugin::push_frame(const VYNlib_metadata_frame_t* frame) {
    if (!frame) return false;
    std::unique_lock<std::mutex> hold(queue_lock_);
    metadata_counts_.total.fetch_add(1);
    // The struct is copied but its text is not: once queued, the pointer belongs to the queue and
    // is released with delete[] if no capture takes it. On false the text stays with the caller.
    if (metadata_.size() >= metadata_queue || !metadata_.push_back(*frame)) {
        metadata_counts_.dropped.fetch_add(1);
        return false;
    }
    hold.unlock();
    queue_signal_.notify_all();
    return true;
}

}  // namespace vyn::reference::recv
