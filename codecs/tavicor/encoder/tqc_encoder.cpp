#include "codecs/tavicor/encoder/tqc_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "codecs/tavicor/common/tqc_bitstream.h"

namespace {

// Room kept at the end of the output for the old trailer and the writer's 32-bit stores.
constexpr size_t tail_reserve = tqc_trailer_bytes + 3;
// Room a slice keeps free beyond the worst macroblock: row end (skip codes, alignment, the next
// length field) and the writer's spare bytes.
constexpr size_t row_end_reserve = 32;

void put_le24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

uint32_t get_le24(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16); }

void apply_quality(tqc_encoder* st, int32_t q) {
    if (q < 51 || q > 99) return;
    const int32_t m = static_cast<int32_t>(tqc_quality_map(q));
    if (m != st->quality) {
        st->quality = m;
        tqc_build_reciprocals(st->reciprocals, m, false);
    }
    if (st->auto_short_dc) {
        if (st->quality >= 92) st->short_dc = 0;
        if (st->quality <= 88) st->short_dc = 1;
    }
    st->reciprocals[0] = st->short_dc ? 4096 : 32767;
}

void apply_pending_quality(tqc_encoder* st) {
    if (st->pending_quality == 0) return;
    apply_quality(st, st->pending_quality);
    st->pending_quality = 0;
}

void fetch_and_code(tqc_slice_state* s, const tqc_picture* p, tqc_fetch_kernel fetch, uint32_t x, uint32_t y, tqc_bit_writer* w) {
    int16_t* blocks = &s->mb.blocks[0][0];
    fetch(blocks, p, x, y);
    if (s->chroma_post) s->chroma_post(blocks);
    s->mb.transform(&s->mb, s->mode);
    s->mb.write(&s->mb, s->tables, s->mode, w);
}

// Old framing: participant i codes slice i into its target.
void code_slice_participant(void* context, int i) {
    auto* st = static_cast<tqc_encoder*>(context);
    tqc_slice_job& job = st->jobs[i];
    job.coded_size = job.target ? tqc_code_slice(&st->slices[i], job.picture, job.target, job.target_capacity) : 0;
}

// Codes row r straight into the output at `position` with the placing participant's slice, as one
// thread would: for a row that outgrew its participant's buffer.
uint32_t recode_row(tqc_encoder* st, tqc_slice_state* s, uint32_t r) {
    tqc_row_placement& pl = st->placement;
    s->start_row = r * 16;
    s->end_row = std::min<uint32_t>(s->start_row + 16, static_cast<uint32_t>(st->height));
    const uint32_t n = tqc_code_slice(s, pl.picture, pl.output + pl.position, pl.room - pl.position);
    if (n == 0) tqc_reset_dc_predictors(&s->mb);
    return n;
}

// Places every finished row from the first unplaced one on, unless another participant is
// placing: that one sees this participant's row. Whoever lets go of placing looks again, so a row
// finished meanwhile is never left behind.
void place_finished_rows(tqc_encoder* st, tqc_slice_state* s) {
    tqc_row_placement& pl = st->placement;
    std::atomic_ref<uint32_t> busy(pl.busy), placed(pl.placed), failed(pl.failed);
    auto finished = [st](uint32_t r) { return std::atomic_ref<uint32_t>(st->rows[r].done).load(std::memory_order_seq_cst) != 0; };
    for (;;) {
        if (busy.exchange(1, std::memory_order_seq_cst)) return;
        uint32_t r = placed.load(std::memory_order_relaxed);
        while (r < st->row_count && !failed.load(std::memory_order_relaxed) && finished(r)) {
            const tqc_row_job& row = st->rows[r];
            const uint32_t n = row.size ? row.size : recode_row(st, s, r);
            if (n == 0 || pl.position + n > pl.room) {
                failed.store(1, std::memory_order_relaxed);
                // nobody claims more rows of a picture that cannot fit
                std::atomic_ref<uint32_t>(st->next_row).store(st->row_count, std::memory_order_relaxed);
                break;
            }
            if (row.size) std::memcpy(pl.output + pl.position, row.data, n);
            pl.position += n;
            placed.store(++r, std::memory_order_relaxed);
        }
        busy.store(0, std::memory_order_seq_cst);
        if (r >= st->row_count || failed.load(std::memory_order_relaxed) || !finished(r)) return;
    }
}

