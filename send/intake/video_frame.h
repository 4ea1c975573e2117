#pragma once
// The sender's own description of one video frame: the planes of an
// uncompressed picture (pointer and line stride) or the data blocks of a
// compressed one (pointer and byte count), with the picture's shape and times.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vyn::reference {

// The FourCC family that travels with a frame descriptor; 9 and above are
// compressed and passed through.
enum class colorspace_type : int32_t {
    uyvy = 0,  // UYVY, or UYVA as two planes
    bgra = 1,
    bgrx = 2,
    rgba = 3,
    rgbx = 4,
    i420 = 5,
    yv12 = 6,
    nv12 = 7,
    p216 = 8,  // P216, or PA16 as three planes
    tqc0 = 9,
    tqc2 = 10,
    tqc7 = 11,
    h264 = 12,
    hevc = 13,
    a264 = 14,
    aevc = 15,
};

constexpr bool is_compressed(colorspace_type c) { return int32_t(c) >= 9; }
constexpr bool is_tavicor(colorspace_type c) { return int32_t(c) >= 9 && int32_t(c) <= 11; }
constexpr bool is_h264_family(colorspace_type c) { return int32_t(c) >= 12 && int32_t(c) <= 15; }

namespace send {

struct plane {
    uint8_t* data = nullptr;
    int32_t size = 0;  // line stride, or a compressed block's byte count
};

// Up to four planes or blocks inside the object; a longer block list (a
// compressed frame given in many pieces) spills onto the heap.
class plane_list {
public:
    void clear() {
        count_ = 0;
        extra_.clear();
    }
    void push_back(plane p) {
        if (count_ < fixed_.size()) fixed_[count_] = p;
        else extra_.push_back(p);
        ++count_;
    }
    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    plane& operator[](size_t i) { return i < fixed_.size() ? fixed_[i] : extra_[i - fixed_.size()]; }
    const plane& operator[](size_t i) const { return i < fixed_.size() ? fixed_[i] : extra_[i - fixed_.size()]; }

private:
    std::array<plane, 4> fixed_{};
    std::vector<plane> extra_;
    size_t count_ = 0;
};

// Wire frame-format codes of the video typed header.
enum wire_format : int32_t { wire_progressive = 0, wire_field_0 = 1, wire_field_1 = 2, wire_interleaved = 3 };
constexpr bool is_single_field(int32_t wire) { return wire == wire_field_0 || wire == wire_field_1; }

struct video_frame {
    plane_list planes;
    uint32_t data_size = 0;  // compressed: sum of the block sizes
    int32_t width = 0, height = 0;
    int32_t rate_n = 60000, rate_d = 1001;
    int32_t frame_format = wire_progressive;
    float aspect = 0.0f;
    int64_t timecode = 0;
    int64_t timestamp = 0;
};

}  // namespace send
}  // namespace vyn::reference
