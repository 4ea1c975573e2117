// The platform decoder over libavcodec. Parameter sets reach it as the
// configuration record of the stream's codec (so that the samples keep their
// 4-byte length prefixes). A session takes a later description only when it
// holds the same sets: libavcodec, handed other sets of the same picture
// shape in-band, decoded some streams wrongly (lossless after lossy), so a
// change of sets makes a new session. Pictures are libavcodec's own frames,
// handed on without a copy from a pool that the session and the pictures
// still out keep alive.
#include "codecs/ffmpeg/ffmpeg_loading.h"
#include "platform/video_decode/video_decode_platform.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace vyn::platform::video_decode {
namespace {

using Processing::VYN::Codecs::details::ffmpeg;
using Processing::VYN::Codecs::details::ffmpeg_dynamic_loading;

// The first call does the loading and later ones repeat its answer, so a failed load is not tried
// again in this process. The static's initialisation also makes concurrent first calls wait for
// one another.
bool loaded() {
    static const bool ready = [] {
        ffmpeg_dynamic_loading load;
        return ffmpeg().avcodec_ready && ffmpeg().avutil_ready && ffmpeg().own_ready;
    }();
    return ready;
}

// The full-range J formats share a type with their plain counterparts, so the pixel type does not
// tell the range. A format without a case is still delivered, as pixel_other.
uint32_t pixel_type_of(int format) {
    switch (format) {
    case AV_PIX_FMT_YUV420P: case AV_PIX_FMT_YUVJ420P: return pixel_y420;
    case AV_PIX_FMT_YUV420P10LE: return pixel_y4a0;
    case AV_PIX_FMT_NV12: return pixel_420v;
    case AV_PIX_FMT_P010LE: return pixel_x420;
    case AV_PIX_FMT_YUV422P: case AV_PIX_FMT_YUVJ422P: return pixel_y422;
    default: return pixel_other;
    }
}

// Named ahead because picture and pool refer to each other; recycle is defined below the pool for
// the same reason.
class frame_pool;

// One reusable AVFrame with its description. The frame object lives as long as the pool, but the
// pixel buffers it refers to are let go at each recycle, so plane pointers are good only while a
// reference is held.
class pooled_picture final : public picture {
public:
    explicit pooled_picture(frame_pool* pool) : pool_(pool), frame(ffmpeg().calls.av_frame_alloc()) {}
    ~pooled_picture() override { ffmpeg().calls.av_frame_free(&frame); }