// One participant: claims rows until none is left, codes each after the last in its buffer and
// places what can be placed.
void code_claimed_rows(void* context, int participant) {
    auto* st = static_cast<tqc_encoder*>(context);
    tqc_slice_state* s = &st->slices[participant];
    tqc_slice_job& job = st->jobs[participant];
    std::atomic_ref<uint32_t> next(st->next_row);
    size_t used = 0;
    for (;;) {
        const uint32_t r = next.fetch_add(1, std::memory_order_relaxed);
        if (r >= st->row_count) break;
        s->start_row = r * 16;
        s->end_row = std::min<uint32_t>(s->start_row + 16, static_cast<uint32_t>(st->height));
        tqc_row_job& row = st->rows[r];
        row.data = job.output + used;
        row.size = tqc_code_slice(s, job.picture, job.output + used, job.capacity - used);
        // A row that failed stopped mid-way: its predictors are not those of a row's end.
        if (row.size == 0) tqc_reset_dc_predictors(&s->mb);
        used += row.size;
        std::atomic_ref<uint32_t>(row.done).store(1, std::memory_order_seq_cst);
        place_finished_rows(st, s);
    }
}

// New framing with workers: returns the end position, 0 when the picture did not fit.
size_t code_claimed_picture(tqc_encoder* st, const tqc_picture* pic, uint8_t* out, size_t pos, size_t room) {
    for (uint32_t r = 0; r < st->row_count; ++r) st->rows[r].done = 0;
    st->next_row = 0;
    st->placement = {pic, out, room, pos, 0, 0, 0};
    for (int32_t i = 0; i < st->slice_count; ++i) st->jobs[i].picture = pic;
    worker_team::start(&st->team, code_claimed_rows, st, st->slice_count, true);
    code_claimed_rows(st, 0);
    worker_team::finish(&st->team);
    return st->placement.failed ? 0 : st->placement.position;
}

// Header and slices of one picture (or of a second field at the header's offset); returns the
// end position in bytes from `out`, 0 when it did not fit.
size_t code_picture(tqc_encoder* st, const tqc_picture* pic, uint8_t* out, size_t cap, bool continuation, bool with_header) {
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, out);
    if (!continuation || with_header) {
        if (st->new_framing) {
            tqc_bit_writer_put(&w, static_cast<uint32_t>(st->quality) + tqc_new_quality_offset, 8);
            tqc_bit_writer_put(&w, static_cast<uint32_t>(st->width), 16);
            tqc_bit_writer_put(&w, static_cast<uint32_t>(st->height), 16);
            tqc_bit_writer_put(&w, st->mode << 4, 8);
            tqc_bit_writer_put(&w, (st->short_dc ? tqc_dc_mode_short : 0) | (st->high_bit_depth << 2), 16);
        } else {
            tqc_bit_writer_put(&w, static_cast<uint32_t>(st->quality), 8);
            tqc_bit_writer_put(&w, continuation ? tqc_old_header_bytes : 0, 24);
        }
    } else {
        tqc_bit_writer_seek(&w, get_le24(out + 1) * 8);
    }
    size_t pos = tqc_bit_writer_byte_count(&w);
    if (pos + tail_reserve >= cap) return 0;
    const size_t room = cap - tail_reserve;
    for (int32_t i = 0; i < st->slice_count; ++i) {
        tqc_slice_state* s = &st->slices[i];
        tqc_set_dc_reset(&s->mb, st->short_dc != 0);
        s->column = s->start_column;
        s->row = s->start_row;
    }
    if (!st->workers) {
        for (int32_t i = 0; i < st->slice_count; ++i) {
            const uint32_t n = tqc_code_slice(&st->slices[i], pic, out + pos, room - pos);
            if (n == 0) return 0;
            pos += n;
        }
        return pos;
    }
    if (st->rows) return code_claimed_picture(st, pic, out, pos, room);
    // The caller codes the first slice in place while the workers code the others into their own
    // buffers; then they are appended in order.
    for (int32_t i = 0; i < st->slice_count; ++i) {
        tqc_slice_job& job = st->jobs[i];
        job.picture = pic;
        job.target = i == 0 ? out + pos : job.output;
        job.target_capacity = i == 0 ? room - pos : job.capacity;
        job.coded_size = 0;
    }
    worker_team::start(&st->team, code_slice_participant, st, st->slice_count, false);
    code_slice_participant(st, 0);
    worker_team::finish(&st->team);
    bool fits = true;
    for (int32_t i = 0; i < st->slice_count; ++i) {
        uint32_t n = st->jobs[i].coded_size;
        if (n == 0 && fits && i > 0) {
            // The slice outgrew its buffer (a narrow picture puts its whole right column in one
            // slice): code it again here, straight into the output, as one thread would.
            tqc_slice_state* s = &st->slices[i];
            tqc_set_dc_reset(&s->mb, st->short_dc != 0);
            n = tqc_code_slice(s, pic, out + pos, room - pos);
            if (n == 0) fits = false;
            pos += n;
            continue;
        }
        if (n == 0 || pos + n > room) fits = false;
        if (fits && i > 0) std::memcpy(out + pos, st->jobs[i].output, n);
        pos += n;
    }
    if (!fits) return 0;
    return pos;
}

}  // namespace

