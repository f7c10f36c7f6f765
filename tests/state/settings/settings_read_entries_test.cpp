// Top-level keys of settings.toml: each case is a text read whole and the record it must give.
#include "state/settings/apply_entry.h"
#include "state/settings/load.h"

#include <functional>
#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

using ai::EffortLevel;

// One text and the record it must give. A field that expect does not set must come out unset.
struct EntryCase {
    const char* text;
    std::function<void(Settings&)> expect; // fills the expected record from all unset
};

// Parses each text from scratch and compares the whole record, so a line that sets the right field
// but also touches another one fails as well. The text is printed on failure because all cases
// share this one check.
void check_cases(const std::vector<EntryCase>& cases)
{
    for (const EntryCase& c : cases) {
        Settings expected;
        c.expect(expected);
        EXPECT_TRUE(settings_parse(c.text) == expected) << "for: " << c.text;
    }
}

// For texts that must leave the record as if nothing had been written.
void none(Settings&) {}

// Lines are applied from top to bottom, and a refused value clears its key. 300 followed by "many"
// ends unset, while "many" followed by 300 ends at 300.
TEST(SettingsReadEntries, BadValueUndoesAnEarlierGoodLineAndTheLastLineWins)
{
    // Lines with no key, no equals sign or an unknown key are passed over without an error. Key
    // names are case-sensitive, so Effort is as unknown as unknown_key.
    check_cases({
        {"steps = 300\nsteps = many\n", none},
        {"steps = many\nsteps = 300\n", [](Settings& s) { s.steps = 300; }},
        {"= value\n", none},
        {"steps 300\n", none},
        {"Effort = high\n", none},
        {"workflow_autorun = whatever\n", none},
        {"unknown_key = 1\n", none},
    });
}

// Whether a word's case matters differs from key to key: "High" is refused for effort and "Retry"
// for lean_verify, but "HIGH" works for verbosity and "MAX" for deep_depth. The words for on and
// off differ as well, since verify_edits takes true while notes takes on and refuses true. Reusing
// one word reader for all keys would change what existing files mean.
TEST(SettingsReadEntries, ModelsRolesEffortsAndContext)
{
    // Number forms belong to the key. steps refuses underscores, clear_tools takes 120_000 but not
    // 120k, and context_max counts k and M in thousands, so 50k is 50000. Zero and off are let
    // through below the 50000 minimum of context_max, where 49999 is refused. compact_keep allows
    // a percent sign and at most 50, while compact_at refuses the sign and goes up to 100. Model
    // names may not contain an equals sign or a space.
    check_cases({
        {"effort = \"high\"", [](Settings& s) { s.effort = EffortLevel::High; }},
        {"effort = High", none},
        {"effort = auto", none},
        {"verbosity = HIGH", [](Settings& s) { s.verbosity = Verbosity::High; }},
        {"service_tier = priority", [](Settings& s) { s.service_tier = "priority"; }},
        {"service_tier = \"\"", none},
        {"permission = yolo", [](Settings& s) { s.permission = PermissionMode::Yolo; }},
        {"permission = Yolo", none},
        {"steps = 0", [](Settings& s) { s.steps = 0; }},
        {"steps = 1_000", none},
        {"steps = off", none},
        {"default = \"gpt-x@openai/work\"", [](Settings& s) { s.default_model = "gpt-x@openai/work"; }},
        {"default = @openai", [](Settings& s) { s.default_model = "@openai"; }},
        {"default = \"a=b\"", none},
        {"judge = gpt x", none},
        {"advisor_effort = max", [](Settings& s) { s.advisor_effort = EffortLevel::Max; }},
        {"ultra_task_effort = xhigh", [](Settings& s) { s.ultra_task_effort = EffortLevel::Xhigh; }},
        {"context_max = 49999", none},
        {"context_max = 0", [](Settings& s) { s.context_max = 0; }},
        {"context_max = off", [](Settings& s) { s.context_max = 0; }},
        {"context_max = 50k", [](Settings& s) { s.context_max = 50000; }},
        {"context_max = 1M", [](Settings& s) { s.context_max = 1000000; }},
        {"context_max = 1.5m", none},
        {"compact_keep = 50%", [](Settings& s) { s.compact_keep = 50; }},
        {"compact_keep = 51", none},
        {"compact_keep = %", none},
        {"compact_at = 80%", none},
        {"compact_at = 100", [](Settings& s) { s.compact_at = 100; }},
        {"compact_at = 101", none},
        {"compact_at = off", [](Settings& s) { s.compact_at = 0; }},
        {"clear_tools = 120k", none},
        {"clear_tools = 120_000", [](Settings& s) { s.clear_tools = 120000; }},
        {"deep_depth = MAX", [](Settings& s) { s.deep_depth = "thorough"; }},
        {"deep_depth = Quick", [](Settings& s) { s.deep_depth = "quick"; }},
        {"deep_depth = deep", none},
        {"verify_edits = true", [](Settings& s) { s.verify_edits = VerifyEdits::Nudge; }},
        {"verify_edits = false", [](Settings& s) { s.verify_edits = VerifyEdits::Off; }},
        {"notes = on", [](Settings& s) { s.notes = NotesMode::Auto; }},
        {"notes = true", none},
        {"lean_verify = retry", [](Settings& s) { s.lean_verify = LeanVerify::Retry; }},
        {"lean_verify = Retry", none},
        {"fold_view = row", [](Settings& s) { s.fold_view = FoldView::Row; }},
        {"autonomy = observe", [](Settings& s) { s.autonomy = Autonomy::Observe; }},
        {"adaptive_effort = false", [](Settings& s) { s.adaptive_effort = SettingToggle::Off; }},
    });
}

