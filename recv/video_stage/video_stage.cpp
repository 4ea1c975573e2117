/*
 * Takes one video message at a time from typed header to finished frame. decode_packet parses the
 * header, runs the gate and picks a route: copy an uncompressed picture, copy the compressed
 * payload, or prepare the decoder and call deliver. On the decoding route prepared_ describes the
 * picture the decoder hands out next; decode_into consumes it and stores the following one, which
 * decode_pending can deliver. pending_ holds an interleaved frame between its two fields. Only the
 * options are guarded by a lock, so decoding calls must not overlap.
 */
#include "recv/video_stage/video_stage.h"

#include "codecs/framework/fourcc.h"
#include "core/messages/stream_buffer.h"
#include "core/settings/settings.h"
#include "core/time/clocks.h"
#include "recv/video_stage/uncompressed_picture.h"
#include "recv/video_stage/video_typed_header.h"

#include <cstring>
#include <mutex>

namespace vyn::reference::recv {
namespace C = Processing::VYN::Codecs;
using namespace C::fourcc;

namespace {

// bytes_per_pixel covers the first plane only; deliver adds the further planes by FourCC.
struct output_layout {
    uint32_t fourcc;
    int32_t bytes_per_pixel;
};

bool output_for(uint32_t code, bool alpha, output_layout& out) {
    switch (code) {
    case 0: out = {alpha ? UYVA : UYVY, 2}; return true;
    case 1: case 2: out = {alpha ? BGRA : BGRX, 4}; return true;
    case 3: case 4: out = {alpha ? RGBA : RGBX, 4}; return true;
    case 8: out = {alpha ? PA16 : P216, 2}; return true;
    default: return false;
    }
}

bool is_h26x_family(uint32_t code) {
    const uint32_t c = C::is_marked_fourcc(code) ? C::unmarked_fourcc(code) : code;
    return c == H264 || c == HEVC || c == A264 || c == AEVC;
}

// The policy bits a FourCC needs to be passed through; 0 when it cannot be.
uint32_t passthrough_bits(uint32_t code) {
    uint32_t extra = 0;
    if (C::is_marked_fourcc(code)) {
        code = C::unmarked_fourcc(code);
        extra = passthrough_marked;
    }
    // The top byte is masked off, so the fourth character does not matter here.
    const uint32_t first3 = code & 0x00ffffffu;
    if (first3 == (TQC0 & 0x00ffffffu) || first3 == (C::make_fourcc('t', 'q', 'c', 0) & 0x00ffffffu))
        return passthrough_tavicor | extra;
    // Letters to lower case; the digits already have bit 5 set.
    auto is = [&](uint32_t upper) { return code == upper || code == (upper | 0x20202020u); };
    if (is(H264)) return passthrough_h264 | extra;
    if (is(A264)) return passthrough_a264 | extra;
    if (is(HEVC)) return passthrough_hevc | extra;
    if (is(AEVC)) return passthrough_aevc | extra;
    return 0;
}

// The proxy stream's FourCC: lower-case forms of the listed codes.
uint32_t proxy_fourcc(uint32_t code) {
    const bool marked = C::is_marked_fourcc(code);
    const uint32_t plain = marked ? C::unmarked_fourcc(code) : code;
    switch (plain) {
    case TQC0: case TQC2: case TQC7: case H264: case A264: case HEVC: case AEVC: {
        uint32_t r = 0;
        for (int s = 0; s < 32; s += 8) {
            uint32_t b = (plain >> s) & 0xff;
            // Only the letters A to Z change: 'T' (0x54) becomes 't' (0x74), while digits stay as
            // they are.
            if (b >= 'A' && b <= 'Z') b |= 0x20;
            r |= b << s;
        }
        return marked ? C::marked_fourcc(r) : r;
    }
    default:
        return code;
    }
}

// Wire values outside 1 to 3 become 1. deliver also writes 0 itself, for a frame it weaves from
// two fields.
int32_t public_field_format(int32_t wire) {
    switch (wire) {
    case 1: return 2;
    case 2: return 3;
    case 3: return 0;
    default: return 1;
    }
}

// The copy lets a frame outlive the message its text came from. It is made with new[], so the
// paths here that end without picture data release it with delete[].
const char* copy_text(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t n = std::strlen(text);
    char* c = new char[n + 1];
    std::memcpy(c, text, n + 1);
    return c;
}

// Compares the terms and not the quotient, so 30/1 and 60/2 count as different rates.
bool same_rate(const video_frame& f, const C::video_format& p) {
    return f.rate_numerator == p.frame_rate_n && f.rate_denominator == p.frame_rate_d;
}

}  // namespace

video_stage::video_stage(video_stage_receiver& receiver, uint32_t code_without_alpha,
                         uint32_t code_with_alpha, bool native_format, bool fields_allowed,
                         C::video_codec::factory_fn factory)
    : receiver_(receiver),
      code_without_alpha_(code_without_alpha),
      code_with_alpha_(code_with_alpha),
      native_format_(native_format),
      fields_allowed_(fields_allowed),
      new_format_passthrough_setting_(
          receiver.settings().get_bool_local("vyn.codec.tqc.new_format_passthrough")),
      factory_(std::move(factory)) {}

// A first field may still be waiting for its partner and is given back through the receiver, which
// must therefore outlive the stage.
video_stage::~video_stage() { free_pending(); }

// A frame with data goes back through the receiver; after a failed allocation only the metadata
// copy is left to delete. The reset keeps a second call from freeing the same memory.
void video_stage::free_pending() {
    if (pending_.data != nullptr) {
        receiver_.free_video(pending_);
    } else {
        delete[] pending_.metadata;
    }
    pending_ = video_frame{};
}

void video_stage::drop_frame(video_frame& frame) {
    receiver_.free_video(frame);
    frame = video_frame{};
}

// The buffer never shrinks, and growing it may move it, so a pointer from an earlier call must not
// be kept.
uint8_t* video_stage::scratch(size_t bytes) {
    if (scratch_.size() < bytes) scratch_.resize(bytes);
    return scratch_.data();
}

bool video_stage::decode_packet(const stream_buffer& message, video_frame& frame) {
    if (message.type() != 0) return false;
    return decode_packet(message.type_header(), message.type_header_size(), message.version(),
                         message.segment_data(0), uint32_t(message.segment_size(0)), frame);
}

bool video_stage::decode_packet(const uint8_t* type_header, uint32_t type_header_size,
                                uint16_t version, const uint8_t* payload, uint32_t payload_size,
                                video_frame& frame) {
    frame = video_frame{};
    const auto header = read_video_typed_header(type_header, type_header_size, version);
    if (!header) return false;
    if (payload == nullptr) payload_size = 0;
    const C::video_format in = video_format_from_header(*header, payload_size, time_now_100ns());

    // The gate carries state from message to message and runs before the size and empty-payload
    // checks, so messages dropped by those have still passed through it.
    if (!C::accept_compressed_frame(gate_, in, payload, payload_size)) {
        waiting_for_keyframe_ = true;
        return false;
    }
    waiting_for_keyframe_ = false;
    if (in.width == 0 || in.height == 0) return false;
    // Nothing to show: a decoder would deliver no picture into the frame.
    if (payload_size == 0) return false;

    // An uncompressed picture is what the application gets, as it is, when the
    // message holds its rows; one of another size shows the placeholder, since
    // no decoder takes it.
    uncompressed_layout raw;
    if (uncompressed_picture_layout(in.fourcc, in.width, in.height, raw) && raw.bytes() == payload_size) {
        // Both routes around the decoder discard it with its prepared picture. decode_pending then
        // cannot deliver leftovers of the earlier stream, and the next message to be decoded
        // builds a new decoder.
        decoder_.reset();
        prepared_ = C::video_format::empty();
        return deliver_uncompressed(in, raw, payload, frame);
    }

    if (should_pass(in.fourcc)) {
        decoder_.reset();
        prepared_ = C::video_format::empty();
        return passthrough(in, payload, payload_size, frame);
    }

    {
        // set_options may run on another thread. The lock covers just the comparison and the
        // building of the decoder, so changing options does not wait for a picture to be decoded.
        std::shared_lock hold(options_lock_);
        if (!decoder_ || built_flags_ != decoder_flags_ || built_generation_ != generation_) {
            decoder_ = std::make_unique<video_decoder>(decoder_flags_, options_list_, factory_);
            built_flags_ = decoder_flags_;
            built_generation_ = generation_;
        }
    }
    C::video_format out;
    if (!decoder_->prepare(out, in, payload, payload_size)) {
        prepared_ = C::video_format::empty();
        return false;
    }
    // The decoder's metadata is that of the picture it hands out, which a
    // decoder that reorders took from an earlier message than this one.
    prepared_ = out;
    if (prepared_.width == 0 || prepared_.height == 0) return false;
    const bool ok = deliver(in.fourcc, frame);
    // By now prepared_ may describe the next queued picture, which decode_pending can deliver
    // after the message is gone, so a pointer into the message must not stay.
    if (prepared_.metadata == in.metadata) prepared_.metadata = nullptr;  // it points into this message
    return ok;
}

// Relies on the format the last decode_into left in prepared_; a zero size there means nothing is
// queued.
bool video_stage::decode_pending(uint32_t input_fourcc, video_frame& frame) {
    frame = video_frame{};
    if (prepared_.width == 0 || prepared_.height == 0) return false;
    return deliver(input_fourcc, frame);
}

// Asks the decoder for the prepared picture in the given layout and keeps the format it reports
// for the one after. A failure empties prepared_, so the queue ends there.
bool video_stage::decode_into(uint32_t out_fourcc, uint8_t* destination, int64_t pitch) {
    if (!decoder_) {
        prepared_ = C::video_format::empty();
        return false;
    }
    C::video_format destination_format = prepared_;
    destination_format.fourcc = out_fourcc;
    C::video_format next;
    const bool ok = decoder_->process(next, destination_format, destination, pitch);
    prepared_ = ok ? next : C::video_format::empty();
    return ok;
}

// Settles the output layout, then takes one of three paths: a first field starts pending_, a
// second field completes it, and everything else gets a frame of its own. Where no frame can take
// the picture, it is decoded into scratch memory, so that the decoder still moves on to the next
// one.
bool video_stage::deliver(uint32_t input_fourcc, video_frame& frame) {
    // A copy, because decode_into replaces prepared_ while the old values are still needed.
    const C::video_format p = prepared_;
    uint32_t code = p.has_alpha ? code_with_alpha_ : code_without_alpha_;
    // For these codecs the native setting overrides the requested code, but only when the decoder
    // reports one of the listed layouts; otherwise the request stands.
    if (native_format_ && is_h26x_family(input_fourcc)) {
        if (p.fourcc == P216 || p.fourcc == PA16) code = output_p216;
        else if (p.fourcc == UYVY || p.fourcc == UYVA || p.fourcc == NV12) code = output_uyvy;
    }
    output_layout out;
    if (!output_for(code, p.has_alpha, out) || p.width <= 0 || p.height <= 0 ||
        p.width > max_video_dimension || p.height > max_video_dimension) {
        prepared_ = C::video_format::empty();
        return false;
    }
    const int32_t stride = out.bytes_per_pixel == 2 ? int32_t(C::pixel_pair_row_bytes(p.width))
                                                    : p.width * out.bytes_per_pixel;
    // Sizes for a tight pitch. At 1920 x 1080 with a stride of 3840 the plane is 4147200 bytes;
    // UYVA needs 6220800, P216 8294400 and PA16 12441600.
    const int64_t plane = int64_t(stride) * p.height;
    int64_t scratch_bytes = plane;
    if (out.fourcc == UYVA) scratch_bytes += plane / 2;
    if (out.fourcc == P216) scratch_bytes = plane * 2;
    if (out.fourcc == PA16) scratch_bytes = plane * 3;

    // Sets the fields other than data, and runs before allocate_video so that the receiver sees
    // the size and layout it has to provide.
    auto fill = [&](video_frame& f, int32_t height, int32_t field_format) {
        f.width = p.width;
        f.height = height;
        f.fourcc = out.fourcc;
        f.rate_numerator = p.frame_rate_n;
        f.rate_denominator = p.frame_rate_d;
        f.aspect_ratio = p.aspect_ratio;
        f.field_format = VYNlib_field_format_t(field_format);
        f.timecode = p.timecode;
        f.timestamp = p.timestamp;
        f.stride = stride;
        f.metadata = copy_text(p.metadata);
    };

    // The frame is allocated at twice the field's height and the doubled pitch puts the field on
    // the even lines. The result is false even on success, since the frame is complete only with
    // the second field.
    if (!fields_allowed_ && p.frame_format == C::frame_first_field) {
        free_pending();
        fill(pending_, p.height * 2, 0);
        receiver_.allocate_video(pending_);
        if (pending_.data == nullptr) {
            free_pending();
            decode_into(out.fourcc, scratch(size_t(scratch_bytes)), stride);
        } else if (!decode_into(out.fourcc, pending_.data, int64_t(stride) * 2)) {
            free_pending();
        }
        return false;
    }

    if (!fields_allowed_ && p.frame_format == C::frame_second_field) {
        // The fields pair up only if they agree in width, height, rate, aspect ratio and layout; a
        // field of 540 rows needs a pending frame of 1080.
        if (pending_.data != nullptr && pending_.width == p.width &&
            int64_t(pending_.height) == int64_t(p.height) * 2 && same_rate(pending_, p) &&
            pending_.aspect_ratio == p.aspect_ratio && pending_.fourcc == out.fourcc) {
            frame = pending_;
            // Ownership has moved to frame; without the reset a later free_pending would release
            // it a second time.
            pending_ = video_frame{};
            // The first field's text wins, and the second field's is used only when that is
            // missing or empty.
            if (frame.metadata == nullptr || frame.metadata[0] == 0) {
                delete[] frame.metadata;
                frame.metadata = copy_text(p.metadata);
            }
            // INT64_MAX counts as no timestamp here; otherwise the frame keeps the first field's
            // time.
            if (frame.timestamp == INT64_MAX) frame.timestamp = p.timestamp;
            bool ok;
            if (out.fourcc == UYVA) {
                // The alpha plane has half the stride, so its odd lines are not
                // reached by offsetting the destination: decode the field
                // apart and place both planes' lines.
                uint8_t* field = scratch(size_t(scratch_bytes));
                ok = decode_into(out.fourcc, field, stride);
                if (ok) {
                    const int32_t astride = stride / 2;
                    // Alpha starts after all the colour rows: the woven frame's full height in the
                    // destination, one field's plane in scratch.
                    uint8_t* alpha = frame.data + int64_t(frame.height) * stride;
                    const uint8_t* field_alpha = field + plane;
                    for (int32_t j = 0; j < p.height; ++j) {
                        std::memcpy(frame.data + (2 * int64_t(j) + 1) * stride,
                                    field + int64_t(j) * stride, size_t(stride));
                        std::memcpy(alpha + (2 * int64_t(j) + 1) * astride,
                                    field_alpha + int64_t(j) * astride, size_t(astride));
                    }
                }
            } else {
                // Starting one row down with a doubled pitch fills the odd lines between those of
                // the first field.
                ok = decode_into(out.fourcc, frame.data + stride, int64_t(stride) * 2);
            }
            if (!ok) {
                drop_frame(frame);
                return false;
            }
            return true;
        }
        // Without a matching first field there is nothing to complete, so the waiting frame is
        // dropped and this field is not shown.
        free_pending();
        decode_into(out.fourcc, scratch(size_t(scratch_bytes)), stride);
        return false;
    }

    // A first field still waiting here has been overtaken by a newer picture and can no longer be
    // completed.
    free_pending();
    fill(frame, p.height, public_field_format(p.frame_format));
    receiver_.allocate_video(frame);
    if (frame.data == nullptr) {
        delete[] frame.metadata;
        frame = video_frame{};
        decode_into(out.fourcc, scratch(size_t(scratch_bytes)), stride);
        return false;
    }
    if (!decode_into(out.fourcc, frame.data, stride)) {
        drop_frame(frame);
        return false;
    }
    return true;
}

bool video_stage::allocate_as_sent(const C::video_format& in, uint32_t fourcc, int32_t stride, video_frame& frame) {
    frame = video_frame{};
    frame.fourcc = fourcc;
    frame.width = in.width;
    frame.height = in.height;
    frame.rate_numerator = in.frame_rate_n;
    frame.rate_denominator = in.frame_rate_d;
    frame.aspect_ratio = in.aspect_ratio;
    frame.timecode = in.timecode;
    frame.field_format = VYNlib_field_format_t(public_field_format(in.frame_format));
    frame.stride = stride;
    frame.metadata = copy_text(in.metadata);
    frame.timestamp = in.timestamp;
    receiver_.allocate_video(frame);
    if (frame.data == nullptr) {
        delete[] frame.metadata;
        frame = video_frame{};
        return false;
    }
    return true;
}

bool video_stage::passthrough(const C::video_format& in, const uint8_t* payload, uint32_t size,
                              video_frame& frame) {
    const uint32_t need = passthrough_bits(in.fourcc);
    // The policy is fetched anew, so a change since should_pass can still end here without a
    // frame.
    if (need == 0 || (receiver_.passthrough().flags & need) != need) return false;
    // A compressed frame has no rows; its stride field carries the payload's byte count instead.
    if (!allocate_as_sent(in, in.stream_kind == 0 ? proxy_fourcc(in.fourcc) : in.fourcc, int32_t(size), frame))
        return false;
    if (size != 0) std::memcpy(frame.data, payload, size);
    return true;
}

bool video_stage::deliver_uncompressed(const C::video_format& in, const uncompressed_layout& layout,
                                       const uint8_t* payload, video_frame& frame) {
    if (!allocate_as_sent(in, in.fourcc, int32_t(layout.row_bytes[0]), frame)) return false;
    if (frame.stride < layout.row_bytes[0]) {  // an allocator that gave shorter rows
        drop_frame(frame);
        return false;
    }
    // Uses the stride as the allocator left it, which may be wider than the tight row.
    copy_uncompressed_picture(layout, payload, frame.data, frame.stride);
    return true;
}

bool video_stage::should_pass(uint32_t code) const {
    const passthrough_policy policy = receiver_.passthrough();
    if (policy.mode == 0) return false;
    // Mode 1 differs from the others only in its flags: what they hold back
    // (a codec's passthrough key set to false) is decoded, never dropped.
    const uint32_t need = passthrough_bits(code);
    // Every needed bit must be set: a marked FourCC requires passthrough_marked as well as its
    // codec's bit.
    return need != 0 && (policy.flags & need) == need;
}

// The generation grows only when the list really differs, so setting equal options again keeps the
// running decoder. A change takes effect at the next message that is decoded.
void video_stage::set_options(uint64_t decoder_flags, const C::name_value_list& list) {
    std::unique_lock hold(options_lock_);
    decoder_flags_ = decoder_flags;
    if (list != options_list_) {
        options_list_ = list;
        ++generation_;
    }
}

bool video_stage::passthrough_allowed() const { return receiver_.passthrough().mode > 0; }

bool video_stage::new_format_passthrough() const {
    return receiver_.passthrough().mode >= 1 && new_format_passthrough_setting_;
}

void video_stage::fix_timestamp(video_frame& frame) {
    // Compared with the last incoming time, not the one handed out, so a run of repeats keeps
    // counting from its first frame.
    if (frame.timestamp != last_input_timestamp_) {
        last_input_timestamp_ = frame.timestamp;
        last_output_timestamp_ = frame.timestamp;
        return;
    }
    const int64_t n = frame.rate_numerator;
    const int64_t d = frame.rate_denominator;
    // One frame's duration in 100 ns units, rounded to nearest: 30000/1001 gives 333667, so three
    // frames stamped T leave as T, T + 333667 and T + 667334. A rate that is not positive gives a
    // step of 0.
    const int64_t step = n > 0 ? (10000000 * d + n / 2) / n : 0;
    last_output_timestamp_ += step;
    frame.timestamp = last_output_timestamp_;
}

}  // namespace vyn::reference::recv
