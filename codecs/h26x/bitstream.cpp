/*
 * Splits H.264 and HEVC byte streams into NAL units, reads bit fields from them and packs units
 * into a length-prefixed sample. The parameter-set walk rests on the start-code search and the
 * classifiers, and the results point into the caller's buffer. The two HEVC probes find an SPS by
 * their own search and pass its payload through `rbsp_reader` to `walk_hevc_sps`.
 * `nal_unit_buffer` is separate from these and owns its memory.
 */
#include "codecs/h26x/bitstream.h"

#include "codecs/framework/fourcc.h"
#include "codecs/h26x/sequence_info.h"
#include "core/diag/log_printf.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace Processing::VYN::Codecs::details::h26x {

bool find_start_code(const uint8_t* begin, const uint8_t* end, const uint8_t*& start,
                     const uint8_t*& after) {
    start = nullptr;
    after = nullptr;
    if (!begin || end - begin <= 4) return false;
    // At least five bytes are present here, so `last` is in range, and a match leaves two bytes
    // behind the start code.
    const uint8_t* last = end - 5;
    for (const uint8_t* q = begin; q <= last; ++q) {
        if (q[2] > 1) {
            // With the loop's own increment this moves on three bytes.
            q += 2;  // no start code can begin at q, q + 1 or q + 2
            continue;
        }
        if (q[0] == 0 && q[1] == 0 && q[2] == 1) {
            // In 00 00 00 01 67 42 the match is at index 1; the zero before it joins the start
            // code, so `start` is index 0 and `after` is index 4.
            start = (q > begin && q[-1] == 0) ? q - 1 : q;
            after = q + 3;
            return true;
        }
    }
    return false;
}

nal_unit_kind classify_h264_nal_unit(uint8_t header) {
    // The type is the low five bits: 0x67 gives 7, an SPS.
    const int type = header & 0x1f;
    switch (type) {
    case 1: return nal_slice;
    case 5: return nal_idr_slice;
    case 6: return nal_sei;
    case 7: return nal_sps;
    case 8: return nal_pps;
    case 9: return nal_access_unit_delimiter;
    case 12: return nal_filler;
    default:
        log_printf("VTMP4", "Have ignored H.264 NALU type %d", type);
        return nal_other;
    }
}

nal_unit_kind classify_hevc_nal_unit(uint8_t header) {
    // The type sits in bits 1 to 6 of the first header byte: 0x42 gives 33, an SPS.
    const int type = (header >> 1) & 63;
    if (type <= 9 || (type >= 16 && type <= 18) || type == 21) return nal_slice;
    switch (type) {
    case 19: case 20: return nal_idr_slice;
    case 32: return nal_vps;
    case 33: return nal_sps;
    case 34: return nal_pps;
    case 35: return nal_access_unit_delimiter;
    default: return nal_other;
    }
}

nal_unit_kind classify_nal_unit(uint32_t fourcc, uint8_t header) {
    return fourcc == fourcc::H264 ? classify_h264_nal_unit(header) : classify_hevc_nal_unit(header);
}

void parameter_sets::store(nal_unit_kind kind, const uint8_t* unit, uint64_t length) {
    int s = -1;
    if (kind == nal_sps) s = sps;
    if (kind == nal_pps) s = pps;
    if (kind == nal_vps) s = vps;
    if (s < 0) return;
    // A later set of the same kind replaces the earlier one. The stored range starts at the header
    // byte, without the start code.
    data[s] = unit;
    size[s] = length;
}

bool find_parameter_sets(const uint8_t* data, uint64_t size, uint32_t fourcc, parameter_sets& out) {
    if (!data || size <= 4) return false;
    const uint8_t* end = data + size;
    const uint8_t *start, *unit;
    if (!find_start_code(data, end, start, unit)) return false;
    // `out` is added to, not cleared, so sets it already holds count as found. H.264 has no VPS
    // kind here, so unless `out` came with one the walk runs to the end and the last SPS and PPS
    // win.
    for (;;) {
        const nal_unit_kind kind = classify_nal_unit(fourcc, *unit);
        const uint8_t *next_start, *next_unit;
        const bool more = find_start_code(unit + 1, end, next_start, next_unit);
        // A unit ends where the next start code begins: in 00 00 00 01 67 AA BB 00 00 00 01 68 CE
        // the SPS runs from index 4 to 7, three bytes.
        out.store(kind, unit, uint64_t((more ? next_start : end) - unit));
        if (out.has(parameter_sets::sps) && out.has(parameter_sets::pps) &&
            out.has(parameter_sets::vps))
            break;
        if (!more) break;
        unit = next_unit;
    }
    return out.has(parameter_sets::sps) && out.has(parameter_sets::pps);
}

