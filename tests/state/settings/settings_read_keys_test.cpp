// The key table: its order, lookup by name and the copy of one key between records.
#include "state/settings/load.h"
#include "state/settings/settings.h"

#include <gtest/gtest.h>
#include <set>

namespace quarnel::state {
namespace {

// A record with every field of the key table set away from its unset state.
Settings every_key_set()
{
    // Each value here must be one the parser accepts and must differ from the field's default,
    // because a refused or default value leaves the field equal to an unset record and
    // EveryRowReadsItsKeyAndCopiesItsFieldAlone then fails for that key. A key added to the table
    // needs a line here too. The [windows] section stays last, since in TOML a key written after a
    // header belongs to that section.
    return settings_parse(R"(effort = low
service_tier = priority
permission = auto
steps = 7
default = m@openai
rotation = [a, b]
council = [c]
advisor = adv
advisor_fallback = adv2
checker = chk
suggestions = sug
compactor = cmp
judge = jdg
advisor_effort = high
checker_effort = medium
suggestions_effort = off
judge_effort = max
compact_at = 70
context_max = 300k
clear_tools = 9
compact_keep = 10
fold_view = panel
theme = dark
sidebar = wide
questions = off
peers = on
peer_turns = 3
peers_bridge = br
peers_remote = off
todo_continue = off
auto_continue = on
hints = off
language = ru
follow_ups = on
prompt_buttons = off
prompt_button = review
deep_depth = quick
fallback = ring
search = off
image = off
image_model = im
fetch_fallback = off
bell = on
bash_timeout = 5
shell = zsh
env_passthrough = [HOME]
bash_path = ["/bin"]
claude_code_program = /opt/claude
claude_code_version_note = off
claude_code_update = off
restart_on_update = idle
updates = local
limits_switch = auto
limits_switch_at = 90
tool_output_bytes = 2k
inject_tokens = 3k
task_lanes = 2
task_minutes = 3
ultra_task_effort = low
autonomy = off
verify_edits = off
adaptive_effort = on
verbosity = low
execution_overlay = on
lean_verify = warn
notes = off
jobs_keep = 1m
subagent_idle = 2m
goal_check_timeout = 3m
goal_final_check = make
goal_audit = on
usage_refresh = 4
quota_auto_reset = on
recap_every = 5
index = off
index_files = 6
index_max_mib = 7
git = off
github = manual
checks_poll = 8
commit_scope = all
goal_turns = 9
goal_minutes = 10
goal_dollars = 11
goal_bell = true
memory = off
memory_recall = 12
memory_bytes = 13
memory_global = off
memory_dream = off
memory_dream_idle = 14
memory_dream_model = dm
memory_dream_cleanup = 15
schedules = off
schedule_notify = off
schedule_run_steps = 16
schedule_run_minutes = 17
schedule_run_dollars = 18
schedule_day_dollars = 19
schedule_days = 20
schedule_turns = 21
schedule_min_interval = 61
linear = on
linear_team = team
peers_relay_route = custom
peers_relay_url = wss://relay.example
peers_relay_machine = box
peers_relay_pin = sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef
peers_relay_ca = /ca.pem
goal_default_check = check
antigravity_credits = on
[windows]
m = 5
)");
}

TEST(SettingsReadKeys, TableHoldsTheKeysInTheirOrderOnce)
{
    // The size is asserted, not merely expected, so the indexed reads below do not run on a table
    // of another length. Adding or removing a row means changing this number, and a row inserted
    // before "fallback" also shifts the positions 4 and 37.
    ASSERT_EQ(SETTINGS_KEYS.size(), 109u);
    EXPECT_EQ(SETTINGS_KEYS.front().key, "effort");
    EXPECT_EQ(SETTINGS_KEYS[4].key, "default");
    EXPECT_EQ(SETTINGS_KEYS[37].key, "fallback");
    EXPECT_EQ(SETTINGS_KEYS.back().key, "peers_relay_ca");
    std::set<std::string_view> seen;
    // insert() returns false in .second when the key is already in the set, so a repeated row is
    // reported by its name.
    for (const SettingsKeyRow& row : SETTINGS_KEYS)
        EXPECT_TRUE(seen.insert(row.key).second) << row.key;
    // A name can be known to the settings and still have no row. The first two are fields that the
    // parser fills, and "zider_overlay" is a name that settings_copy_key_by_name accepts, yet the
    // lookup answers null for all of them.
    for (std::string_view without_row : {"goal_default_check", "antigravity_credits", "workflow_autorun", "zider_overlay"})
        EXPECT_EQ(settings_key_find(without_row), nullptr) << without_row;
}

TEST(SettingsReadKeys, EveryRowReadsItsKeyAndCopiesItsFieldAlone)
{
    const Settings full = every_key_set();
    for (const SettingsKeyRow& row : SETTINGS_KEYS) {
        // Starting from a default record means that any difference after the copy came from this
        // row. The check fails both when the parser did not take the key's line and when the row's
        // copy function does nothing.
        Settings one;
        row.copy(one, full);
        EXPECT_FALSE(one == Settings{}) << row.key << " was not read or not copied";
        // The other rows together do not reproduce the record: this field is the row's own.
        Settings reread;
        for (const SettingsKeyRow& other : SETTINGS_KEYS)
            if (&other != &row)
                other.copy(reread, full);
        EXPECT_FALSE(reread == full) << row.key << " is copied by another row";
    }
}

// The rows together carry the whole record except three fields. A new settings field that
// every_key_set fills but no row copies makes the comparison fail, until it gets a row or joins
// the exceptions.
TEST(SettingsReadKeys, CopyingEveryRowCopiesTheFirstTableAndLeavesTheRest)
{
    const Settings full = every_key_set();
    Settings copy;
    for (const SettingsKeyRow& row : SETTINGS_KEYS)
        row.copy(copy, full);
    // The expected record is built by subtraction: take the full one and put back to unset the two
    // keys without a row and the per-model windows, which come from a section and not from a key.
    Settings expected = full;
    expected.goal_default_check.reset();
    expected.antigravity_credits = SettingToggle::Unset;
    expected.model_windows.clear();
    EXPECT_TRUE(copy == expected);
    // The clone is compared on the full record, so the three fields that the rows leave out are
    // covered here as well.
    EXPECT_TRUE(settings_equal(settings_clone(full), full));
}

TEST(SettingsReadKeys, CopyByNameFollowsTheOldOverlayNameAndCase)
{
    // The source sets goal_default_check and fallback on purpose: if the name lookup wrongly took
    // "goal_default_check" or "Fallback", a value would be there to land in the untouched record.
    const Settings source = settings_parse("execution_overlay = on\ngoal_default_check = x\nfallback = ring\n");
    Settings dst;
    // The old name copies into the field of the new one: source has execution_overlay on, and
    // asking for "zider_overlay" turns on dst.execution_overlay.
    EXPECT_TRUE(settings_copy_key_by_name(dst, source, "zider_overlay"));
    EXPECT_EQ(dst.execution_overlay, SettingToggle::On);
    // Names match by exact case, and a refused name must return false and also leave the
    // destination as it was. A fresh record for each name keeps one wrong copy from hiding behind
    // another.
    for (std::string_view name : {"goal_default_check", "workflow_autorun", "nonsense", "Effort", "Fallback"}) {
        Settings untouched;
        EXPECT_FALSE(settings_copy_key_by_name(untouched, source, name)) << name;
        EXPECT_TRUE(untouched == Settings{}) << name;
    }
}

TEST(SettingsReadKeys, CopyingAnUnsetFallbackReleasesTheOldList)
{
    Settings dst = settings_parse("fallback = [a, b]\nsearch = off\nimage = off");
    // Without a real list in place first, the copies below would have nothing to release and the
    // test would prove nothing.
    ASSERT_EQ(dst.fallback.kind, FallbackKind::List);
    const Settings unset;
    // Copying an unset field is still a copy: it returns true and overwrites the old value with
    // the default, so the result reports a known key and not that a value was present.
    for (std::string_view key : {"fallback", "search", "image"})
        EXPECT_TRUE(settings_copy_key_by_name(dst, unset, key));
    EXPECT_TRUE(dst == Settings{});
}

} // namespace
} // namespace quarnel::state
