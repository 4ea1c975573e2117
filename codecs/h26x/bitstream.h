#pragma once
// Reading H.264 and HEVC byte streams: start codes and where a NAL unit ends,
// the few NAL unit kinds the decoder acts on, the parameter sets of a buffer,
// a bit reader that drops emulation-prevention bytes, the HEVC bit-depth probe
// and colour description, and the buffer of length-prefixed NAL units that
// forms one sample. All readers work on the caller's bytes in place and never
// look outside the range they are given.
#include <cstddef>
#include <cstdint>

namespace Processing::VYN::Codecs::details::h26x {

// Bytes kept zero behind every buffer handed to the FFmpeg decoders.
inline constexpr size_t decoder_input_padding = 64;

// Finds the first 00 00 01 in [begin, end) that has at least two bytes behind
// it. `start` takes the start code's first byte (one zero before 00 00 01
// joins it), `after` the NAL unit's header byte. Both are null when none.
bool find_start_code(const uint8_t* begin, const uint8_t* end, const uint8_t*& start,
                     const uint8_t*& after);

enum nal_unit_kind : uint32_t {
    nal_slice = 0,
    nal_idr_slice = 1,
    nal_vps = 2,
    nal_sps = 3,
    nal_pps = 4,
    nal_access_unit_delimiter = 5,
    nal_sei = 6,
    nal_filler = 7,
    nal_other = 8,
};

// H.264 rules for the FourCC "H264", HEVC rules for every other FourCC. An
// H.264 unit of another kind is logged as ignored.
nal_unit_kind classify_nal_unit(uint32_t fourcc, uint8_t header);
nal_unit_kind classify_h264_nal_unit(uint8_t header);
nal_unit_kind classify_hevc_nal_unit(uint8_t header);

inline constexpr bool is_slice(nal_unit_kind k) { return k == nal_slice || k == nal_idr_slice; }

// Pointers into the caller's buffer, slots in the order SPS, PPS, VPS; a
// length of 0 marks an absent set.
struct parameter_sets {
    enum slot : int { sps = 0, pps = 1, vps = 2 };
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    uint64_t size[3] = {0, 0, 0};

    bool has(slot s) const { return size[s] != 0; }
    int count() const { return has(vps) ? 3 : 2; }
    void store(nal_unit_kind kind, const uint8_t* unit, uint64_t length);
};

// Collects the parameter sets of a buffer; for HEVC the walk stops once all
// three were seen. True when an SPS and a PPS were found.
bool find_parameter_sets(const uint8_t* data, uint64_t size, uint32_t fourcc, parameter_sets& out);

// Bit reader over one NAL unit's bytes with a 32-bit cache refilled a byte at
// a time whenever 24 bits or fewer are left; past the end it reads zeros.
class rbsp_reader {
public:
    rbsp_reader(const uint8_t* data, uint32_t size);

    // 0 to 16 bits, most significant first.
    uint32_t read_bits(int n);
    bool read_flag() { return read_bits(1) != 0; }
    void skip_bits(uint32_t n);
    // Exp-Golomb codes. A code with 32 or more leading zeros, or one cut off by
    // the end of the data, gives `ue_overflow` and leaves the reader exhausted.
    uint32_t read_ue();
    int32_t read_se();
    // True once a read needed bits beyond the end of the data.
    bool exhausted() const { return overrun_; }

    static constexpr uint32_t ue_overflow = 0xffffffffu;

private:
    void refill();

    const uint8_t* data_;
    uint32_t position_ = 0;
    uint32_t end_;
    uint32_t bit_count_ = 0;
    uint32_t cache_ = 0;
    bool zero_ = false;
    bool two_zeros_ = false;
    bool skipped_ = false;
    bool overrun_ = false;
};

// True when the first HEVC SPS of the buffer (behind a four-byte start code)
// has more than 8 bits per sample; `found`, when given, is set once an SPS was
// read and left alone otherwise.
bool hevc_sps_high_bit_depth(const uint8_t* data, uint32_t size, uint8_t* found);

struct hevc_colour_description {
    uint32_t bit_depth = 8;
    uint32_t full_range = 0;
    uint32_t transfer_characteristics = 1;
    uint32_t colour_primaries = 1;
    uint32_t matrix_coefficients = 1;
};

// Fills the record from the first HEVC SPS of the buffer (defaults first).
bool read_hevc_colour_description(const uint8_t* data, uint32_t size, hevc_colour_description* out);

// The NAL units of one sample, each behind its length as a 4-byte big-endian
// number. Growth is exact; the buffer never shrinks. `decoder_input_padding`
// zero bytes always follow the used bytes.
class nal_unit_buffer {
public:
    nal_unit_buffer() = default;
    ~nal_unit_buffer() { release(); }
    nal_unit_buffer(const nal_unit_buffer&) = delete;
    nal_unit_buffer& operator=(const nal_unit_buffer&) = delete;

    // Room for `size` bytes; empties the buffer. False when memory ran out.
    bool reserve(uint64_t size);
    // Keeps the content while making room.
    bool reserve_keeping(uint64_t size);
    // False (nothing appended) when memory ran out or the unit does not fit a
    // 32-bit length.
    bool append_nal_unit(const uint8_t* unit, uint64_t length);
    void clear();
    uint64_t size() const { return used_; }
    uint64_t capacity() const { return capacity_; }
    const uint8_t* data() const { return data_; }
    void release();

private:
    bool grow(uint64_t capacity);

    uint64_t capacity_ = 0;
    uint8_t* data_ = nullptr;
    uint64_t used_ = 0;
};

}  // namespace Processing::VYN::Codecs::details::h26x