rbsp_reader::rbsp_reader(const uint8_t* data, uint32_t size) : data_(data), end_(data ? size : 0) {
    refill();
}

void rbsp_reader::refill() {
    // Valid bits sit at the top of the cache with zeros below. After a refill at least 25 are
    // present unless the data has run out, which covers a 16-bit read.
    while (bit_count_ <= 24 && position_ < end_) {
        const uint8_t b = data_[position_++];
        // A 3 after two zeros is an emulation-prevention byte: 00 00 03 01 enters the cache as 00
        // 00 01. The zero count restarts behind it.
        if (b == 3 && two_zeros_) {
            skipped_ = true;
            zero_ = two_zeros_ = false;
            continue;
        }
        skipped_ = false;
        cache_ |= uint32_t(b) << (24 - bit_count_);
        bit_count_ += 8;
        if (b == 0) {
            two_zeros_ = zero_;
            zero_ = true;
        } else {
            zero_ = two_zeros_ = false;
        }
    }
}

uint32_t rbsp_reader::read_bits(int n) {
    if (n <= 0) return 0;
    if (uint32_t(n) > bit_count_) overrun_ = true;  // missing bits read as zeros
    const uint32_t v = cache_ >> (32 - n);
    // Shifting a 32-bit value by 32 is undefined, so that case clears the cache.
    cache_ = n == 32 ? 0 : cache_ << n;
    bit_count_ = uint32_t(n) > bit_count_ ? 0 : bit_count_ - n;
    refill();
    return v;
}

void rbsp_reader::skip_bits(uint32_t n) {
    // Stopping at the overrun keeps a huge count from a damaged stream from looping on.
    while (n > 0 && !overrun_) {
        const int step = int(std::min<uint32_t>(n, 16));
        read_bits(step);
        n -= step;
    }
}

uint32_t rbsp_reader::read_ue() {
    int zeros = 0;
    while (read_bits(1) == 0) {
        // The limit of 31 zeros keeps the shift below in range.
        if (overrun_ || ++zeros >= 32) {
            overrun_ = true;
            return ue_overflow;
        }
    }
    if (zeros == 0) return 0;
    uint32_t v = 0;
    // Split to stay within 16 bits a read: 20 zeros are followed by a read of 4 bits and one of
    // 16.
    if (zeros > 16) {
        v = read_bits(zeros - 16) << 16;
        v |= read_bits(16);
    } else {
        v = read_bits(zeros);
    }
    if (overrun_) return ue_overflow;
    // For 00101 there are two zeros, the two bits after the 1 read 1, and 1 + 3 gives 4. The
    // largest result, with 31 zeros, is 0xfffffffe, so it cannot be mistaken for `ue_overflow`.
    return v + ((1u << zeros) - 1);
}

int32_t rbsp_reader::read_se() {
    const uint32_t k = read_ue();
    if (k == ue_overflow) return 0;
    // Codes 1, 2, 3, 4 map to 1, -1, 2, -2. A failed read gives 0 above, which only `exhausted()`
    // tells apart from a real 0.
    return (k & 1) ? int32_t((k >> 1) + 1) : -int32_t(k >> 1);
}

namespace {

// The HEVC SPS search: a window of the last four stream bytes (emulation
// prevention dropped) slides a byte at a time until it reads 00 00 00 01 and
// the byte behind it is an SPS header. Gives that header byte's index.
bool find_hevc_sps(const uint8_t* data, uint32_t size, uint32_t& header) {
    uint32_t window = 0;
    int loaded = 0;
    bool zero = false, two_zeros = false;
    bool expect_header = false;
    for (uint32_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == 3 && two_zeros) {
            zero = two_zeros = false;
            continue;
        }
        if (b == 0) {
            two_zeros = zero;
            zero = true;
        } else {
            zero = two_zeros = false;
        }
        if (expect_header) {
            expect_header = false;
            // The mask keeps the six type bits, so 0x42 and 0x43 both pass as type 33.
            if ((b & 0x7e) == 0x42) {
                header = i;
                return true;
            }
        }
        window = window << 8 | b;
        // The window starts as zeros, so without the count a stream beginning 00 01 would look
        // like a full start code.
        if (++loaded >= 4 && window == 1) expect_header = true;
    }
    return false;
}

}  // namespace