tqc_encoder* tqc_encoder_create() {
    void* p = std::aligned_alloc(64, (sizeof(tqc_encoder) + 63) & ~size_t(63));
    if (!p) return nullptr;
    std::memset(p, 0, sizeof(tqc_encoder));
    return static_cast<tqc_encoder*>(p);
}

bool tqc_encoder_wants_workers(uint32_t width, uint32_t height) { return uint64_t(width) * height > tqc_worker_pixel_threshold; }

bool tqc_encoder_init(tqc_encoder* st, uint32_t width, uint32_t height, int32_t quality, bool new_framing, bool auto_short_dc,
                      uint32_t input_code, uint32_t mode, uint64_t flags, async_worker** workers) {
    const uint32_t cpu = static_cast<uint32_t>(flags);
    const uint32_t worker_count = std::min<uint32_t>(static_cast<uint32_t>(flags >> 32), tqc_worker_count);
    // An engine without a valid quality would code every coefficient as 0.
    if (quality < 51 || quality > 99 || width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF) return false;
    tqc_fetch_kernel full = tqc_select_fetch_full(input_code, mode, cpu), bottom = tqc_select_fetch_bottom(input_code, mode, cpu),
                     right = tqc_select_fetch_right(input_code, mode, cpu);
    if (!full || !bottom || !right) return false;

    st->high_bit_depth = input_code == tqc_input_p216;
    st->width = static_cast<int32_t>(width);
    st->height = static_cast<int32_t>(height);
    st->new_framing = new_framing;
    // Readers decode the old framing with full DC only.
    st->auto_short_dc = new_framing && auto_short_dc;
    st->short_dc = st->auto_short_dc;
    st->mode = mode;
    st->input_code = input_code;
    st->workers = nullptr;
    if (workers && worker_count) {
        for (uint32_t i = 0; i < tqc_worker_count; ++i) st->worker_slots[i] = i < worker_count ? workers[i] : nullptr;
        st->workers = st->worker_slots;
    }
    worker_team::set_workers(&st->team, st->worker_slots, st->workers ? static_cast<int>(tqc_worker_count) : 0);
    apply_quality(st, quality);
    if (st->auto_short_dc) st->short_dc = st->quality < 92;
    st->reciprocals[0] = st->short_dc ? 4096 : 32767;
    std::memcpy(&st->tables, &tqc_shared_vlc_tables(), sizeof st->tables);

    const uint32_t mb_rows = (height + 15) / 16;
    // The old framing always has its four interleaved slices. In the new one the caller and each
    // worker claim rows (no more participants than rows).
    uint32_t count = new_framing ? (st->workers ? std::min({worker_count + 1, tqc_max_slices, mb_rows}) : 1) : tqc_old_slice_count;
    st->slice_count = static_cast<int32_t>(count);
    const tqc_chroma_kernel post = tqc_select_chroma_reduce(input_code, mode, cpu);
    for (uint32_t i = 0; i < count; ++i) {
        tqc_slice_state* s = &st->slices[i];
        s->index = i;
        s->width = width;
        s->start_column = 0;
        if (new_framing) {
            // with workers each claimed row sets these
            s->start_row = 0;
            s->end_row = height;
        } else {
            s->start_row = i * 16;
            s->end_row = height;
        }
        s->new_framing = new_framing;
        s->partial_width = static_cast<uint8_t>(width % 16);
        s->tables = &st->tables;
        s->mode = mode;
        s->fetch_full = full;
        s->fetch_bottom = bottom;
        s->fetch_right = right;
        s->chroma_post = post;
        s->fetch_transform_full = tqc_select_fetch_transform_full(input_code, mode, cpu);
        tqc_macroblock_state_init(&s->mb, st->reciprocals, new_framing, st->short_dc != 0, cpu);
    }
    if (st->workers) {
        // Each slice buffer holds the picture at a byte a pixel for every eight blocks of a
        // macroblock (alpha needs two) plus the worst macroblock.
        const size_t bytes_per_pixel = std::max<size_t>(1, (tqc_block_order_of(mode).count + 7) / 8);
        const size_t size = (size_t(width) * height * bytes_per_pixel + tqc_worst_macroblock_bits(mode) / 8 + 256 + 15) & ~size_t(15);
        const bool claims_rows = new_framing;
        if (claims_rows) {
            std::free(st->rows);
            st->rows = static_cast<tqc_row_job*>(std::calloc(mb_rows, sizeof(tqc_row_job)));
            st->row_count = mb_rows;
            if (!st->rows) return false;
        }
        for (uint32_t i = claims_rows ? 0 : 1; i < count; ++i) {
            std::free(st->jobs[i].output);
            st->jobs[i].output = static_cast<uint8_t*>(std::aligned_alloc(16, size));
            st->jobs[i].capacity = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
            if (!st->jobs[i].output) return false;
        }
    }
    return true;
}

