/*
 * Exercises a store of named status values that passes on only what changed. Names outside the
 * monitor's schema are dropped, the rest are compared with the stored value, and the differences
 * go to publish() or to attached targets. Attaching first hands over the stored values in full and
 * then the changes, under the id given at that moment. Detaching stops delivery but not storing.
 */
#include "tdns/monitor/monitor.h"

#include <gtest/gtest.h>

using namespace vyn::common;

namespace {

// The sender schema with every publication recorded.
class recording_monitor : public monitor {
public:
    recording_monitor() : monitor(sender::monitor::schema()) {}
    std::vector<name_value_list> published;

protected:
    void publish(const name_value_list& changes) override { published.push_back(changes); }
};

TEST(Monitor, SchemasInOrder) {
    const auto& s = sender::monitor::schema();
    // Positions are checked as well as names, so inserting or reordering a schema entry fails here
    // even when the names are still present.
    ASSERT_EQ(s.size(), 26u);
    EXPECT_EQ(s[0].name, "sdk-version");
    EXPECT_EQ(s[18].name, "video-has-alpha");
    EXPECT_EQ(s[22].type, "int64");
    EXPECT_EQ(s[25].name, "tally-on-preview");
    const auto& r = receiver::monitor::schema();
    ASSERT_EQ(r.size(), 19u);
    EXPECT_EQ(r[17].name, "video-has-alpha");
    EXPECT_EQ(r[18].name, "video-receive-mode");
    sender::monitor sm;
    receiver::monitor rm;
    EXPECT_TRUE(sm.in_schema("tally-on-program"));
    EXPECT_FALSE(rm.in_schema("tally-on-program"));
    EXPECT_TRUE(rm.in_schema("audio-receive-mode"));
    EXPECT_FALSE(sm.in_schema("audio-receive-mode"));
    // Lookup is case-sensitive: a capital T makes it an unknown name.
    EXPECT_FALSE(sm.in_schema("Tally-on-program"));
}

TEST(Monitor, PublishesOnlyChangedSchemaPairsInOrder) {
    recording_monitor m;
    // The unknown name is left out without stopping the update. The published pairs keep the order
    // in which they were passed, video before audio, and are not sorted.
    m.update({{"video-frames-sent", "1"}, {"no-such-name", "x"}, {"audio-frames-sent", "2"}});
    ASSERT_EQ(m.published.size(), 1u);
    EXPECT_EQ(m.published[0], (name_value_list{{"video-frames-sent", "1"}, {"audio-frames-sent", "2"}}));
    EXPECT_FALSE(m.value("no-such-name"));

    m.update({{"video-frames-sent", "1"}, {"audio-frames-sent", "2"}});
    EXPECT_EQ(m.published.size(), 1u);  // nothing changed

    // Pairs are compared one after the other with the value stored at that moment: video stays at
    // 1 and is dropped, audio goes from 2 to 3 and then from 3 to 4. Both steps are published and
    // the last one remains.
    m.update({{"video-frames-sent", "1"}, {"audio-frames-sent", "3"}, {"audio-frames-sent", "4"}});
    ASSERT_EQ(m.published.size(), 2u);
    EXPECT_EQ(m.published[1], (name_value_list{{"audio-frames-sent", "3"}, {"audio-frames-sent", "4"}}));
    EXPECT_EQ(m.value("audio-frames-sent"), "4");
}

TEST(Monitor, SetPropertyForms) {
    recording_monitor m;
    m.set_property("tally-on-program", "true");
    m.set_property("tally-on-program", "true");
    m.set_property("not-in-schema", "x");
    m.set_property("source-name");  // a new name with the empty text is a change
    m.set_property_string("source-url", std::string("http://a"));
    // Five calls give three publications: the repeated "true" and the name outside the schema
    // publish nothing.
    ASSERT_EQ(m.published.size(), 3u);
    EXPECT_EQ(m.published[1], (name_value_list{{"source-name", ""}}));
    // A snapshot is sorted by name, so "tally-on-program" comes last although it was set first.
    EXPECT_EQ(m.snapshot(), (name_value_list{{"source-name", ""}, {"source-url", "http://a"},
                                             {"tally-on-program", "true"}}));
}

struct recording_target : i_status_target {
    std::vector<std::pair<vyn::tdns::unique_id, name_value_list>> got;
    void publish(const vyn::tdns::unique_id& id, const name_value_list& changes) override { got.emplace_back(id, changes); }
};

TEST(Monitor, AttachHandsTheTargetsEverythingThenOnlyChanges) {
    receiver::monitor m;
    recording_target a, b;
    const auto id = vyn::tdns::unique_id::generate();
    m.set_property("video-codec", "TQC2");
    m.set_property("connection-state", "connected");
    m.set_property("tally-on-program", "true");  // not in the receiver schema
    EXPECT_FALSE(m.is_attached());
    m.attach({&a, &b}, id);
    EXPECT_TRUE(m.is_attached());
    // The initial hand-over is one sorted list, whatever the order of the earlier calls.
    const name_value_list all{{"connection-state", "connected"}, {"video-codec", "TQC2"}};
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].first, id);
    EXPECT_EQ(a.got[0].second, all);
    EXPECT_EQ(b.got.size(), 1u);
    // Attaching again with an unchanged target list is ignored as a whole, so the new id is not
    // taken over and the next change still carries the first one.
    m.attach({&a, &b}, vyn::tdns::unique_id::generate());  // the same list: nothing, id kept
    m.set_property("video-codec", "TQC0");
    ASSERT_EQ(a.got.size(), 2u);
    EXPECT_EQ(a.got[1], std::make_pair(id, name_value_list{{"video-codec", "TQC0"}}));
    m.clear();
    EXPECT_FALSE(m.is_attached());
    // Nobody is told of this value, but it is stored and appears in the full list of the next
    // attach.
    m.set_property("video-codec", "TQC7");
    EXPECT_EQ(a.got.size(), 2u);
    m.attach({&a}, id);  // values set while detached arrive in full
    EXPECT_EQ(a.got.back().second, (name_value_list{{"connection-state", "connected"}, {"video-codec", "TQC7"}}));
    // Attaching an empty target list has the same effect as clear().
    m.attach({}, id);
    EXPECT_FALSE(m.is_attached());
}

}  // namespace