bool hevc_sps_high_bit_depth(const uint8_t* data, uint32_t size, uint8_t* found) {
    if (!data || size == 0) return false;
    uint32_t header;
    if (!find_hevc_sps(data, size, header) || size - header < 6) return false;
    sequence_info info;
    // Skips the two-byte HEVC NAL header; the size check above leaves at least four bytes behind
    // it.
    rbsp_reader r(data + header + 2, size - header - 2);
    walk_hevc_sps(r, info, hevc_walk_until::bit_depth);
    if (found) *found = 1;
    return info.bit_depth_luma_minus8 + info.bit_depth_chroma_minus8 != 0;
}

bool read_hevc_colour_description(const uint8_t* data, uint32_t size, hevc_colour_description* out) {
    if (!data || size == 0 || !out) return false;
    *out = hevc_colour_description{};
    uint32_t header;
    if (!find_hevc_sps(data, size, header) || size - header < 6) return false;
    sequence_info info;
    rbsp_reader r(data + header + 2, size - header - 2);
    const bool whole = walk_hevc_sps(r, info, hevc_walk_until::colour);
    // The depth is kept even if the walk fails further on and the result is false. The larger
    // plane counts: luma 2 and chroma 0 give 10 bits.
    if (info.bit_depth_known)
        out->bit_depth = std::max(info.bit_depth_luma_minus8, info.bit_depth_chroma_minus8) + 8;
    if (!whole) return false;
    if (info.signal_type_present) out->full_range = info.full_range;
    if (info.colour_description_present) {
        out->colour_primaries = info.colour_primaries;
        out->transfer_characteristics = info.transfer_characteristics;
        out->matrix_coefficients = info.matrix_coefficients;
    }
    return true;
}

bool nal_unit_buffer::grow(uint64_t capacity) {
    // The limit also keeps the added padding from wrapping the size.
    if (capacity > (uint64_t(1) << 40)) return false;
    // The result goes to a local first, so a failed `realloc` leaves the old buffer and its
    // content in place.
    auto* p = static_cast<uint8_t*>(std::realloc(data_, size_t(capacity + decoder_input_padding)));
    if (!p) return false;
    data_ = p;
    capacity_ = capacity;
    std::memset(data_ + used_, 0, size_t(capacity_ - used_ + decoder_input_padding));
    return true;
}

bool nal_unit_buffer::reserve(uint64_t size) {
    clear();
    return reserve_keeping(size);
}

bool nal_unit_buffer::reserve_keeping(uint64_t size) {
    if (data_ && capacity_ >= size) return true;
    return grow(size);
}

bool nal_unit_buffer::append_nal_unit(const uint8_t* unit, uint64_t length) {
    if (length > 0xffffffffu) return false;
    const uint64_t needed = used_ + length + 4;
    // Growing may move the storage, so `unit` must not point into this buffer.
    if ((!data_ || capacity_ < needed) && !grow(needed)) return false;
    uint8_t* p = data_ + used_;
    // A length of 300 is stored as 00 00 01 2C.
    p[0] = uint8_t(length >> 24);
    p[1] = uint8_t(length >> 16);
    p[2] = uint8_t(length >> 8);
    p[3] = uint8_t(length);
    if (length) std::memcpy(p + 4, unit, size_t(length));
    used_ = needed;
    // After a `clear`, bytes of an earlier sample can still lie here, so the padding is zeroed
    // again on each append.
    std::memset(data_ + used_, 0, decoder_input_padding);
    return true;
}

void nal_unit_buffer::clear() {
    // Once empty, the padding is the first 64 bytes. If fewer were used, the rest of them are
    // already zero from the old padding, so clearing the used ones is enough.
    if (data_ && used_) std::memset(data_, 0, size_t(std::min<uint64_t>(used_, decoder_input_padding)));
    used_ = 0;
}

void nal_unit_buffer::release() {
    std::free(data_);
    data_ = nullptr;
    capacity_ = 0;
    used_ = 0;
}

}  // namespace Processing::VYN::Codecs::details::h26x
