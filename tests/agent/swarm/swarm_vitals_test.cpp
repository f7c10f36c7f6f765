// Members' vitals: clock texts, summaries, the log ring and the verdict lines.
#include "agent/swarm/swarm_vitals.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Times are milliseconds since 1970 and offsets are seconds. A time of 0 stands for no time and
// gives an empty text, which is why the other cases start at one second.
TEST(SwarmClock, HoursAndMinutesOfTheLocalDay)
{
    EXPECT_EQ(clock_hhmm_at(0, 3 * 3600), "");
    EXPECT_EQ(clock_hhmm_at(1000, 3 * 3600), "03:00");
    // 1 s less 5 h is -17999 s; brought back into the day that is 68401 s, or 19:00:01. A plain
    // remainder would stay negative.
    EXPECT_EQ(clock_hhmm_at(1000, -5 * 3600), "19:00"); // west of UTC near 1970
    EXPECT_EQ(clock_hhmm_at(86399999, 0), "23:59");
}

TEST(SwarmClip, FirstLineTrimmedToTwoHundredCharacters)
{
    EXPECT_EQ(first_line_clip("  ok  \r\nmore"), "ok");
    EXPECT_EQ(first_line_clip("\nlater"), "");
    // The limit counts characters and not bytes: of 250 characters of two bytes each, 200 are
    // kept, which makes 400 bytes.
    std::string long_line;
    for (int i = 0; i < 250; ++i)
        long_line += "\xC3\xA9";
    EXPECT_EQ(first_line_clip(long_line).size(), 400u);
}

TEST(SwarmVitalsLog, StampedCutAtACharacterAndKeptToFourHundred)
{
    MemberVitals vitals;
    // 3723000 ms are 3723 s: one hour, two minutes and three seconds. The 240 letters fit exactly,
    // so they stay uncut and only the second line goes.
    vitals_log_push_at(vitals, 3723000, 0, std::string(240, 'a') + "\nsecond");
    EXPECT_EQ(vitals.log.back(), "01:02:03 " + std::string(240, 'a'));
    // 239 letters and a two-byte character make 241 bytes. A cut at byte 240 would split the
    // character, so it is dropped whole and the cut is marked. A time of 0 is stamped here, unlike
    // in `clock_hhmm_at`.
    vitals_log_push_at(vitals, 0, 0, std::string(239, 'a') + "\xC3\xA9");
    EXPECT_EQ(vitals.log.back(), "00:00:00 " + std::string(239, 'a') + "\xE2\x80\xA6");
    vitals_log_push_at(vitals, 0, 0, "\nhidden");
    EXPECT_EQ(vitals.log.back(), "00:00:00 ");
    vitals_log_push_at(vitals, 0, 0, "x\r\n");
    EXPECT_EQ(vitals.log.back(), "00:00:00 x");
    // Four lines are in already and 397 follow, 401 in all. The oldest falls out, so the second
    // push is now at the front, while `log_total` still counts the one dropped.
    for (int i = 4; i < 401; ++i)
        vitals_log_push_at(vitals, 0, 0, std::to_string(i));
    EXPECT_EQ(vitals.log.size(), 400u);
    EXPECT_EQ(vitals.log_total, 401u);
    EXPECT_EQ(vitals.log.front(), "00:00:00 " + std::string(239, 'a') + "\xE2\x80\xA6");
}

TEST(SwarmVitals, EntriesPerIncarnationAndTheVerdictLines)
{
    std::vector<MemberVitals> list;
    // Asking for a name and incarnation not yet listed adds an entry, so the two calls for ann
    // make two entries and the third call finds the first again.
    member_vitals_entry(list, "ann", 0).tokens = 5;
    EXPECT_EQ(member_vitals_entry(list, "ann", 1).tokens, 0u);
    EXPECT_EQ(member_vitals_entry(list, "ann", 0).tokens, 5u);
    EXPECT_EQ(list.size(), 2u);
    // Taken only now that the list has its final size; adding an entry could move the others and
    // leave this reference dangling.
    MemberVitals& vitals = list[0];
    const struct {
        MemberCheckOutcome outcome;
        int32_t code;
        std::string_view line;
    } cases[] = {
        {MemberCheckOutcome::FailedNoCode, 0, "\xE2\x9C\x97 check failed: no exit code"},
        {MemberCheckOutcome::FailedWithCode, 2, "\xE2\x9C\x97 check failed: exit 2"},
        {MemberCheckOutcome::Passed, 0, "\xE2\x9C\x93 check passed"},
        {MemberCheckOutcome::NoChanges, 0, "\xC2\xB7 check not run: the worktree holds no changes"},
        {MemberCheckOutcome::WorktreeGone, 0, "\xE2\x9C\x97 check not run: the worktree is gone from the disk"},
    };
    for (const auto& c : cases) {
        // Set again before each verdict, because each one must end the activity, also those where
        // no check ran.
        vitals.activity_kind = CheckActivity::Checking;
        vitals_check_verdict(vitals, c.outcome, c.code, 1000);
        EXPECT_EQ(vitals.activity_kind, CheckActivity::None);
        EXPECT_TRUE(vitals.log.back().ends_with(c.line)) << vitals.log.back();
    }
    const size_t lines = vitals.log.size();
    // The outcome `Nothing` leaves the log as it was.
    vitals_check_verdict(vitals, MemberCheckOutcome::Nothing, 0, 1000);
    EXPECT_EQ(vitals.log.size(), lines);
    // The notice is a function that is built first and then applied to the vitals with a time.
    // Only the first line of the reason reaches the log.
    vitals_merge_notice({MergeOutcome::Kind::NotMerged, 0}, "it conflicts\nwith more")(vitals, 1000);
    EXPECT_TRUE(vitals.log.back().ends_with("\xE2\x9C\x97 worktree not merged: it conflicts"));
}

TEST(SwarmVitals, UpdatesReachTheLiveMemberOfTheRunOnly)
{
    auto hub = std::make_shared<SwarmHub>();
    hub->swarm.emplace();
    hub->swarm->run_name = "run1";
    hub->swarm->members.resize(2);
    // Two records share the name, as after a member left and joined again. The killed one comes
    // first, so taking the first match would update the wrong incarnation.
    hub->swarm->members[0].name = hub->swarm->members[1].name = "ann";
    hub->swarm->members[0].state = MemberState::Killed;
    hub->swarm->members[1].incarnation = 1;
    int notified = 0;
    hub->set_change_listener([&] { ++notified; });
    swarm_update_vitals(*hub, "run1", "ann", vitals_merging());
    // The run's name does not match, so no entry is added and the activity stays `Merging`. The
    // listener is called all the same, hence the count of two.
    swarm_update_vitals(*hub, "run0", "ann", vitals_check_started());
    ASSERT_EQ(hub->swarm->vitals.size(), 1u);
    EXPECT_EQ(hub->swarm->vitals[0].incarnation, 1u);
    EXPECT_EQ(hub->swarm->vitals[0].activity_kind, CheckActivity::Merging);
    EXPECT_EQ(notified, 2);
}

} // namespace
} // namespace quarnel::agent