// Some accepted words are folded together: full and hidden both read as the automatic sidebar, and
// 2captcha gives the Rucaptcha value. The key zider_overlay fills the field execution_overlay, so
// a search for the key's name alone will not find the field. Leading slashes are cut from
// prompt_button, and a value of slashes alone is refused.
TEST(SettingsReadEntries, InterfaceToolsAndLimits)
{
    // Sizes count in 1024s whatever the spelling, so 1k is 1024 and 1MB is 1048576, within 1024 to
    // 16777216 bytes. inject_tokens counts in thousands, so 2k is 2000, its minimum. Durations are
    // kept in seconds: 10m is 600, 1H is 3600, and off is 0. In env_passthrough a bad name such as
    // MY-VAR is skipped and the rest kept, but one unquoted item in bash_path refuses the whole
    // list and clears the earlier one. Repeated folders are merged after trimming.
    check_cases({
        {"sidebar = full", [](Settings& s) { s.sidebar = SidebarMode::Auto; }},
        {"sidebar = hidden", [](Settings& s) { s.sidebar = SidebarMode::Auto; }},
        {"sidebar = wide", [](Settings& s) { s.sidebar = SidebarMode::Wide; }},
        {"theme = Dark", none},
        {"theme = dark-2", [](Settings& s) { s.theme = "dark-2"; }},
        {"language = English", [](Settings& s) { s.language = UiLanguage::English; }},
        {"language = ru", [](Settings& s) { s.language = UiLanguage::Russian; }},
        {"language = de", none},
        {"prompt_button = //review", [](Settings& s) { s.prompt_button = "review"; }},
        {"prompt_button = /", none},
        {"image_model = default", [](Settings& s) { s.image_model = "default"; }},
        {"image_model = \"a,b\"", none},
        {"tool_output_bytes = 1023", none},
        {"tool_output_bytes = 1k", [](Settings& s) { s.tool_output_bytes = 1024; }},
        {"tool_output_bytes = 64KiB", [](Settings& s) { s.tool_output_bytes = 65536; }},
        {"tool_output_bytes = 65536b", [](Settings& s) { s.tool_output_bytes = 65536; }},
        {"tool_output_bytes = 16MiB", [](Settings& s) { s.tool_output_bytes = 16777216; }},
        {"tool_output_bytes = 1MB", [](Settings& s) { s.tool_output_bytes = 1048576; }},
        {"tool_output_bytes = 16m", [](Settings& s) { s.tool_output_bytes = 16777216; }},
        {"tool_output_bytes = 16.5m", none},
        {"tool_output_bytes = 17m", none},
        {"inject_tokens = 1999", none},
        {"inject_tokens = 2k", [](Settings& s) { s.inject_tokens = 2000; }},
        {"inject_tokens = off", none},
        {"task_lanes = 0", none},
        {"task_lanes = 12", [](Settings& s) { s.task_lanes = 12; }},
        {"jobs_keep = 10m", [](Settings& s) { s.jobs_keep = 600; }},
        {"jobs_keep = off", [](Settings& s) { s.jobs_keep = 0; }},
        {"subagent_idle = 1H", [](Settings& s) { s.subagent_idle = 3600; }},
        {"bash_timeout = 1_800", [](Settings& s) { s.bash_timeout = 1800; }},
        {"bash_timeout = -5", none},
        {"bash_timeout = +5", [](Settings& s) { s.bash_timeout = 5; }},
        {"bash_timeout = off", [](Settings& s) { s.bash_timeout = 0; }},
        {"env_passthrough = *", [](Settings& s) { s.env_passthrough = {"*"}; }},
        {"env_passthrough = [HOME, \"PATH\", MY-VAR, \"*\"]",
         [](Settings& s) { s.env_passthrough = {"HOME", "PATH", "*"}; }},
        {"fetch_fallback = 2captcha", [](Settings& s) { s.fetch_fallback = FetchFallback::Rucaptcha; }},
        {"fetch_fallback = context.dev", [](Settings& s) { s.fetch_fallback = FetchFallback::ContextDev; }},
        {"fetch_fallback = Off", none},
        {"bell = on", [](Settings& s) { s.bell = SettingToggle::On; }},
        {"zider_overlay = off", [](Settings& s) { s.execution_overlay = SettingToggle::Off; }},
        {"bash_path = [\"/bin\", ' /bin ', '/usr/bin',]", [](Settings& s) { s.bash_path = {"/bin", "/usr/bin"}; }},
        {"bash_path = [\"/bin\"]\nbash_path = [a]", none},
        {"shell = 'C:\\tools\\bash.exe'", [](Settings& s) { s.shell = "C:\\tools\\bash.exe"; }},
        {"shell = \"\"", none},
    });
}

