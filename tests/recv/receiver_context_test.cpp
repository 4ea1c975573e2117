/*
 * Checks results that receiver_context computes without a connection: the passthrough mask for a
 * pair of levels and local settings, and the quality text with its change counter.
 */
#include "recv/receiver/receiver_context.h"

#include <gtest/gtest.h>

#include "core/settings/settings.h"

using vyn::reference::recv::receiver_context;
using Processing::VYN::Config::settings;

namespace {

TEST(receiver_context, passthrough_mask_by_levels_and_local_keys) {
    struct row {
        unsigned level, audio;
        const char* json;
        std::uint64_t mask;
    };
    // In the rows with settings a false key only takes bits away: at levels 6 and 6 the protected
    // and opus keys clear 0xC0 from 0xFF and leave 0x3F.
    const row rows[] = {
        {0, 0, nullptr, 0x00},
        {1, 0, nullptr, 0x01},
        {2, 0, nullptr, 0x01},
        {3, 3, nullptr, 0x23},
        {4, 4, nullptr, 0x2B},
        {5, 5, nullptr, 0x7F},
        {6, 6, nullptr, 0xFF},
        {4, 0, R"({"vyn":{"codec":{"h264":{"passthrough":false}}}})", 0x09},
        {6, 6, R"({"vyn":{"codec":{"protected":{"passthrough":false},"opus":{"passthrough":false}}}})", 0x3F},
        {6, 6, R"({"vyn":{"codec":{"tqc":{"passthrough":false},"h265":{"passthrough":false},"aac":{"passthrough":false}}}})", 0xC6},
    };
    for (const auto& r : rows) {
        // A null json stands for no local settings, so those rows show the levels alone.
        auto store = settings::from_json(r.json);
        EXPECT_EQ(receiver_context::codec_passthrough_mask(r.level, r.audio, *store), r.mask)
            << r.level << " " << r.audio << " " << (r.json ? r.json : "");
    }
}

// The return value tells whether the quality changed. Setting the current value again returns
// false and leaves the number alone, so two real changes end at 2.
TEST(receiver_context, quality_message_counts_each_change) {
    receiver_context c(0, 0, 0, false, false, false);
    EXPECT_EQ(c.quality_message(), "<vyn_video quality=\"high\" quality_timestamp=\"0\"/>");
    EXPECT_FALSE(c.set_low_quality(false));
    EXPECT_TRUE(c.set_low_quality(true));
    EXPECT_EQ(c.quality_message(), "<vyn_video quality=\"low\" quality_timestamp=\"1\"/>");
    EXPECT_FALSE(c.set_low_quality(true));
    EXPECT_TRUE(c.set_low_quality(false));
    EXPECT_EQ(c.quality_message(), "<vyn_video quality=\"high\" quality_timestamp=\"2\"/>");

    // Starting low is not a change, so the number is still 0.
    receiver_context low(0, 0, 0, true, false, false);
    EXPECT_EQ(low.quality_message(), "<vyn_video quality=\"low\" quality_timestamp=\"0\"/>");
}

TEST(receiver_context, audio_or_metadata_only_has_no_quality) {
    // Each pass sets exactly one of the last two flags.
    for (bool audio : {false, true}) {
        receiver_context c(0, 0, 0, false, !audio, audio);
        EXPECT_TRUE(c.quality_message().empty());
        EXPECT_FALSE(c.set_low_quality(true));
    }
}

}  // namespace