uint32_t tqc_code_slice(tqc_slice_state* s, const tqc_picture* p, uint8_t* out, size_t cap) {
    const size_t margin = tqc_worst_macroblock_bits(s->mode) / 8 + row_end_reserve;
    if (cap < margin) return 0;
    const size_t limit = cap - margin;
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, out);
    tqc_bit_writer_put(&w, 0, tqc_length_field_bits);
    const uint32_t height = p->height, width = s->width;
    uint32_t unit_start = 0;
    const uint32_t step = s->new_framing ? 16 : 64;
    for (uint32_t y = s->start_row; y < s->end_row; y += step) {
        tqc_fetch_kernel inside = height - y >= 16 ? s->fetch_full : s->fetch_bottom;
        tqc_fetch_transform_kernel fused = height - y >= 16 ? s->fetch_transform_full : nullptr;
        for (uint32_t x = 0; x < width; x += 16) {
            if (tqc_bit_writer_byte_count(&w) > limit) return 0;
            if (width - x >= 16 && fused) {
                fused(&s->mb, p, x, y);
                s->mb.write(&s->mb, s->tables, s->mode, &w);
            } else if (width - x >= 16)
                fetch_and_code(s, p, inside, x, y, &w);
            else if (s->new_framing)
                fetch_and_code(s, p, s->fetch_right, x, y, &w);
        }
        tqc_reset_dc_predictors(&s->mb);
        if (s->new_framing) {
            if (s->mb.skipped) tqc_write_skip_run(&s->mb, &w);
            tqc_bit_writer_align(&w);
            const uint32_t end = tqc_bit_writer_byte_count(&w);
            if (end - unit_start > tqc_max_unit_bytes) return 0;
            put_le24(out + unit_start, end - unit_start);
            if (y + 16 < s->end_row) {
                unit_start = end;
                tqc_bit_writer_put(&w, 0, tqc_length_field_bits);
            }
        }
    }
    if (!s->new_framing) {
        if (s->index == 3 && s->partial_width)
            for (uint32_t y = 0; y < s->end_row; y += 16) {
                if (tqc_bit_writer_byte_count(&w) > limit) return 0;
                tqc_reset_dc_predictors(&s->mb);
                fetch_and_code(s, p, s->fetch_right, width - s->partial_width, y, &w);
            }
        tqc_bit_writer_align(&w);
        const uint32_t end = tqc_bit_writer_byte_count(&w);
        if (end > tqc_max_unit_bytes) return 0;
        put_le24(out, end);
        return end;
    }
    return tqc_bit_writer_byte_count(&w);
}