TEST(SettingsReadEntries, GoalsSchedulesMemoryAndUsage)
{
    // Several cases sit right at a limit. 42949673 dollars would be 4294967300 cents, just over
    // the largest unsigned 32-bit number, 4294967295. schedule_run_dollars stops at 10000,
    // schedule_days at 366, and memory_dream_idle runs up to 1440. off means 0 for some keys and
    // is refused by others, such as goal_check_timeout and limits_switch_at. quota_auto_reset
    // differs from the rest: an unknown word such as yes sets it to off instead of leaving it
    // unset.
    check_cases({
        {"goal_turns = 40.4", [](Settings& s) { s.goal_turns = 40; }},
        {"goal_turns = 40.5", [](Settings& s) { s.goal_turns = 41; }},
        {"goal_turns = $40", [](Settings& s) { s.goal_turns = 40; }},
        {"goal_turns = -1", none},
        {"goal_turns = off", [](Settings& s) { s.goal_turns = 0; }},
        {"goal_turns = inf", none},
        {"goal_turns = nan", none},
        {"goal_dollars = 2.5", [](Settings& s) { s.goal_dollars = 250; }},
        {"goal_dollars = $2.50", [](Settings& s) { s.goal_dollars = 250; }},
        {"goal_dollars = 42949673", none},
        {"goal_bell = off", none},
        {"goal_bell = false", [](Settings& s) { s.goal_bell = SettingToggle::Off; }},
        {"goal_bell = true", [](Settings& s) { s.goal_bell = SettingToggle::On; }},
        {"goal_check_timeout = 0", none},
        {"goal_check_timeout = off", none},
        {"goal_check_timeout = 2m", [](Settings& s) { s.goal_check_timeout = 120; }},
        {"goal_final_check = off", [](Settings& s) { s.goal_final_check = "off"; }},
        {"goal_final_check = \"  make test  \"", [](Settings& s) { s.goal_final_check = "make test"; }},
        {"goal_default_check = \"cargo test\"", [](Settings& s) { s.goal_default_check = "cargo test"; }},
        {"schedule_run_dollars = off", none},
        {"schedule_run_dollars = 10000", [](Settings& s) { s.schedule_run_dollars = 1000000; }},
        {"schedule_run_dollars = 10000.01", none},
        {"schedule_day_dollars = $0.505", [](Settings& s) { s.schedule_day_dollars = 51; }},
        {"schedule_days = 366", [](Settings& s) { s.schedule_days = 366; }},
        {"schedule_days = 367", none},
        {"schedule_min_interval = 59", none},
        {"schedule_min_interval = 60", [](Settings& s) { s.schedule_min_interval = 60; }},
        {"schedule_turns = off", [](Settings& s) { s.schedule_turns = 0; }},
        {"schedule_notify = bell", [](Settings& s) { s.schedule_notify = ScheduleNotify::Bell; }},
        {"memory_recall = 51", none},
        {"memory_recall = off", [](Settings& s) { s.memory_recall = 0; }},
        {"memory_recall = 1_0", none},
        {"memory_bytes = 65_536", [](Settings& s) { s.memory_bytes = 65536; }},
        {"memory_bytes = 65537", none},
        {"memory_dream_cleanup = on", [](Settings& s) { s.memory_dream_cleanup = 14; }},
        {"memory_dream_cleanup = 0", none},
        {"memory_dream_cleanup = 365", [](Settings& s) { s.memory_dream_cleanup = 365; }},
        {"memory_dream_idle = 1440", [](Settings& s) { s.memory_dream_idle = 1440; }},
        {"memory_dream_idle = 1441", none},
        {"memory_dream_idle = 0", none},
        {"memory_dream = daily", [](Settings& s) { s.memory_dream = MemoryDream::Daily; }},
        {"quota_auto_reset = yes", [](Settings& s) { s.quota_auto_reset = SettingToggle::Off; }},
        {"quota_auto_reset = true", [](Settings& s) { s.quota_auto_reset = SettingToggle::On; }},
        {"limits_switch_at = 0", none},
        {"limits_switch_at = off", none},
        {"limits_switch_at = 100", [](Settings& s) { s.limits_switch_at = 100; }},
        {"limits_switch = ask", [](Settings& s) { s.limits_switch = LimitsSwitch::Ask; }},
        {"usage_refresh = off", [](Settings& s) { s.usage_refresh = 0; }},
    });
}

