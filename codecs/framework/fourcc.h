/*
 * Builds FourCC constants at compile time and offers bit tests on them. Marking sets bit 7 of each
 * byte, which plain ASCII codes leave clear, so those can be marked and unmarked without loss. The
 * layout digit is taken from an unmarked upper-case code by subtraction and rotation, so one small
 * comparison checks the prefix and the last character together.
 */
#pragma once
// FourCC codes as little-endian u32 of their four characters, and the
// Tavicor layout digit that every codec choice tests.
#include <cstdint>

namespace Processing::VYN::Codecs {

// The first character lands in the lowest byte: "TQC0" becomes 0x30435154. Going through uint8_t
// stops a negative char from spreading its sign into the higher bytes.
constexpr uint32_t make_fourcc(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
           uint32_t(uint8_t(d)) << 24;
}

// The protected variant: bit 7 set in every byte.
constexpr uint32_t marked_fourcc(uint32_t code) { return code | 0x80808080u; }
// All four bits must be set; AAC, with only its lowest byte at 0xff, does not count as marked.
constexpr bool is_marked_fourcc(uint32_t code) { return (code & 0x80808080u) == 0x80808080u; }
// Restores the original only if that had no bit 7 of its own; AAC would come back as 0x7f.
constexpr uint32_t unmarked_fourcc(uint32_t code) { return code & 0x7f7f7f7fu; }

namespace fourcc {
inline constexpr uint32_t UYVY = make_fourcc('U', 'Y', 'V', 'Y');
inline constexpr uint32_t UYVA = make_fourcc('U', 'Y', 'V', 'A');
inline constexpr uint32_t P216 = make_fourcc('P', '2', '1', '6');
inline constexpr uint32_t PA16 = make_fourcc('P', 'A', '1', '6');
inline constexpr uint32_t NV12 = make_fourcc('N', 'V', '1', '2');
inline constexpr uint32_t NV16 = make_fourcc('N', 'V', '1', '6');
inline constexpr uint32_t NV24 = make_fourcc('N', 'V', '2', '4');
inline constexpr uint32_t YV12 = make_fourcc('Y', 'V', '1', '2');
inline constexpr uint32_t I420 = make_fourcc('I', '4', '2', '0');
inline constexpr uint32_t YUY2 = make_fourcc('Y', 'U', 'Y', '2');
inline constexpr uint32_t AYUV = make_fourcc('A', 'Y', 'U', 'V');
inline constexpr uint32_t YA20 = make_fourcc('Y', 'A', '2', '0');
inline constexpr uint32_t YA22 = make_fourcc('Y', 'A', '2', '2');
inline constexpr uint32_t YA44 = make_fourcc('Y', 'A', '4', '4');
inline constexpr uint32_t BGRA = make_fourcc('B', 'G', 'R', 'A');
inline constexpr uint32_t BGRX = make_fourcc('B', 'G', 'R', 'X');
inline constexpr uint32_t RGBA = make_fourcc('R', 'G', 'B', 'A');
inline constexpr uint32_t RGBX = make_fourcc('R', 'G', 'B', 'X');
inline constexpr uint32_t BGR_ = make_fourcc('B', 'G', 'R', ' ');
inline constexpr uint32_t RGB_ = make_fourcc('R', 'G', 'B', ' ');

inline constexpr uint32_t TQC0 = make_fourcc('T', 'Q', 'C', '0');
inline constexpr uint32_t TQC2 = make_fourcc('T', 'Q', 'C', '2');
inline constexpr uint32_t TQC3 = make_fourcc('T', 'Q', 'C', '3');
inline constexpr uint32_t TQC4 = make_fourcc('T', 'Q', 'C', '4');
inline constexpr uint32_t TQC7 = make_fourcc('T', 'Q', 'C', '7');
inline constexpr uint32_t TQC9 = make_fourcc('T', 'Q', 'C', '9');
inline constexpr uint32_t TQCB = make_fourcc('T', 'Q', 'C', 'B');
inline constexpr uint32_t TQCD = make_fourcc('T', 'Q', 'C', 'D');
inline constexpr uint32_t VYN3 = make_fourcc('V', 'Y', 'N', '3');
inline constexpr uint32_t VYN7 = make_fourcc('V', 'Y', 'N', '7');

inline constexpr uint32_t H264 = make_fourcc('H', '2', '6', '4');
inline constexpr uint32_t HEVC = make_fourcc('H', 'E', 'V', 'C');
inline constexpr uint32_t A264 = make_fourcc('A', '2', '6', '4');
inline constexpr uint32_t AEVC = make_fourcc('A', 'E', 'V', 'C');
inline constexpr uint32_t M2V1 = make_fourcc('M', '2', 'V', '1');
inline constexpr uint32_t VP90 = make_fourcc('V', 'P', '9', '0');

inline constexpr uint32_t FLTp = make_fourcc('F', 'L', 'T', 'p');
inline constexpr uint32_t PCMp = make_fourcc('P', 'C', 'M', 'p');
inline constexpr uint32_t fowt = make_fourcc('f', 'o', 'w', 't');
inline constexpr uint32_t sowt = make_fourcc('s', 'o', 'w', 't');
inline constexpr uint32_t twos = make_fourcc('t', 'w', 'o', 's');
inline constexpr uint32_t Opus = make_fourcc('O', 'p', 'u', 's');
// Not built from characters, unlike the other codes, and the only one here with a bit 7 set.
inline constexpr uint32_t AAC = 0x000000ffu;
}  // namespace fourcc

// The Tavicor layout digit: (code - "TQC0") rotated right by 24 bits, in
// 32-bit arithmetic; values above 9 are not Tavicor.
constexpr uint32_t tavicor_digit(uint32_t code) {
    // "TQC7" leaves 0x07000000, which rotates to 7. A difference in the first three characters
    // ends up in bits 8 to 31 and makes the result large. "TQCB" gives 18, and a marked "TQC0"
    // gives 0x80808080, so marked codes must be unmarked first.
    const uint32_t d = code - fourcc::TQC0;
    return (d >> 24) | (d << 8);
}

// Digits that the Tavicor decoder reads (TQC0, TQC2, TQC4, TQC7, TQC9).
constexpr bool tavicor_decodable_digit(uint32_t digit) {
    // Narrower than the digits scale_bitrate_for_tqc accepts: 1, 3 and 5 are left out.
    return digit == 0 || digit == 2 || digit == 4 || digit == 7 || digit == 9;
}

}  // namespace Processing::VYN::Codecs
