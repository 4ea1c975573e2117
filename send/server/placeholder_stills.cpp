/*
 * Draws simple pictures in memory, encodes them and keeps the results in static storage. The first
 * call to placeholder_still codes all six; later calls only look one up.
 */
#include "send/server/placeholder_stills.h"

#include <memory>
#include <mutex>

#include "codecs/tavicor/encoder/tqc_encoder.h"
#include "core/cpu/cpu_features.h"

namespace vyn::reference::send {
namespace {

// A dark picture with a band across its middle and a frame around it; each
// kind has its own band colour, so a viewer can tell what stands in.
std::vector<std::uint8_t> draw(std::uint32_t width, std::uint32_t height, still_kind kind) {
    const std::uint32_t stride = width * 2;
    std::vector<std::uint8_t> uyvy(std::size_t(stride) * height);
    static constexpr std::uint8_t band[3][3] = {{90, 70, 200}, {180, 110, 100}, {150, 160, 60}};  // Y, U, V
    const auto& c = band[int(kind)];
    // Scales with the picture: 31 lines at height 1080, 11 at 360.
    const std::uint32_t border = height / 36 + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t* row = uyvy.data() + std::size_t(y) * stride;
        const bool in_band = y >= height * 2 / 5 && y < height * 3 / 5;
        for (std::uint32_t x = 0; x < width; x += 2) {
            // Works on pixel pairs, so a pair that only partly reaches into the border is painted
            // as border. At width 1920 both sides come out 32 pixels wide.
            const bool edge = y < border || y >= height - border || x < border || x + 2 > width - border;
            std::uint8_t yy = 24, u = 128, v = 128;
            if (edge) yy = 200;
            else if (in_band) yy = c[0], u = c[1], v = c[2];
            // Two pixels share one U and one V, so a pair takes four bytes and starts at x * 2.
            std::uint8_t* p = row + x * 2;
            p[0] = u, p[1] = yy, p[2] = v, p[3] = yy;
        }
    }
    return uyvy;
}

std::vector<std::uint8_t> encode(std::uint32_t width, std::uint32_t height, still_kind kind) {
    const auto picture = draw(width, height, kind);
    std::unique_ptr<tqc_encoder, void (*)(tqc_encoder*)> e(tqc_encoder_create(), tqc_encoder_free);
    // Mode 2 is 4:2:2 without alpha ("TQC2"); the old framing uses no skip blocks.
    if (!e || !tqc_encoder_init(e.get(), width, height, 80, false, false, tqc_input_uyvy, 2, vyn::cpu::features(),
                                nullptr))
        return {};
    tqc_picture pic{};
    pic.width = width;
    pic.height = height;
    pic.plane[0] = picture.data();
    pic.stride[0] = width * 2;
    // Sized for the raw picture plus 64 KiB of room, then cut to the length the encoder returns; a
    // result of 0 leaves the still empty.
    std::vector<std::uint8_t> out(picture.size() + 65536);
    out.resize(tqc_encode_progressive(e.get(), &pic, out.data(), out.size()));
    out.shrink_to_fit();
    return out;
}

}  // namespace

still_picture placeholder_still(still_kind kind, bool full) {
    static std::once_flag once;
    static std::vector<std::uint8_t> stills[3][2];
    // A still that failed to encode stays empty, as this is not run again. The vectors are not
    // changed afterwards, which keeps the returned pointers valid.
    std::call_once(once, [] {
        for (int k = 0; k < 3; ++k) {
            stills[k][1] = encode(1920, 1080, still_kind(k));
            stills[k][0] = encode(640, 360, still_kind(k));
        }
    });
    const auto& s = stills[int(kind)][full ? 1 : 0];
    return {s.data(), std::uint32_t(s.size())};
}

}  // namespace vyn::reference::send