uint32_t tqc_encode_frame(tqc_encoder* st, const tqc_picture* pic, uint8_t* out, size_t capacity, bool continuation, bool with_header) {
    if (capacity < 64) return 0;
    if (!continuation) apply_pending_quality(st);
    size_t size = code_picture(st, pic, out, capacity, continuation, with_header);
    if (!continuation) {
        if (size == 0 && st->quality > 52) {
            apply_quality(st, 52);
            size = code_picture(st, pic, out, capacity, false, with_header);
        }
        if (size == 0) return 0;
        if (st->max_size > 0 && size > size_t(st->max_size)) {
            const int32_t q = static_cast<int32_t>(tqc_recode_quality(static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), st->max_size, st->quality));
            if (q != st->quality) {
                apply_quality(st, q);
                size = code_picture(st, pic, out, capacity, false, with_header);
                if (size == 0) return 0;
            }
        }
        st->pending_quality = tqc_rate_step(&st->rate, static_cast<int32_t>(std::min<size_t>(size, INT32_MAX)), st->quality);
    } else if (size == 0) {
        return 0;
    }
    if (st->new_framing) return static_cast<uint32_t>(size);
    tqc_bit_writer w;
    tqc_bit_writer_init(&w, out);
    tqc_bit_writer_seek(&w, static_cast<uint32_t>(size * 8));
    tqc_bit_writer_put(&w, static_cast<uint32_t>(st->width), 16);
    tqc_bit_writer_put(&w, static_cast<uint32_t>(st->height), 16);
    tqc_bit_writer_put(&w, (st->short_dc ? tqc_dc_mode_short : 0) | (st->high_bit_depth << 2), 8);
    tqc_bit_writer_put(&w, tqc_trailer_magic, 32);
    size += tqc_trailer_bytes;
    if (!continuation) put_le24(out + 1, get_le24(out + 1) | static_cast<uint32_t>(size));
    return static_cast<uint32_t>(size);
}

uint32_t tqc_encode_progressive(tqc_encoder* st, const tqc_picture* pic, uint8_t* out, size_t capacity) {
    const uint32_t size = tqc_encode_frame(st, pic, out, capacity, false, true);
    if (size && !st->new_framing) put_le24(out + 1, tqc_old_header_bytes);
    return size;
}

uint32_t tqc_encode_field(tqc_encoder* st, const tqc_picture* pic, uint8_t* out, size_t capacity, bool second_field) {
    return tqc_encode_frame(st, pic, out, capacity, second_field, true);
}

uint32_t tqc_encode_two_fields(tqc_encoder* st, const tqc_picture* frame, uint8_t* out, size_t capacity) {
    if (st->new_framing) return 0;
    // A 4:2:0 frame holds one chroma line per two lines: fields of an odd number of lines would
    // each need half a chroma line more than the frame has.
    const bool chroma420_input = st->input_code == tqc_input_nv12 || st->input_code == tqc_input_nv12_buffer;
    if (chroma420_input && (st->height & 1)) return 0;
    tqc_picture field1 = *frame, field2 = *frame;
    field1.height = field2.height = static_cast<uint32_t>(st->height);
    for (int i = 0; i < 4; ++i) {
        field1.stride[i] = field2.stride[i] = frame->stride[i] * 2;
        if (frame->plane[i]) field2.plane[i] = frame->plane[i] + frame->stride[i];
    }
    if (tqc_encode_frame(st, &field1, out, capacity, false, true) == 0) return 0;
    return tqc_encode_frame(st, &field2, out, capacity, true, false);
}

void tqc_encoder_set_quality(tqc_encoder* st, int32_t quality) { apply_quality(st, quality); }

void tqc_encoder_set_max_size(tqc_encoder* st, int32_t bytes) { st->max_size = bytes; }

void tqc_encoder_set_target_size(tqc_encoder* st, int32_t bytes) {
    st->rate.target = bytes;
    tqc_rate_thresholds(tqc_rate_base(st->max_size, bytes), st->rate.up, st->rate.down);
    st->rate.history_count = 0;
}

void tqc_encoder_free(tqc_encoder* st) {
    if (!st) return;
    for (auto& job : st->jobs) std::free(job.output);
    std::free(st->rows);
    std::free(st);
}
