// The README's table of output formats 300 to 315, taken from README.md as
// it stands: the codecs each row hands out compressed must be the ones the
// receiver's passthrough mask lets through for that format at the default
// settings, and its layout of decoded Tavicor the one the format asks for.
#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/recv_create.h"
#include "core/settings/settings.h"
#include "recv/receiver/receiver_context.h"
#include "support/readme_section.h"

using vyn::reference::recv::receiver_context;
namespace R = vyn::reference::recv;

namespace {

struct format_row {
    int format = 0;
    std::string video, audio, decoded;
};

std::vector<format_row> format_rows() {
    std::vector<format_row> rows;
    for (const auto& c : vyn::test::readme_lines_matching(
             "Output formats 300 to 315", std::regex(R"(^\| (3[0-9][0-9]) \| ([^|]+) \| ([^|]+) \| ([^|]+) \|$)")))
        rows.push_back({std::stoi(c[0]), c[1], c[2], c[3]});
    return rows;
}

// The mask bits of a cell's comma-separated codec names; unknown names fail.
std::uint64_t bits_of(const std::string& cell, bool audio) {
    if (cell == "none") return 0;
    std::uint64_t bits = 0;
    std::istringstream names(cell);
    for (std::string name; std::getline(names, name, ',');) {
        name.erase(0, name.find_first_not_of(' '));
        if (!audio && name == "Tavicor") bits |= R::mask_tavicor;
        else if (!audio && name == "H.264") bits |= R::mask_h264;
        else if (!audio && name == "HEVC") bits |= R::mask_hevc;
        else if (!audio && name == "alpha pairs") bits |= R::mask_a264 | R::mask_aevc;
        else if (audio && name == "AAC") bits |= R::mask_aac;
        else if (audio && name == "Opus") bits |= R::mask_opus;
        else if (name == "protected") bits |= R::mask_protected;
        else ADD_FAILURE() << "the README names a codec this test does not know: \"" << name << "\"";
    }
    return bits;
}

TEST(readme_output_formats, each_row_hands_out_what_the_format_lets_through) {
    const std::vector<format_row> rows = format_rows();
    std::set<int> listed;
    const Processing::VYN::Config::settings defaults;
    for (const format_row& r : rows) {
        SCOPED_TRACE(r.format);
        listed.insert(r.format);
        const auto t = vyn::api::translate_output_format(r.format);
        ASSERT_TRUE(t.has_value()) << "the README lists a format the create call refuses";
        EXPECT_TRUE(t->output_unrestricted);
        const std::uint64_t mask = receiver_context::codec_passthrough_mask(t->passthrough_level,
                                                                            t->audio_passthrough_level, defaults);
        const std::uint64_t video = bits_of(r.video, false), audio = bits_of(r.audio, true);
        EXPECT_EQ(mask, video | audio) << "video \"" << r.video << "\", audio \"" << r.audio << "\"";
        // The protected forms are one bit for video and audio alike, so the
        // mask cannot tell whether audio passes at all: its level does.
        EXPECT_EQ(r.audio == "none", t->audio_passthrough_level == 0) << "audio \"" << r.audio << "\"";
        if (r.decoded == "UYVY/UYVA") {
            EXPECT_FALSE(t->high_bit_depth);
            EXPECT_EQ(t->color_format, 0u);
            EXPECT_EQ(t->color_format_alpha, 0u);
        } else {
            EXPECT_EQ(r.decoded, "P216/PA16");
            EXPECT_TRUE(t->high_bit_depth);
            EXPECT_EQ(t->color_format, 8u);
            EXPECT_EQ(t->color_format_alpha, 8u);
        }
    }
    // Every format of the range but the one the README says is none.
    for (int f = 300; f <= 315; ++f)
        EXPECT_EQ(listed.count(f) == 1, vyn::api::translate_output_format(f).has_value()) << f;
    EXPECT_FALSE(vyn::api::translate_output_format(306).has_value());
}

}  // namespace