// For the relay's url and machine name a bad line is ignored and the earlier good value stays,
// unlike steps, where it clears the key. The two-line cases hold that difference in place. An
// empty peers_bridge is a value of its own and not the same as unset.
TEST(SettingsReadEntries, PeersRepositoryIndexIntegrationsAndUpdates)
{
    // A pin needs the sha256: prefix and 64 hex digits, so the short sha256:abc below is refused.
    const std::string pin = "sha256:" + std::string(64, 'a');
    // Zero is refused for index_max_mib but allowed for index_files. checks_poll takes bare
    // seconds only, so 90 works and 90s does not. A tab inside the machine name makes that line
    // bad, which leaves box from the line before.
    check_cases({
        {"peers_bridge = ", [](Settings& s) { s.peers_bridge = ""; }},
        {"peers_bridge = \"\"", [](Settings& s) { s.peers_bridge = ""; }},
        {"peers_relay_url = \"tls://relay.example:9000\"\npeers_relay_url = ftp://x",
         [](Settings& s) { s.peers_relay_url = "tls://relay.example:9000"; }},
        {"peers_relay_url = ftp://x", none},
        {"peers_relay_machine = box\npeers_relay_machine = \"a\tb\"", [](Settings& s) { s.peers_relay_machine = "box"; }},
        {"peers_relay_ca = /etc/ca.pem", [](Settings& s) { s.peers_relay_ca = "/etc/ca.pem"; }},
        {"peers_relay_pin = sha256:abc", none},
        {"peers_relay_route = DROVIK", none},
        {"peers_relay_route = drovik", [](Settings& s) { s.peers_relay_route = RelayRoute::Drovik; }},
        {"peers_remote = own", [](Settings& s) { s.peers_remote = PeersRemote::Own; }},
        {"peer_turns = off", [](Settings& s) { s.peer_turns = 0; }},
        {"github = true", [](Settings& s) { s.github = GithubMode::On; }},
        {"github = yes", none},
        {"checks_poll = 90s", none},
        {"checks_poll = 90", [](Settings& s) { s.checks_poll = 90; }},
        {"commit_scope = staged", [](Settings& s) { s.commit_scope = CommitScope::Staged; }},
        {"index = true", [](Settings& s) { s.index = IndexMode::On; }},
        {"index_max_mib = 0", none},
        {"index_max_mib = 2_048", [](Settings& s) { s.index_max_mib = 2048; }},
        {"index_files = 0", [](Settings& s) { s.index_files = 0; }},
        {"claude_code_update = auto", [](Settings& s) { s.claude_code_update = ClaudeUpdate::Auto; }},
        {"claude_code_update = ask", none},
        {"claude_code_version_note = always", [](Settings& s) { s.claude_code_version_note = ClaudeVersionNote::Always; }},
        {"restart_on_update = seamless", [](Settings& s) { s.restart_on_update = RestartMode::Seamless; }},
        {"updates = site", [](Settings& s) { s.updates = UpdateSource::Site; }},
        {"linear_team = \" core \"", [](Settings& s) { s.linear_team = "core"; }},
        {"antigravity_credits = on", [](Settings& s) { s.antigravity_credits = SettingToggle::On; }},
    });
    // Checked apart from the table because EntryCase holds a bare char pointer, which would dangle
    // if it pointed into a string joined on the spot.
    Settings expected;
    expected.peers_relay_pin = pin;
    EXPECT_TRUE(settings_parse("peers_relay_pin = " + pin) == expected);
}

