/*
 * Tests script the platform by filling one state, which the platform and its sessions share by
 * reference and which must outlive them and their pictures. Creating a session uses up the next
 * queued status, and each decode that gets through uses up the next queued output. The session
 * then calls back from inside decode, either for the sample just given or for earlier ones whose
 * delay has run out. Pictures count themselves in the state from construction to recycling, so a
 * test can tell whether all were given back.
 */
#pragma once
// A platform double for the H.264/HEVC decoder: gives what libavcodec will
// not (error statuses, dropped frames, two-plane pictures) and records the
// samples it was handed.
#include "platform/video_decode/video_decode_platform.h"

#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace fake_platform {

namespace pvd = vyn::platform::video_decode;

class image final : public pvd::picture {
public:
    // Chroma rows are as long as luma rows and half as many, rounded up. A 4x3 picture has 12 luma
    // and 4 * 2 = 8 chroma bytes, and twice that for the two pixel types with two-byte samples.
    image(uint32_t type, int w, int h, int* live) : live_(live) {
        pixel_type = type;
        width = w;
        height = h;
        const int bytes = type == pvd::pixel_x420 || type == pvd::pixel_xf20 ? 2 : 1;
        luma.assign(size_t(w) * h * bytes, 0x51);
        chroma.assign(size_t(w) * ((h + 1) / 2) * bytes, 0x80);
        plane[0] = luma.data();
        plane[1] = chroma.data();
        stride[0] = stride[1] = w * bytes;
        ++*live_;
    }

private:
    // Deletes itself, so an image must come from new; the count goes down first, while live_ can
    // still be read.
    void recycle() override {
        --*live_;
        delete this;
    }
    int* live_;
    std::vector<uint8_t> luma, chroma;
};

// One callback the session makes for a decoded sample.
struct output {
    // Any status but 0 is delivered without a picture, whatever the picture field says.
    int32_t status = 0;
    uint32_t flags = 0;
    uint32_t pixel_type = pvd::pixel_420v;
    // False with status 0 gives a null picture without an error, as for a dropped frame.
    bool picture = true;
    int delay = 0;  // comes with the sample this many decodes later
};

struct state {
    int32_t description_status = 0;
    int32_t default_status = 0;
    std::deque<int32_t> session_statuses;  // for each create_session; empty: 0
    bool accept = true;
    // A failure here comes after the sample is recorded but before an output is taken, so the
    // queue stays as it was.
    int32_t decode_status = 0;
    std::deque<output> outputs;  // for each decode; empty: one plain picture
    int picture_width = 0;       // 0: the description's
    int picture_height = 0;
    // Recorded.
    std::vector<std::vector<uint8_t>> samples;
    // Counts attempts, those that fail by a queued status included.
    int sessions = 0;
    int live_pictures = 0;
    std::vector<pvd::session_options> options;
};

class session final : public pvd::decode_session {
public:
    session(state& s, pvd::format_description_ptr d, pvd::output_callback cb, void* ctx)
        : s_(s), d_(std::move(d)), cb_(cb), ctx_(ctx) {}
    // On acceptance later pictures take their size from the new description; a refusal keeps the
    // old one.
    bool can_accept(const pvd::format_description_ptr& d) override {
        if (s_.accept) d_ = d;
        return s_.accept;
    }
    int32_t decode(const uint8_t* data, uint64_t size, int64_t frame) override {
        s_.samples.emplace_back(data, data + size);
        // Reads 64 bytes past size, so the caller's buffer must reach that far, filled with zeros.
        for (size_t i = 0; i < 64; ++i)
            if (data[size + i] != 0) return -1;  // the padding must be there
        if (s_.decode_status != 0) return s_.decode_status;
        output o;
        if (!s_.outputs.empty()) {
            o = s_.outputs.front();
            s_.outputs.pop_front();
        }
        // The sample's own picture first (it displays before the held ones),
        // then those whose delay ran out.
        for (auto& l : later_) --l.second.delay;
        if (o.delay == 0) emit(frame, o);
        else later_.push_back({frame, o});
        // Only the front is looked at, so order is kept: an output whose delay has run out still
        // waits behind one with time left.
        while (!later_.empty() && later_.front().second.delay <= 0) {
            auto [f, out] = later_.front();
            later_.pop_front();
            emit(f, out);
        }
        return 0;
    }

private:
    void emit(int64_t frame, const output& o) {
        pvd::picture* p = nullptr;
        if (o.status == 0 && o.picture)
            p = new image(o.pixel_type, s_.picture_width ? s_.picture_width : int(d_->width),
                          s_.picture_height ? s_.picture_height : int(d_->height), &s_.live_pictures);
        cb_(ctx_, frame, o.status, o.flags, p);
        // Gives up the session's own hold; a callback that wants the picture longer must have
        // taken its own.
        if (p) p->release();
    }
    state& s_;
    pvd::format_description_ptr d_;
    pvd::output_callback cb_;
    void* ctx_;
    std::deque<std::pair<int64_t, output>> later_;
};

class platform final : public pvd::decode_platform {
public:
    explicit platform(state& s) : s_(s) {}
    int32_t create_description(uint32_t codec, const uint8_t* const* sets, const uint64_t* sizes,
                               int count, pvd::format_description_ptr& out) override {
        if (s_.description_status) return s_.description_status;
        return pvd::decode_platform::create_description(codec, sets, sizes, count, out);
    }
    int32_t create_default_description(uint32_t codec, uint32_t w, uint32_t h,
                                       pvd::format_description_ptr& out) override {
        if (s_.default_status) return s_.default_status;
        return pvd::decode_platform::create_default_description(codec, w, h, out);
    }
    int32_t create_session(const pvd::format_description_ptr& d, const pvd::session_options& o,
                           pvd::output_callback cb, void* ctx,
                           std::unique_ptr<pvd::decode_session>& out) override {
        ++s_.sessions;
        s_.options.push_back(o);
        int32_t status = 0;
        if (!s_.session_statuses.empty()) {
            status = s_.session_statuses.front();
            s_.session_statuses.pop_front();
        }
        if (status) return status;
        out = std::make_unique<session>(s_, d, cb, ctx);
        return 0;
    }

private:
    state& s_;
};

}  // namespace fake_platform