    // Has to run after each received frame, because the buffers change every time. It copies
    // pointers, not pixels; a two-plane format leaves the third pointer null.
    void describe() {
        pixel_type = pixel_type_of(frame->format);
        width = frame->width;
        height = frame->height;
        for (int i = 0; i < 3; ++i) {
            plane[i] = frame->data[i];
            stride[i] = frame->linesize[i];
        }
    }
    // The count of a recycled picture is zero, so it is set back to one, the reference that decode
    // holds.
    void take() { reset_references(); }

private:
    // Runs on whichever thread drops the last reference, which is why the pool locks.
    void recycle() override;
    frame_pool* pool_;

public:
    AVFrame* frame;
};

// Pictures to receive into, reused; lives while the session or a picture
// handed out holds it.
class frame_pool {
public:
    // Hands out a free picture, making one only when none is free, and counts it as a holder of
    // the pool. holders_ is thus the session's one plus the pictures out. Null means that
    // libavcodec could not allocate a frame.
    pooled_picture* acquire() {
        std::lock_guard lock(mutex_);
        ++holders_;
        if (free_.empty()) {
            all_.push_back(std::make_unique<pooled_picture>(this));
            // Takes back both the entry and the hold, or the pool would never reach zero holders.
            if (!all_.back()->frame) {
                all_.pop_back();
                --holders_;
                return nullptr;
            }
            free_.push_back(all_.back().get());
        }
        pooled_picture* p = free_.back();
        free_.pop_back();
        p->take();
        return p;
    }
    void give_back(pooled_picture* p) {
        // The buffers are released before the picture is listed as free, since another thread
        // could take it right after that.
        ffmpeg().own.av_frame_unref(p->frame);
        bool last;
        {
            std::lock_guard lock(mutex_);
            free_.push_back(p);
            last = --holders_ == 0;
        }
        // Deletes outside the lock, because the mutex is a member and must not be destroyed while
        // held. Say the session closes with two pictures out: holders_ goes from 3 to 2, then 1,
        // then 0, and the last picture returned frees the pool, itself included. Nothing may touch
        // the picture after this call.
        if (last) delete this;
    }
    // The session's counterpart of give_back, to be called once; the pool may be gone when it
    // returns.
    void drop_owner() {
        bool last;
        {
            std::lock_guard lock(mutex_);
            last = --holders_ == 0;
        }
        if (last) delete this;
    }

private:
    std::mutex mutex_;
    int holders_ = 1;  // the session
    // Owns every picture made; free_ points at those not handed out.
    std::vector<std::unique_ptr<pooled_picture>> all_;
    std::vector<pooled_picture*> free_;
};

void pooled_picture::recycle() { pool_->give_back(this); }

// Big-endian: 300 is written as 0x01, 0x2c.
void put_u16(std::vector<uint8_t>& out, size_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

// The configuration record that tells libavcodec the samples carry 4-byte
// lengths, with the description's sets (none for a default description).
std::vector<uint8_t> configuration_record(const format_description& d) {
    std::vector<uint8_t> r;
    const auto& sps = d.sets[0];
    const auto& pps = d.sets[1];
    const auto& vps = d.sets[2];
    if (d.codec == codec_avc1) {
        // Version, then profile, compatibility and level from SPS bytes 1 to 3, or 66, 0 and 30
        // without an SPS. In 0xff the low two bits are the length size less one, 3 for four bytes;
        // 0xe0 holds reserved ones above the SPS count.
        r = {1, uint8_t(sps.size() > 1 ? sps[1] : 66), uint8_t(sps.size() > 2 ? sps[2] : 0),
             uint8_t(sps.size() > 3 ? sps[3] : 30), 0xff, uint8_t(0xe0 | (sps.empty() ? 0 : 1))};
        if (!sps.empty()) {
            put_u16(r, sps.size());
            r.insert(r.end(), sps.begin(), sps.end());
        }
        r.push_back(pps.empty() ? 0 : 1);
        if (!pps.empty()) {
            put_u16(r, pps.size());
            r.insert(r.end(), pps.begin(), pps.end());
        }
        return r;
    }
    // The fixed part of the HEVC record is 23 bytes. Its last byte, r[22], counts the arrays
    // appended below, and the fields not set here stay zero.
    r.assign(23, 0);
    r[0] = 1;
    r[21] = 0x0f;  // 4-byte lengths
    // Written in the order in which the sets refer to each other, SPS to VPS and PPS to SPS,
    // whereas the description stores the SPS first.
    const std::vector<uint8_t>* arrays[3] = {&vps, &sps, &pps};
    const uint8_t types[3] = {32, 33, 34};
    for (int i = 0; i < 3; ++i) {
        if (arrays[i]->empty()) continue;
        ++r[22];
        // The top bit marks the array as complete, so an SPS gives 0x80 | 33 = 0xa1. Then come the
        // number of units, one, and its length.
        r.push_back(uint8_t(0x80 | types[i]));
        put_u16(r, 1);
        put_u16(r, arrays[i]->size());
        r.insert(r.end(), arrays[i]->begin(), arrays[i]->end());
    }
    return r;
}

class libavcodec_session final : public decode_session {
public:
    libavcodec_session(format_description_ptr description, output_callback callback, void* context)
        : description_(std::move(description)), callback_(callback), context_(context) {}

    // Also cleans up after an open that failed halfway, hence the null checks. Pictures still out
    // survive this: their frames hold their own references to the buffers, and the pool waits for
    // them.
    ~libavcodec_session() override {
        const auto& f = ffmpeg().calls;
        if (packet_) f.av_packet_free(&packet_);
        if (codec_) f.avcodec_free_context(&codec_);
        pool_->drop_owner();
    }

    int32_t open(int threads) {
        const auto& f = ffmpeg().calls;
        const AVCodec* decoder = f.avcodec_find_decoder(
            description_->codec == codec_hvc1 ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
        if (!decoder) return status_no_decoder;
        codec_ = f.avcodec_alloc_context3(decoder);
        packet_ = f.av_packet_alloc();
        if (!codec_ || !packet_) return status_out_of_memory;
        // Slice threads split one picture and add no delay, so a picture need not wait for later
        // samples.
        codec_->thread_count = std::clamp(threads, 1, 4);
        codec_->thread_type = FF_THREAD_SLICE;
        codec_->flags |= AV_CODEC_FLAG_LOW_DELAY;
        const std::vector<uint8_t> record = configuration_record(*description_);
        // It must come from libavcodec's allocator, as the context frees it, and needs the zeroed
        // padding because the bit readers may read past the end.
        auto* extra = static_cast<uint8_t*>(ffmpeg().own.av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!extra) return status_out_of_memory;
        std::memcpy(extra, record.data(), record.size());
        codec_->extradata = extra;  // freed with the context
        codec_->extradata_size = int(record.size());
        // The record has to be in place by now, since opening the decoder parses it.
        if (f.avcodec_open2(codec_, decoder, nullptr) < 0) return status_no_decoder;
        return 0;
    }

    bool can_accept(const format_description_ptr& d) override {
        const format_description& c = *description_;
        // Chroma format 0 is refused even for equal sets. It stands for a default description,
        // which has no sets to compare, and is also the standard's number for monochrome.
        if (!d || d->codec != c.codec || d->coded_width != c.coded_width ||
            d->coded_height != c.coded_height || d->chroma_format != c.chroma_format ||
            d->bits_per_component != c.bits_per_component || c.chroma_format == 0)
            return false;
        const uint8_t* sets[3] = {c.sets[0].data(), c.sets[1].data(), c.sets[2].data()};
        const uint64_t sizes[3] = {c.sets[0].size(), c.sets[1].size(), c.sets[2].size()};
        if (!d->same_sets(sets, sizes, 3)) return false;
        description_ = d;
        return true;
    }

    // Sends one sample and drains all pictures that are ready, calling back on the caller's
    // thread. Draining fully leaves the decoder ready for the next sample. A refused sample
    // returns libavcodec's own negative code without a callback.
    int32_t decode(const uint8_t* data, uint64_t size, int64_t frame) override {
        const auto& f = ffmpeg().calls;
        if (!data || size == 0 || size > uint64_t(INT32_MAX) - 4096) return status_bad_parameter;
        packet_->data = const_cast<uint8_t*>(data);  // libavcodec only reads it
        packet_->size = int(size);
        // The reference travels as the timestamp, so that a picture can be matched to its sample
        // when it comes out.
        packet_->pts = frame;
        packet_->dts = frame;
        const int sent = f.avcodec_send_packet(codec_, packet_);
        // The packet only borrowed the caller's bytes, so no pointer to them is kept after the
        // send.
        packet_->data = nullptr;
        packet_->size = 0;
        if (sent < 0) return sent;
        for (;;) {
            pooled_picture* p = pool_->acquire();
            if (!p) return status_out_of_memory;
            const int got = f.avcodec_receive_frame(codec_, p->frame);
            if (got < 0) {
                p->release();
                // EAGAIN is the normal end of the loop: the decoder wants more input. Other errors
                // go to the callback under this sample's reference, while decode still returns 0.
                if (got != AVERROR(EAGAIN) && got != AVERROR_EOF)
                    callback_(context_, frame, got, 0, nullptr);
                return 0;
            }
            p->describe();
            // The picture may belong to an earlier sample: sending 7 can bring out 5, and the
            // callback then gets 5.
            const int64_t reference = p->frame->pts != AV_NOPTS_VALUE ? p->frame->pts : frame;
            callback_(context_, reference, 0, 0, p);
            // Drops decode's reference. Unless the callback retained the picture, it returns to
            // the pool here and the next turn reuses it.
            p->release();
        }
    }

private:
    format_description_ptr description_;
    output_callback callback_;
    void* context_;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    // A bare pointer because the pool deletes itself; the session only gives up its hold.
    frame_pool* pool_ = new frame_pool;
};

class libavcodec_platform final : public decode_platform {
public:
    explicit libavcodec_platform(int threads) : threads_(threads) {}

    int32_t create_session(const format_description_ptr& description, const session_options&,
                           output_callback callback, void* context,
                           std::unique_ptr<decode_session>& out) override {
        out.reset();
        if (!description || !callback) return status_bad_parameter;
        auto s = std::make_unique<libavcodec_session>(description, callback, context);
        // On failure s is destroyed with whatever it had opened, and out stays null.
        if (const int32_t status = s->open(threads_)) return status;
        out = std::move(s);
        return 0;
    }

private:
    int threads_;
};

}  // namespace

std::shared_ptr<decode_platform> libavcodec_decode_platform(int threads) {
    if (!loaded()) return nullptr;
    return std::make_shared<libavcodec_platform>(threads);
}

}  // namespace vyn::platform::video_decode