// A bad item costs only itself, so "x=y" drops out and its neighbours stay. A value without
// brackets is not a list at all, and it clears the list read before it.
TEST(SettingsReadEntries, ModelListsSkipBadItemsAndFollowOpenArrays)
{
    // An empty fallback list has the kind List and so differs both from off and from a key that
    // was not set. A list may also run over several lines, with its items gathered until the
    // closing bracket.
    check_cases({
        {"rotation = [\"a\", \"x=y\", \"b@openai\"]", [](Settings& s) { s.rotation = {"a", "b@openai"}; }},
        {"rotation = [\"a\"]\nrotation = a", none},
        {"council = [ a , @anthropic ]", [](Settings& s) { s.council = {"a", "@anthropic"}; }},
        {"fallback = ring", [](Settings& s) { s.fallback.kind = FallbackKind::Ring; }},
        {"fallback = on", none},
        {"fallback = false", [](Settings& s) { s.fallback.kind = FallbackKind::Off; }},
        {"fallback = []", [](Settings& s) { s.fallback.kind = FallbackKind::List; }},
        {"fallback = [\n\"a\",\n\"b\"]\n", [](Settings& s) { s.fallback = {FallbackKind::List, {"a", "b"}}; }},
    });

    // The steps behind a list that spans lines, called one at a time as a reader of the file
    // would.
    Settings s;
    // The return value says where the next line belongs. The bracket is still open here, so what
    // follows must be read as rotation items, and "a" is already stored.
    EXPECT_EQ(settings_apply_entry(s, "rotation = [\"a\","), SettingsSection::RotationArray);
    // False means the bracket was closed and the list is done. New items are added after those
    // already there, giving a and b.
    EXPECT_FALSE(settings_read_model_list_items(s.rotation, "\"b\"]"));
    EXPECT_EQ(s.rotation, (std::vector<std::string>{"a", "b"}));
    // Opened and closed on one line, so the next line is an ordinary key again.
    EXPECT_EQ(settings_apply_entry(s, "council = [\"a\"]"), SettingsSection::TopLevel);
    // An open bracket with no items yet is enough to switch to reading the fallback list.
    EXPECT_EQ(settings_apply_entry(s, "fallback = ["), SettingsSection::FallbackArray);
}

} // namespace
} // namespace quarnel::state
