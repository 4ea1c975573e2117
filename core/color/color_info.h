#pragma once
// The colour space of a frame's pixels as carried in its XML metadata: one
// vyn_color_info element with primaries, transfer and matrix attributes,
// named values or ITU-T H.273 code points.
#include <cstdint>
#include <string>

class color_info {
public:
    // Field codes: 0 unspecified, then bt_601, bt_709, bt_2020 and
    // bt_2100 (transfer: bt_2100_hlg 4, bt_2100_pq 5).
    struct h273 {
        uint16_t primaries, transfer, matrix;
    };

    void reset() { primaries_ = transfer_ = matrix_ = 0; }

    // Reads the element at the root of text, or as a child of a root named
    // container (when given). True when the element was found.
    bool parse(const char* text, const char* container = nullptr);

    // The element without indentation; empty when nothing is specified.
    std::string write_xml() const;

    bool is_hdr() const { return transfer_ == 4 || transfer_ == 5; }
    bool is_wide_gamut() const { return primaries_ == 3 || primaries_ == 4; }
    // all: every field is specified; otherwise at least one.
    bool is_specified(bool all) const;

    bool missing() const { return missing_ != 0; }
    int32_t primaries() const { return primaries_; }
    int32_t transfer() const { return transfer_; }
    int32_t matrix() const { return matrix_; }
    void set_primaries(int32_t code) { primaries_ = code; }
    void set_transfer(int32_t code) { transfer_ = code; }
    void set_matrix(int32_t code) { matrix_ = code; }

    bool equals(const color_info& other) const;
    bool differs(const color_info& other) const { return !equals(other); }

    // The value text of a code; "unspecified" (or the empty text when asked)
    // for 0 and unknown codes.
    static std::string primaries_name(int32_t code, bool empty_when_unknown = false);
    static std::string transfer_name(int32_t code, bool empty_when_unknown = false);
    static std::string matrix_name(int32_t code, bool empty_when_unknown = false);

    h273 to_h273() const;
    void from_h273(uint16_t primaries, uint16_t transfer, uint16_t matrix);

private:
    int32_t missing_ = 1;
    int32_t primaries_ = 0;
    int32_t transfer_ = 0;
    int32_t matrix_ = 0;
};
