// The session's changes laid over a record read afresh: changed, added and removed keys and
// per-model entries go over, everything else stays as the record has it.
#include <gtest/gtest.h>

#include "state/settings/changed_copy.h"
#include "state/settings/load.h"
#include "state/settings/sections.h"

namespace quarnel::state {
namespace {

TEST(SettingsChangedCopy, OnlyWhatTheSessionChangedGoesOver)
{
    // The common starting point: a key counts as changed by the session only where current differs
    // from this.
    const Settings saved = settings_parse("steps = 5\ntheme = \"dark\"\n[output]\na = 1000\nb = 2000\n");
    Settings current = settings_clone(saved);
    current.theme = "nord";             // changed
    current.advisor = "m@x";            // added
    current.steps.reset();              // removed
    settings_set_model_output_limit(current, "a", 4000); // entry changed
    settings_set_model_output_limit(current, "b", std::nullopt); // entry removed
    settings_set_model_output_limit(current, "c", 9000); // entry added

    // The file meanwhile: another program set compact_at, and an entry the session never touched.
    Settings record = settings_parse("steps = 5\ntheme = \"dark\"\ncompact_at = 70\n[output]\na = 1000\nb = 2000\nz = 7\n");
    // The first argument is the one written to, then come the session's settings and the state
    // they started from. Swapping the last two would undo the session's changes instead of
    // applying them.
    settings_merge_changes(record, current, saved);
    EXPECT_EQ(record.theme, "nord");
    EXPECT_EQ(record.advisor, "m@x");
    // A key the session removed is removed from the record too, not left at the 5 it still had
    // there.
    EXPECT_FALSE(record.steps.has_value());
    EXPECT_EQ(record.compact_at, settings_parse("compact_at = 70\n").compact_at) << "not the session's to change";
    // a is updated in its place, b is gone, z was not the session's and stays, and the new c goes
    // to the end.
    const std::vector<KeyedValue<uint64_t>> expected = {{"a", 4000}, {"z", 7}, {"c", 9000}};
    EXPECT_EQ(record.model_output_limits, expected);
}

TEST(SettingsChangedCopy, NoChangeLeavesTheRecordAlone)
{
    // saved and record disagree on both keys, yet nothing may be copied: what counts is the
    // session against its start, and here they are the same.
    const Settings saved = settings_parse("steps = 5\n[efforts]\nm = \"high\"\n");
    Settings record = settings_parse("steps = 9\n[efforts]\nm = \"low\"\n");
    const Settings before = settings_clone(record);
    settings_merge_changes(record, saved, saved);
    EXPECT_TRUE(settings_equal(record, before));
}

TEST(SettingsChangedCopy, AReloadKeepsTheSessionsKeysAndTakesTheFilesOthers)
{
    const Settings base = settings_parse("theme = \"dark\"\n");
    Settings session = settings_clone(base);
    // The value is taken from a parse so that it has the form a read of the file would give.
    session.bell = settings_parse("bell = false\n").bell;
    // Changed here and in the file, to show that this key is left out of the merge.
    session.linear_team = "ENG";
    Settings file = settings_parse("theme = \"nord\"\nlinear_team = \"OPS\"\nshell = \"zsh\"\n");
    // On a reload the freshly read file is the record, so the outcome is the file's content with
    // the session's changes on top.
    settings_merge_changes(file, session, base);
    EXPECT_EQ(file.theme, "nord") << "the file's change stays";
    EXPECT_EQ(file.bell, session.bell) << "the session's change goes over";
    EXPECT_EQ(file.linear_team, "OPS") << "linear_team is the file's alone";
    EXPECT_EQ(file.shell, settings_parse("shell = \"zsh\"\n").shell);
}

TEST(SettingsChangedCopy, AnEffortTheSessionRemovedLeavesTheFileEvenWhenTheFileGainedOthers)
{
    const Settings base = settings_parse("[efforts]\na = \"high\"\nb = \"low\"\n");
    Settings session = settings_clone(base);
    // The level and its word are stored in separate lists, so removing an effort by hand means
    // erasing it from both.
    std::erase_if(session.model_efforts, [](const auto& e) { return e.key == "a"; });
    std::erase_if(session.model_effort_words, [](const auto& e) { return e.key == "a"; });
    Settings file = settings_parse("[efforts]\na = \"high\"\nb = \"low\"\nc = \"max\"\n[verbosity]\nm = \"low\"\n");
    const Settings before = settings_clone(file);
    settings_merge_changes(file, session, base);
    // a leaves because the session dropped it, b was untouched, and c, new in the file, survives.
    // The lists are merged entry by entry, not replaced whole.
    EXPECT_EQ(file.model_efforts, (std::vector<KeyedValue<ai::EffortLevel>>{{"b", ai::EffortLevel::Low}, {"c", ai::EffortLevel::Max}}));
    EXPECT_EQ(file.model_verbosity, before.model_verbosity) << "other sections are the file's";
}

} // namespace
} // namespace quarnel::state
