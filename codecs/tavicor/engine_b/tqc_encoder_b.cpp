/*
 * Encodes interlaced 8-bit pictures, one field after the other, each as four slices of interleaved
 * macroblock rows. A macroblock is fetched into 16-bit blocks, transformed, quantised and scanned
 * by the selected kernels, then written as variable-length codes. Slices run one by one into the
 * output, or on workers into buffers of their own that are joined afterwards. The quality and its
 * tables are shared by the slices, so they may change only between fields; the first field of a
 * frame is where overflow and rate control change them.
 */
#include "codecs/tavicor/engine_b/tqc_encoder_b.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "codecs/tavicor/common/tqc_bitstream.h"
#include "codecs/tavicor/common/tqc_code_tables.h"
#include "codecs/tavicor/engine_b/tqc_emit_block_b.h"
#include "core/cpu/cpu_features.h"
#include "core/threads/async_worker.h"
#include "core/threads/worker_team.h"

namespace {

// Worst case of one macroblock: twelve blocks of DC, 63 escapes and end of block.
constexpr size_t worst_macroblock_bytes = (12 * (21 + 63 * 24 + 4) + 7) / 8;
// Spare room beyond the worst macroblock, since the bit writer stores four bytes at a time and can
// touch bytes past the last code.
constexpr size_t slack = 8;

struct field_view {
    const uint8_t* picture;
    // Read only when the chroma mode has alpha; otherwise it may be null.
    const uint8_t* alpha;
    uint32_t pitch;        // bytes between the field's lines
    uint32_t alpha_pitch;
    uint32_t lines;
};

bool has_alpha(uint32_t chroma_mode) { return chroma_mode & 1; }
bool is_422(uint32_t chroma_mode) { return chroma_mode == 2 || chroma_mode == 3; }

// One macroblock of `lines` lines (0..16) and `columns` pixels (2..16) into 16 blocks laid out
// as engine A's: Y 0-3, Cb 4-5, Cr 8-9, alpha 12-15.
void fetch(int16_t* mb, const field_view& f, uint32_t chroma_mode, uint32_t x, uint32_t y, uint32_t lines, uint32_t columns) {
    int16_t cb[16][8], cr[16][8];
    for (uint32_t r = 0; r < 16; ++r) {
        int16_t* luma = mb + (r >> 3) * 128 + (r & 7) * 8;
        // Pixels are packed as Cb Y Cr Y, two bytes each, so Y is at 2k + 1 and a chroma pair
        // serves two pixels.
        const uint8_t* s = f.picture + size_t(y + r) * f.pitch + 2 * size_t(x);
        for (uint32_t k = 0; k < 16; ++k) {
            const bool inside = r < lines && k < columns;
            // r >> 3 and k >> 3 pick one of four blocks: r = 9, k = 10 lands at 128 + 8 + 2 + 64 =
            // 202, in block 3. Samples are scaled by 8 to 0..2040; places outside the picture get
            // 1024, the scaled 128, without reading the source.
            luma[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(inside ? s[2 * k + 1] * 8 : 1024);
        }
        for (uint32_t j = 0; j < 8; ++j) {
            const bool inside = r < lines && 2 * j < columns;
            cb[r][j] = static_cast<int16_t>(inside ? s[4 * j] * 8 : 1024);
            cr[r][j] = static_cast<int16_t>(inside ? s[4 * j + 2] * 8 : 1024);
        }
        if (has_alpha(chroma_mode)) {
            int16_t* a = mb + 768 + (r >> 3) * 128 + (r & 7) * 8;
            const uint8_t* p = f.alpha + size_t(y + r) * f.alpha_pitch + x;
            for (uint32_t k = 0; k < 16; ++k) a[(k & 7) + (k >> 3) * 64] = static_cast<int16_t>(r < lines && k < columns ? p[k] * 8 : 1023);
        }
    }
    if (is_422(chroma_mode)) {
        std::memcpy(mb + 256, cb, sizeof cb);
        std::memcpy(mb + 512, cr, sizeof cr);
        return;
    }
    // 4:2:0: lines 2j and 2j + 1 merged; a last line of its own stays alone; 1024 below
    for (uint32_t j = 0; j < 8; ++j)
        for (uint32_t i = 0; i < 8; ++i) {
            int16_t u = 1024, v = 1024;
            if (2 * j + 1 < lines) {
                u = static_cast<int16_t>((cb[2 * j][i] + cb[2 * j + 1][i]) / 2);
                v = static_cast<int16_t>((cr[2 * j][i] + cr[2 * j + 1][i]) / 2);
            } else if (2 * j < lines) {
                u = cb[2 * j][i];
                v = cr[2 * j][i];
            }
            mb[256 + j * 8 + i] = u;
            mb[512 + j * 8 + i] = v;
        }
}

// State private to one slice, which lets slices run at once over the shared const engine.
// predictors is indexed by component (Y, Cb, Cr, alpha), and mb is refilled for each macroblock.
struct slice_coder {
    const tqc_encoder_b* e;
    int16_t predictors[4];
    alignas(32) int16_t mb[1024];
};

void code_block(slice_coder* c, int16_t* block, uint32_t component, tqc_compact_writer* w) {
    c->e->kernels.fdct_quantize(block, c->e->quantiser);
    const uint64_t zero = c->e->kernels.zigzag(block);
    const int16_t dc = static_cast<int16_t>(block[0] - 1024);
    // The difference is previous minus current: from a predictor of 0, DC values 10 and 13 are
    // sent as -10 and -3. The predictor keeps the quantised value less 1024, and the scan must
    // already have run, as it moves the block's entries.
    block[0] = static_cast<int16_t>(c->predictors[component] - dc);
    c->predictors[component] = dc;
    // scan position p non-zero -> bit p - 1
    uint64_t nonzero = ~zero << 1, mask = 0;
    // The scan marks position p at bit 63 - p. Inverting and shifting left by one drops the DC and
    // leaves p at bit 64 - p, whose leading-zero count is p - 1. Position 3 thus sets mask bit 2.
    while (nonzero) {
        const int lead = std::countl_zero(nonzero);
        mask |= uint64_t(1) << lead;
        nonzero &= ~(uint64_t(1) << (63 - lead));
    }
    tqc_emit_block_b(w, component == 0 || component == 3, block, mask);
}

void code_macroblock(slice_coder* c, const field_view& f, uint32_t x, uint32_t y, uint32_t lines, uint32_t columns, tqc_compact_writer* w) {
    const uint32_t mode = c->e->chroma_mode;
    fetch(c->mb, f, mode, x, y, lines, columns);
    for (int b = 0; b < 4; ++b) code_block(c, c->mb + 64 * b, 0, w);
    code_block(c, c->mb + 256, 1, w);
    code_block(c, c->mb + 512, 2, w);
    // 4:2:2 has a second, lower block per chroma component. Cb and Cr alternate in the stream
    // although fetch stores their blocks apart.
    if (is_422(mode)) {
        code_block(c, c->mb + 320, 1, w);
        code_block(c, c->mb + 576, 2, w);
    }
    if (has_alpha(mode))
        for (int b = 0; b < 4; ++b) code_block(c, c->mb + 768 + 64 * b, 3, w);
}

void reset(slice_coder* c) { std::fill(std::begin(c->predictors), std::end(c->predictors), int16_t(0)); }

// Slice s of a field into out (at most cap bytes); returns its length, 0 when it did not fit.
size_t code_slice(const tqc_encoder_b* e, const field_view& f, uint32_t s, uint8_t* out, size_t cap) {
    if (cap < worst_macroblock_bytes + slack + 3) return 0;
    // Last write position from which a worst-case macroblock still fits. It is tested before each
    // macroblock, so the bit writer itself needs no bounds check.
    uint8_t* const end = out + cap - worst_macroblock_bytes - slack;
    slice_coder c{e, {}, {}};
    tqc_compact_writer w;
    tqc_compact_writer_init(&w, out);
    // Reserves three bytes for the slice length, which is known only at the end.
    tqc_compact_put(&w, 0, 24);
    const uint32_t H = e->height_units, R = H / 32, W = static_cast<uint32_t>(e->width) / 16;
    // H counts frame lines and a field has half of them. For H = 1080, R = 33 and the bottom row
    // has (1080 - 1056) / 2 = 12 lines.
    const uint32_t bottom_lines = (H - 32 * R) / 2;
    auto row = [&](uint32_t r, uint32_t lines) {
        // The decoder starts every macroblock row from fresh predictors.
        reset(&c);
        for (uint32_t m = 0; m < W; ++m) {
            if (w.byte > end) return false;
            code_macroblock(&c, f, 16 * m, 16 * r, lines, 16, &w);
        }
        return true;
    };
    // Slice s takes rows s, s + 4, s + 8 and so on. Only one slice leaves the loop with r == R,
    // and that one codes the bottom row: for R = 33 it is slice 1.
    uint32_t r = s;
    for (; r < R; r += 4)
        if (!row(r, 16)) return 0;
    // A frame of 32k + 1 lines has fields of whole rows: no bottom row then.
    if (bottom_lines && r == R && !row(R, bottom_lines)) return 0;
    const uint32_t partial = static_cast<uint32_t>(e->width) & 14;
    // Slice 3 alone carries the narrow right-hand column for the whole field, after its own rows.
    // Its width is rounded down to even, as pixel pairs share chroma: width 1926 leaves 6.
    if (s == 3 && partial) {
        const uint32_t rows = R + (H % 32 ? 1 : 0);
        for (uint32_t q = 0; q < rows; ++q) {
            const uint32_t lines = q < R ? 16 : bottom_lines;
            if (lines == 0) continue;
            if (w.byte > end) return 0;
            // Each macroblock of this column starts its row's prediction afresh, with no left
            // neighbour.
            reset(&c);
            code_macroblock(&c, f, 16 * W, 16 * q, lines, partial, &w);
        }
    }
    uint8_t* finish = tqc_compact_finish(&w);
    const size_t length = size_t(finish - out);
    // The length includes its own three bytes and is stored low byte first.
    if (length > tqc_max_unit_bytes) return 0;
    out[0] = static_cast<uint8_t>(length), out[1] = static_cast<uint8_t>(length >> 8), out[2] = static_cast<uint8_t>(length >> 16);
    return length;
}

// A field's four slices shared out: slice s runs on worker s as participant s + 1;
// the caller, participant 0, only waits.
struct field_share {
    const tqc_encoder_b* engine;
    const field_view* field;
    // Each participant writes its own entry, so no lock is needed; 0 marks a slice that did not
    // fit.
    size_t length[4];
};

void code_slice_participant(void* context, int participant) {
    if (participant == 0) return;
    auto* share = static_cast<field_share*>(context);
    const uint32_t s = static_cast<uint32_t>(participant - 1);
    share->length[s] = code_slice(share->engine, *share->field, s, share->engine->slice_buffers[s], share->engine->slice_capacity);
}

// The four slices of a field at out; returns the bytes written, 0 when they did not fit.
size_t code_field(tqc_encoder_b* e, const field_view& f, uint8_t* out, size_t cap) {
    size_t pos = 0;
    // Without workers a slice can start right where the previous one ended, so it is coded
    // straight into out.
    if (!e->parallel) {
        for (uint32_t s = 0; s < 4; ++s) {
            const size_t n = code_slice(e, f, s, out + pos, cap - pos);
            if (n == 0) return 0;
            pos += n;
        }
        return pos;
    }
    // Fork-join over the engine's workers; a slice whose slot is empty runs here.
    field_share share{e, &f, {}};
    worker_team team{};
    worker_team::set_workers(&team, e->workers, 4);
    worker_team::start(&team, code_slice_participant, &share, 5, false);
    // share lives on this stack and its lengths are read below, so the team must finish first.
    worker_team::finish(&team);
    bool fits = true;
    for (uint32_t s = 0; s < 4; ++s) {
        // Once fits turns false it stays false, so no later slice is copied after a gap or past
        // cap.
        if (share.length[s] == 0 || pos + share.length[s] > cap) fits = false;
        if (fits) std::memcpy(out + pos, e->slice_buffers[s], share.length[s]);
        pos += share.length[s];
    }
    return fits ? pos : 0;
}

// Four bytes: the quality, then a 24-bit offset, low byte first. After a frame's first field the
// offset leads to the second field.
void put_header(uint8_t* out, uint32_t quality, uint32_t offset) {
    out[0] = static_cast<uint8_t>(quality);
    out[1] = static_cast<uint8_t>(offset), out[2] = static_cast<uint8_t>(offset >> 8), out[3] = static_cast<uint8_t>(offset >> 16);
}

field_view view(const tqc_encoder_b* e, const uint8_t* picture, const uint8_t* alpha, uint32_t pitch, uint32_t alpha_pitch) {
    return {picture, alpha, pitch, alpha_pitch, e->height_units / 2};
}

// First field with header, overflow re-coding and the rate step; returns the bytes written.
size_t first_field(tqc_encoder_b* e, uint8_t* out, size_t cap, const field_view& f) {
    // Applies the quality the last rate step chose. Waiting until now keeps the second field at
    // the quality already written in the frame's header. A negative value becomes 0, which the
    // setter ignores.
    if (e->pending_quality) {
        tqc_encoder_b_set_quality(e, static_cast<uint32_t>(std::max(e->pending_quality, 0)));
        e->pending_quality = 0;
    }
    auto code = [&]() -> size_t {
        // The slices go behind the space for the header, which needs their total size.
        const size_t n = code_field(e, f, out + tqc_old_header_bytes, cap - tqc_old_header_bytes);
        if (n == 0) return 0;
        put_header(out, e->quality, static_cast<uint32_t>(n + tqc_old_header_bytes));
        return n + tqc_old_header_bytes;
    };
    size_t s = code();
    // The field did not fit the buffer: one more try at 52, unless the quality is already that
    // low.
    if (s == 0 && e->quality > 52) {
        tqc_encoder_b_set_quality(e, 52);
        s = code();
    }
    if (s == 0) return 0;
    // It fitted but exceeds the size limit, so it is coded once more at a quality estimated from
    // the overshoot. If that maps to the current quality, the first result stands, as coding again
    // would only repeat it.
    if (e->max_field_bytes >= 1 && s > size_t(e->max_field_bytes)) {
        const uint32_t before = e->quality;
        const uint32_t q = tqc_recode_quality(static_cast<int32_t>(std::min<size_t>(s, INT32_MAX)), e->max_field_bytes, static_cast<int32_t>(e->quality));
        if (tqc_encoder_b_set_quality(e, q) != before) {
            s = code();
            if (s == 0) return 0;
        }
    }
    // Uses the size of the final attempt; the result waits in pending_quality for the next first
    // field.
    if (e->rate.target) e->pending_quality = tqc_rate_step(&e->rate, static_cast<int32_t>(std::min<size_t>(s, INT32_MAX)), static_cast<int32_t>(e->quality));
    return s;
}

uint32_t finish_frame(uint8_t* out, size_t cap, size_t written) {
    // four bytes that belong to the frame and carry nothing
    if (written + 4 > cap) return 0;
    std::memset(out + written, 0, 4);
    return static_cast<uint32_t>(written + 4);
}

}  // namespace

// On failure, buffers and workers already made stay in e for tqc_encoder_b_free to release.
bool tqc_encoder_b_create(tqc_encoder_b* e, uint32_t layout_code, uint32_t width, uint32_t height, uint32_t initial_quality, int32_t difference_mode,
                          int32_t progressive, int32_t make_workers, uint8_t allow_short_dc) {
    if (difference_mode || progressive || allow_short_dc) return false;
    if (layout_code != 0 && layout_code != 2 && layout_code != 7) return false;
    if (width < 2 || height < 2 || width > 0xFFFF || height > 0xFFFF) return false;
    tqc_tables_once();
    e->layout_code = layout_code;
    // Mode 0 is 4:2:0, 2 is 4:2:2 and 3 is 4:2:2 with alpha.
    e->chroma_mode = layout_code == 2 ? 2 : layout_code == 7 ? 3 : 0;
    e->width = static_cast<int32_t>(width);
    e->height_units = height;
    // The limit is 1920 * 1080, and the test is strict: that size stays serial, while 2048 x 1080
    // runs in parallel. A width that is not a multiple of 16 also stays serial.
    e->parallel = width % 16 == 0 && uint64_t(width) * height > 2073600;
    e->kernels = tqc_select_transform_kernels(vyn::cpu::features());
    // Starting from 0 makes the setter build the tables, and a rejected initial quality comes back
    // as 0.
    e->quality = 0;
    if (tqc_encoder_b_set_quality(e, initial_quality) == 0) return false;
    if (e->parallel) {
        // A field's slice at the worst a macroblock can cost, so no slice can run out.
        const uint64_t mbs_per_slice = (uint64_t(width) / 16 + 1) * ((height / 2 + 15) / 16 / 4 + 2);
        // For 3840 x 2160 the count is 241 * 19 = 4579 macroblocks. The second bound suffices
        // because code_slice rejects anything longer than tqc_max_unit_bytes.
        e->slice_capacity = static_cast<size_t>(std::min<uint64_t>(mbs_per_slice * worst_macroblock_bytes + 64, tqc_max_unit_bytes + worst_macroblock_bytes + 64));
        for (auto& b : e->slice_buffers) {
            // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding
            // up to 16.
            b = static_cast<uint8_t*>(std::aligned_alloc(16, (e->slice_capacity + 15) & ~size_t(15)));
            if (!b) return false;
        }
        if (make_workers)
            for (auto& w : e->workers) {
                w = async_worker::create(false, "tqcc");
                if (!w) return false;
            }
    }
    return true;
}

// Returns the quality in force, which may differ from q: values outside 51..99 change nothing and
// others pass through the map. Must not run while slices are being coded, as they read the
// quantiser.
uint32_t tqc_encoder_b_set_quality(tqc_encoder_b* e, uint32_t q) {
    if (q < 51 || q > 99) return e->quality;
    const uint32_t m = tqc_quality_map(static_cast<int32_t>(q));
    if (m == e->quality) return m;
    tqc_build_reciprocals(e->quantiser, static_cast<int32_t>(m), false, e->reciprocals);
    e->quality = m;
    return m;
}

// The limit is given per frame and kept per field. The thresholds depend on both limit and target,
// so either setter recomputes them and drops the history gathered under the old ones.
void tqc_encoder_b_set_max_size(tqc_encoder_b* e, int32_t bytes) {
    e->max_field_bytes = bytes / 2;
    tqc_rate_thresholds(tqc_rate_base(e->max_field_bytes, e->rate.target), e->rate.up, e->rate.down);
    e->rate.history_count = 0;
}

void tqc_encoder_b_set_target_size(tqc_encoder_b* e, int32_t bytes) {
    // A target of 0 turns the rate step off.
    e->rate.target = bytes / 2;
    tqc_rate_thresholds(tqc_rate_base(e->max_field_bytes, e->rate.target), e->rate.up, e->rate.down);
    e->rate.history_count = 0;
}

// The fields are interleaved lines of one picture: the pitch is doubled and the second field
// starts one line down. Alpha has one byte per pixel against two, hence half the stride.
uint32_t tqc_encoder_b_encode_frame(tqc_encoder_b* e, uint8_t* out, size_t cap, const uint8_t* picture, const uint8_t* alpha, uint32_t stride) {
    if (cap < 64) return 0;
    const uint32_t alpha_pitch = stride / 2;
    const field_view f1 = view(e, picture, alpha, stride * 2, alpha_pitch * 2);
    const size_t first = first_field(e, out, cap, f1);
    if (first == 0) return 0;
    const field_view f2 = view(e, picture + stride, alpha ? alpha + alpha_pitch : nullptr, stride * 2, alpha_pitch * 2);
    // The second field has no header of its own here; the first field's offset leads to it, and
    // its quality applies to both.
    const size_t second = code_field(e, f2, out + first, cap - first);
    if (second == 0) return 0;
    return finish_frame(out, cap, first + second);
}

uint32_t tqc_encoder_b_encode_field(tqc_encoder_b* e, uint8_t* out, size_t cap, const uint8_t* picture, const uint8_t* alpha, uint32_t stride,
                                    int32_t second) {
    if (cap < 64) return 0;
    // The picture holds a single field here, so the stride is used as it is, though the engine's
    // height still counts frame lines.
    const field_view f = view(e, picture, alpha, stride, stride / 2);
    if (!second) {
        const size_t n = first_field(e, out, cap, f);
        return n ? finish_frame(out, cap, n) : 0;
    }
    const size_t n = code_field(e, f, out + tqc_old_header_bytes, cap - tqc_old_header_bytes);
    if (n == 0) return 0;
    // A separately coded second field has its own header, whose offset points just past that
    // header. It keeps the current quality and takes no part in size limiting or rate control.
    put_header(out, e->quality, tqc_old_header_bytes);
    return finish_frame(out, cap, n + tqc_old_header_bytes);
}

uint8_t tqc_encoder_b_quality(const tqc_encoder_b* e) { return static_cast<uint8_t>(e->quality); }

// No encoding may be running. The pointers are cleared after release, so none is left dangling in
// e.
void tqc_encoder_b_free(tqc_encoder_b* e) {
    for (auto& b : e->slice_buffers) std::free(b), b = nullptr;
    for (auto& w : e->workers) async_worker::destroy(w), w = nullptr;
}
