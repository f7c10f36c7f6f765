/*
 * Pins how a settings record becomes the text of a session file and how that text is read back.
 * One fully set record is rendered and compared byte for byte with a fixed block, then written as
 * a whole file for three readers: the program's own parser, the checked load and Python's tomllib.
 * Smaller records, empty but for a few fields, cover values that the writer drops or changes. The
 * last group covers the per-model and account sections, where an unwritable entry goes and its
 * neighbours stay. The full record and the fixed block describe the same keys, so they must be
 * edited together.
 */
#include "agent/settings/load_checked.h"
#include "state/settings/fresh_file.h"
#include "state/settings/key_block.h"
#include "state/settings/load.h"
#include "tests/support/tomllib_peer.h"

#include <gtest/gtest.h>

#include <set>

namespace quarnel::agent {
namespace {

using ai::EffortLevel;

// Every key the writer owns set to a value its reader takes.
state::Settings full_record()
{
    // A field left unset prints nothing, so a key added to the writer has to be set here too, or
    // the round trip would not exercise it. Some set values print nothing either:
    // SidebarMode::Auto and FetchFallback::Onion leave no line, so they could not stand in this
    // record.
    state::Settings s;
    s.effort = EffortLevel::High;
    s.permission = state::PermissionMode::Auto;
    s.theme = "dark-2";
    s.sidebar = state::SidebarMode::Compact;
    s.language = state::UiLanguage::Russian;
    s.service_tier = "priority";
    s.steps = 300;
    s.default_model = "gpt-x@openai";
    s.rotation = {"a@openai", "b@anthropic/work"};
    s.fallback = {state::FallbackKind::List, {"c@openai"}};
    s.council = {"d@openai"};
    s.search = {state::ListChoiceKind::List, {"brave", "gpt-x@openai"}};
    s.image = {state::ListChoiceKind::List, {"openai", "flux-2-pro@bfl"}};
    s.image_model = "gpt-image";
    s.fetch_fallback = state::FetchFallback::ContextDev;
    s.advisor = "adv@openai";
    s.advisor_effort = EffortLevel::Max;
    s.advisor_fallback = "adv2@openai";
    s.checker = "chk@openai";
    s.checker_effort = EffortLevel::Low;
    s.compactor = "cmp@openai";
    s.judge = "jdg@openai";
    s.judge_effort = EffortLevel::Medium;
    s.suggestions = "sug@openai";
    s.suggestions_effort = EffortLevel::Off;
    // Zero is a set value and not an absent one: it prints as `compact_at = 0`, while a default
    // record prints no such line.
    s.compact_at = 0;
    s.context_max = 400000;
    s.clear_tools = 100000;
    s.compact_keep = 20;
    s.fold_view = state::FoldView::Row;
    s.prompt_button = "review";
    s.deep_depth = "thorough";
    s.questions = state::SettingToggle::On;
    s.peers = state::SettingToggle::Off;
    s.peer_turns = 7;
    s.peers_relay_route = state::RelayRoute::Custom;
    s.peers_relay_url = "tls://relay.example.org:7427";
    s.peers_relay_machine = "box-1";
    // The digest is 64 hex digits, the length of a SHA-256 value of 32 bytes.
    s.peers_relay_pin = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    // The space in the path shows that it is carried inside the quotes unchanged.
    s.peers_relay_ca = "/etc/quarnel/relay ca.pem";
    s.todo_continue = state::SettingToggle::On;
    s.auto_continue = state::SettingToggle::Off;
    s.hints = state::SettingToggle::On;
    s.follow_ups = state::SettingToggle::Off;
    s.prompt_buttons = state::SettingToggle::On;
    s.bell = state::SettingToggle::On;
    s.git = state::SettingToggle::Off;
    s.adaptive_effort = state::SettingToggle::On;
    s.execution_overlay = state::SettingToggle::Off;
    s.github = state::GithubMode::Manual;
    s.commit_scope = state::CommitScope::Staged;
    s.index = state::IndexMode::On;
    s.ultra_task_effort = EffortLevel::Xhigh;
    s.autonomy = state::Autonomy::Observe;
    s.verify_edits = state::VerifyEdits::Off;
    s.verbosity = state::Verbosity::High;
    s.lean_verify = state::LeanVerify::Retry;
    s.notes = state::NotesMode::Milestones;
    s.updates = state::UpdateSource::Site;
    s.restart_on_update = state::RestartMode::Seamless;
    s.bash_timeout = 120;
    s.tool_output_bytes = 65536;
    s.inject_tokens = 5000;
    s.task_lanes = 4;
    s.task_minutes = 30;
    s.usage_refresh = 60;
    s.recap_every = 5;
    s.index_files = 20000;
    s.index_max_mib = 64;
    s.checks_poll = 30;
    // These three durations are held in seconds and printed in the largest unit that divides them
    // evenly. 7200 is 2 x 3600 and gives "2h"; 90 is no whole number of minutes and gives "90s";
    // 3660 is 61 x 60 but no whole number of hours and gives "61m".
    s.jobs_keep = 7200;
    s.subagent_idle = 90;
    s.goal_check_timeout = 3660;
    // Double quotes without an apostrophe go into a single-quoted TOML literal, which needs no
    // escapes. The next value holds both kinds of quote, which such a literal cannot, so it is
    // printed in double quotes with backslash escapes.
    s.goal_default_check = R"(make "test")";
    s.goal_final_check = "it's \"done\"";
    s.goal_audit = state::SettingToggle::On;
    s.goal_turns = 40;
    s.goal_minutes = 90;
    // Held in cents: 1250 prints as 12.50. Whole dollars lose the decimals (1200 gives 12), and 5
    // cents keep the leading zero (0.05).
    s.goal_dollars = 1250;
    // Unlike the other toggles in this record, this one prints as a TOML boolean, `false`, and not
    // as "off".
    s.goal_bell = state::SettingToggle::Off;
    s.memory_dream = state::MemoryDream::Daily;
    s.memory_dream_idle = 30;
    s.memory_dream_model = "small@openai";
    // Zero prints as the word "off"; a number of days such as 30 prints as the bare number.
    s.memory_dream_cleanup = 0;
    return s;
}

// The order of the lines is part of the expectation, and so is the newline after the last one.
// Field and key names can differ (`default_model` prints as `default`), and enum values appear as
// their file words, such as "ru" for Russian. In the raw string the backslashes of
// goal_final_check are the file's own escapes, not those of C++.
constexpr std::string_view FULL_BLOCK = R"(effort = "high"
permission = "auto"
theme = "dark-2"
sidebar = "compact"
language = "ru"
service_tier = "priority"
steps = 300
default = "gpt-x@openai"
rotation = ["a@openai", "b@anthropic/work"]
fallback = ["c@openai"]
council = ["d@openai"]
search = ["brave", "gpt-x@openai"]
image = ["openai", "flux-2-pro@bfl"]
image_model = "gpt-image"
fetch_fallback = "context.dev"
advisor = "adv@openai"
advisor_effort = "max"
advisor_fallback = "adv2@openai"
checker = "chk@openai"
checker_effort = "low"
compactor = "cmp@openai"
judge = "jdg@openai"
judge_effort = "medium"
suggestions = "sug@openai"
suggestions_effort = "off"
compact_at = 0
context_max = 400000
clear_tools = 100000
compact_keep = 20
fold_view = "row"
prompt_button = "review"
deep_depth = "thorough"
questions = "on"
peers = "off"
peer_turns = 7
peers_relay_route = "custom"
peers_relay_url = "tls://relay.example.org:7427"
peers_relay_machine = "box-1"
peers_relay_pin = "sha256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"
peers_relay_ca = "/etc/quarnel/relay ca.pem"
todo_continue = "on"
auto_continue = "off"
hints = "on"
follow_ups = "off"
prompt_buttons = "on"
bell = "on"
git = "off"
adaptive_effort = "on"
execution_overlay = "off"
github = "manual"
commit_scope = "staged"
index = "on"
ultra_task_effort = "xhigh"
autonomy = "observe"
verify_edits = "off"
verbosity = "high"
lean_verify = "retry"
notes = "milestones"
updates = "site"
restart_on_update = "seamless"
bash_timeout = 120
tool_output_bytes = 65536
inject_tokens = 5000
task_lanes = 4
task_minutes = 30
usage_refresh = 60
recap_every = 5
index_files = 20000
index_max_mib = 64
checks_poll = 30
jobs_keep = "2h"
subagent_idle = "90s"
goal_check_timeout = "61m"
goal_default_check = 'make "test"'
goal_final_check = "it's \"done\""
goal_audit = "on"
goal_turns = 40
goal_minutes = 90
goal_dollars = 12.50
goal_bell = false
memory_dream = "daily"
memory_dream_idle = 30
memory_dream_model = "small@openai"
memory_dream_cleanup = "off"
)";

TEST(SettingsKeyBlock, WritesEveryOwnedKeyInItsFixedOrder)
{
    std::string block;
    state::settings_render_keys(block, full_record());
    EXPECT_EQ(block, FULL_BLOCK);
    // A second rendering of an equal record must match the first, which would fail if the output
    // depended on anything besides the record.
    std::string again;
    state::settings_render_keys(again, full_record());
    EXPECT_EQ(again, block);

    // A default record yields no key lines at all, yet its file still has the heading comment: the
    // heading comes from settings_write_session_toml and not from the key block.
    std::string empty;
    state::settings_render_keys(empty, state::Settings{});
    EXPECT_EQ(empty, "");
    EXPECT_EQ(state::settings_write_session_toml(state::Settings{}), "# quarnel: session settings\n");
}

TEST(SettingsKeyBlock, WrittenKeysAreTheTableKeysLessThoseNeverWritten)
{
    // Keys known to the table of SETTINGS_KEYS for which the writer has no row. A key added to
    // that table fails this test until it either gets a writer row or is named here, so the choice
    // cannot be forgotten.
    const std::set<std::string_view> never_written = {"peers_bridge", "peers_remote", "shell", "env_passthrough",
        "bash_path", "claude_code_program", "claude_code_version_note", "claude_code_update", "limits_switch",
        "limits_switch_at", "quota_auto_reset", "memory", "memory_recall", "memory_bytes", "memory_global",
        "schedules", "schedule_notify", "schedule_run_steps", "schedule_run_minutes", "schedule_run_dollars",
        "schedule_day_dollars", "schedule_days", "schedule_turns", "schedule_min_interval", "linear",
        "linear_team"};
    // The `second` of an insert is false for a key already present. Without that check the set
    // would quietly swallow a row listed twice in the writer's table.
    std::set<std::string_view> written;
    for (const state::SettingsWrittenKey& row : state::SETTINGS_WRITTEN_KEYS)
        EXPECT_TRUE(written.insert(row.key).second) << row.key << " twice";
    // Put in by hand, so the writer must have this key whether or not SETTINGS_KEYS has a row for
    // it.
    std::set<std::string_view> expected = {"goal_default_check"};
    for (const state::SettingsKeyRow& row : state::SETTINGS_KEYS)
        if (!never_written.contains(row.key))
            expected.insert(row.key);
    // Equality works in both directions: a key the writer lacks fails, and so does one it writes
    // unexpectedly.
    EXPECT_EQ(written, expected);
}

TEST(SettingsKeyBlock, WrittenFileReadsBackToTheSameRecord)
{
    state::Settings record = full_record();
    // A model whose word names a known level stands in both lists, as gpt-x does here, while
    // "turbo" has no level and stands among the words alone. The record must have this shape to
    // equal what the parser builds from the file.
    record.model_efforts = {{"gpt-x", EffortLevel::High}};
    record.model_effort_words = {{"gpt-x", "high"}, {"glm", "turbo"}};
    record.model_windows = {{"gpt-x", 400000}};
    record.model_output_limits = {{"gpt-x", 32000}};
    record.model_tiers = {{"gpt-x", "priority"}};
    // A Cyrillic name checks that text outside ASCII survives writing and parsing.
    record.account_names = {{"openai/work", "Рабочий"}};
    std::string text = state::settings_write_session_toml(record);
    state::Settings read = state::settings_parse(text);
    EXPECT_TRUE(state::settings_equal(read, record)) << text;
    // The comparison above only says that the records differ. Printing both through each writer
    // row names the key at fault, and also catches a difference that settings_equal might overlook
    // in a written field.
    for (const state::SettingsWrittenKey& row : state::SETTINGS_WRITTEN_KEYS) {
        std::string want, got;
        row.write(want, row.key, record);
        row.write(got, row.key, read);
        EXPECT_EQ(got, want) << row.key;
    }
}

TEST(SettingsKeyBlock, WrittenFilePassesTheCheckedLoadWithoutWarnings)
{
    state::Settings record = full_record();
    record.model_efforts = {{"gpt-x", EffortLevel::High}};
    record.model_effort_words = {{"gpt-x", "high"}, {"glm", "turbo"}};
    record.model_windows = {{"gpt-x", 400000}};
    record.model_output_limits = {{"gpt-x", 32000}};
    record.model_tiers = {{"gpt-x", "priority"}};
    record.account_names = {{"openai/work", "Work"}};
    // Wrapping the text in a Result stands in for a successful file read, so the checked load runs
    // without touching the disk.
    SettingsLoadResult loaded = settings_load_checked(Result<std::string>(state::settings_write_session_toml(record)));
    // The test stops here on a failed load, since the warnings below say something about the file
    // only once it has loaded.
    ASSERT_EQ(loaded.kind, SettingsLoadResult::Kind::Loaded) << loaded.failure.message;
    // Each warning becomes a failure of its own with its formatted text, so one run shows them
    // all.
    for (const state::SettingsWarning& warning : loaded.warnings)
        ADD_FAILURE() << state::settings_format_warning(warning, 0);
}

TEST(SettingsKeyBlock, PythonTomllibReadsTheWrittenValues)
{
    state::Settings record = full_record();
    record.model_windows = {{"gpt-x", 400000}};
    record.account_names = {{"openai/work", "Work"}};
    std::string error;
    // An independent TOML parser guards against the writer and the program's own reader agreeing
    // on text that is not valid TOML.
    auto peer = state::test::tomllib_read(state::settings_write_session_toml(record), &error);
    ASSERT_TRUE(peer.has_value()) << error;
    const std::pair<std::string, std::string> expected[] = {
        {"effort", "S:high"},
        {"steps", "I:300"},
        {"rotation", "L:a@openai|b@anthropic/work"},
        {"peers_relay_ca", "S:/etc/quarnel/relay ca.pem"},
        {"goal_default_check", R"(S:make "test")"},
        {"goal_final_check", R"(S:it's "done")"},
        {"goal_bell", "B:false"},
        {"jobs_keep", "S:2h"},
        {"memory_dream_cleanup", "S:off"},
        {"windows.gpt-x", "I:400000"},
        {"names.openai/work", "S:Work"},
    };
    // Indexing yields an empty text for a key the peer did not return, so a missing key fails the
    // comparison under its own name.
    for (const auto& [key, value] : expected)
        EXPECT_EQ((*peer)[key], value) << key;
    EXPECT_EQ(peer->count("goal_dollars"), 1u); // a float to TOML; the program reads cents
}

// The stored texts of prompt_button and memory_dream_model come from the file as read, so
// they can hold quotes and backslashes; they are written as strings with escapes.
const std::string QUOTED_TEXTS[] = {R"(say "hi")", R"(it's "x")", R"(C:\run)", R"(it's C:\x")", "trailing\""};

TEST(SettingsKeyBlock, StoredTextsWithQuotesAndBackslashesAreValidStrings)
{
    // The texts cover double quotes alone, both kinds of quote, a backslash alone, all three
    // together, and a double quote as the last character, where a missing escape would end the
    // string early. Comparing parsed values leaves the writer free to choose the quoting form.
    for (const std::string& text : QUOTED_TEXTS) {
        state::Settings record;
        record.prompt_button = text;
        record.memory_dream_model = text;
        std::string file = state::settings_write_session_toml(record);
        auto peer = state::test::tomllib_read(file);
        ASSERT_TRUE(peer.has_value()) << file;
        EXPECT_EQ((*peer)["prompt_button"], "S:" + text);
        EXPECT_EQ((*peer)["memory_dream_model"], "S:" + text);
    }
}

TEST(SettingsKeyBlock, ValuesThatCannotBeWrittenLeaveNoLine)
{
    // Each edit works on an empty record, so `block` is the entire expected output: one line, or
    // nothing. `edit` is a plain function pointer, which means the lambdas below cannot capture.
    struct Case {
        const char* what;
        void (*edit)(state::Settings&);
        std::string_view block;
    };
    // Lists treat a bad item in two ways. One refused item in search or image drops the whole key,
    // so "brave" is not written beside "@anthropic"; rotation skips the bad item and keeps the
    // rest, and has no line once nothing is left. Empty values differ as well: an empty
    // service_tier is written as "", an empty theme is not written.
    const Case cases[] = {
        {"empty search list", [](state::Settings& s) { s.search = {state::ListChoiceKind::List, {}}; }, "search = \"off\"\n"},
        {"search off", [](state::Settings& s) { s.search = {state::ListChoiceKind::Off, {}}; }, "search = \"off\"\n"},
        {"refused search item", [](state::Settings& s) { s.search = {state::ListChoiceKind::List, {"brave", "@anthropic"}}; }, ""},
        {"refused image item", [](state::Settings& s) { s.image = {state::ListChoiceKind::List, {"openai", "custom"}}; }, ""},
        {"image off", [](state::Settings& s) { s.image = {state::ListChoiceKind::Off, {}}; }, "image = \"off\"\n"},
        {"rotation all unwritable", [](state::Settings& s) { s.rotation = {"a,b", "x\"y"}; }, ""},
        {"rotation one writable", [](state::Settings& s) { s.rotation = {"a,b", "m@openai"}; }, "rotation = [\"m@openai\"]\n"},
        {"fallback ring", [](state::Settings& s) { s.fallback = {state::FallbackKind::Ring, {}}; }, "fallback = \"ring\"\n"},
        {"fallback off", [](state::Settings& s) { s.fallback = {state::FallbackKind::Off, {}}; }, "fallback = \"off\"\n"},
        {"fallback list unwritable", [](state::Settings& s) { s.fallback = {state::FallbackKind::List, {"[x]"}}; }, ""},
        {"theme upper case", [](state::Settings& s) { s.theme = "Dark"; }, ""},
        {"theme underscore", [](state::Settings& s) { s.theme = "my_theme"; }, ""},
        {"theme empty", [](state::Settings& s) { s.theme = ""; }, ""},
        {"service tier empty", [](state::Settings& s) { s.service_tier = ""; }, "service_tier = \"\"\n"},
        {"service tier point", [](state::Settings& s) { s.service_tier = "a.b"; }, ""},
        {"default unreadable", [](state::Settings& s) { s.default_model = "a b"; }, ""},
        {"sidebar auto", [](state::Settings& s) { s.sidebar = state::SidebarMode::Auto; }, ""},
        {"fetch fallback onion", [](state::Settings& s) { s.fetch_fallback = state::FetchFallback::Onion; }, ""},
        {"fetch fallback rucaptcha", [](state::Settings& s) { s.fetch_fallback = state::FetchFallback::Rucaptcha; },
            "fetch_fallback = \"rucaptcha\"\n"},
        {"goal bell on", [](state::Settings& s) { s.goal_bell = state::SettingToggle::On; }, "goal_bell = true\n"},
        {"cleanup days", [](state::Settings& s) { s.memory_dream_cleanup = 30; }, "memory_dream_cleanup = 30\n"},
        {"whole dollars", [](state::Settings& s) { s.goal_dollars = 1200; }, "goal_dollars = 12\n"},
        {"five cents", [](state::Settings& s) { s.goal_dollars = 5; }, "goal_dollars = 0.05\n"},
        {"zero dollars", [](state::Settings& s) { s.goal_dollars = 0; }, "goal_dollars = 0\n"},
        {"never-written keys", [](state::Settings& s) {
             // Several such fields are set at once, so a single one leaking into the output would
             // break the empty expectation.
             s.shell = "bash";
             s.memory = state::SettingToggle::On;
             s.bash_path = {"/bin"};
             s.linear_team = "t";
             s.antigravity_credits = state::SettingToggle::On;
         }, ""},
    };
    for (const Case& c : cases) {
        state::Settings record;
        c.edit(record);
        std::string block;
        state::settings_render_keys(block, record);
        EXPECT_EQ(block, c.block) << c.what;
    }
}

TEST(SettingsKeyBlock, EmptySearchListReadsBackAsOff)
{
    state::Settings record;
    // The round trip is not exact for this value: a list without items is written as "off", so the
    // kind changes from List to Off.
    record.search = {state::ListChoiceKind::List, {}};
    state::Settings read = state::settings_parse(state::settings_write_session_toml(record));
    EXPECT_EQ(read.search.kind, state::ListChoiceKind::Off);
}

TEST(SettingsFreshFile, EffortListsMergeWithLevelsWinning)
{
    state::Settings s;
    // Words are walked first, then levels without a word. "A" has the word of a known level but no
    // level entry and is dropped; "turbo" names no level and is kept; "D" is in both lists and
    // keeps its place among the words; "B" has a level alone and is appended at the end.
    s.model_effort_words = {{"A", "high"}, {"C", "turbo"}, {"D", "low"}};
    s.model_efforts = {{"B", EffortLevel::Max}, {"D", EffortLevel::Low}};
    std::vector<state::ModelEffortPair> want = {{"C", "turbo"}, {"D", "low"}, {"B", "max"}};
    EXPECT_EQ(state::settings_list_model_efforts(s), want);

    // Once "A" has a level, that level replaces whatever its word says: "custom-word" gives way to
    // "low", and the entry takes its first place from the word list.
    s.model_efforts.push_back({"A", EffortLevel::Low});
    s.model_effort_words[0].value = "custom-word";
    want = {{"A", "low"}, {"C", "turbo"}, {"D", "low"}, {"B", "max"}};
    EXPECT_EQ(state::settings_list_model_efforts(s), want);
}

TEST(SettingsFreshFile, SectionsInTheirLayout)
{
    state::Settings s;
    s.effort = EffortLevel::Low;
    // A model key holding an account part after `@` is refused, and so is one with a space, like
    // "a b" below. The good entry beside each of them must still be written.
    s.model_efforts = {{"gpt-x", EffortLevel::High}, {"bad@acct", EffortLevel::Low}};
    s.model_effort_words = {{"gpt-x", "high"}};
    s.model_windows = {{"gpt-x", 400000}, {"a b", 5}};
    s.model_output_limits = {{"gpt-x", 32000}};
    // Two tiers are refused for their value and not their key: one is 65 characters long, the
    // other contains a point.
    s.model_tiers = {{"gpt-x", "priority"}, {"glm", std::string(65, 'a')}, {"m", "a.b"}};
    s.account_names = {{"openai/work", "Work"}, {"bad key", "x"}};
    // Neither model_levels nor bash_env has a section in the expected file, although both are set.
    s.model_levels = {{"gpt-x", 0x8F}};
    s.bash_env = {{"A", "1"}};
    // Each section is a blank line, a comment, the header and its entries, in a fixed order. Model
    // names are quoted as keys, which "openai/work" needs in any case, because a bare TOML key
    // cannot hold a slash.
    EXPECT_EQ(state::settings_write_session_toml(s), R"(# quarnel: session settings
effort = "low"

# the effort level per model; the key is the model name without the account
[efforts]
"gpt-x" = "high"

# the context window per model in tokens, as named by `/context window`
[windows]
"gpt-x" = 400000

# the output limit per model in tokens, thought and answer, as saved by Ctrl+T
[output]
"gpt-x" = 32000

# the speed per model: standard, priority or ultrafast; the rest take service_tier
[tiers]
"gpt-x" = "priority"

# your own names of accounts, shown beside their addresses in /accounts
[names]
"openai/work" = "Work"
)");
}

TEST(SettingsFreshFile, SectionsWithNothingWritableAreLeftOut)
{
    state::Settings s;
    // For these four sections the header depends on at least one entry being writable, so nothing
    // but the heading remains.
    s.model_efforts = {{"m@acct", EffortLevel::High}};
    s.model_windows = {{"m@acct", 1}};
    s.model_output_limits = {{"m@acct", 1}};
    s.model_tiers = {{"m", std::string(65, 'a')}};
    EXPECT_EQ(state::settings_write_session_toml(s), "# quarnel: session settings\n");

    // [names] is decided by its list alone: the header stands over no entry.
    state::Settings names;
    // The name is refused for its length of 33 characters.
    names.account_names = {{"openai", std::string(33, 'n')}};
    EXPECT_EQ(state::settings_write_session_toml(names), "# quarnel: session settings\n\n"
                                                   "# your own names of accounts, shown beside their addresses in /accounts\n"
                                                   "[names]\n");
}

TEST(SettingsFreshFile, KeysTheWriterNeverWritesDoNotChangeTheRendering)
{
    state::Settings a = full_record();
    state::Settings b = full_record();
    // None of the fields set from here down to ship_deploy has a line or section in the file, so
    // the two texts must stay identical.
    b.shell = "zsh";
    b.schedules = state::SettingToggle::On;
    b.env_passthrough = {"HOME"};
    b.model_levels = {{"gpt-x", 0x8F}};
    b.ship_deploy = "make deploy";
    EXPECT_EQ(state::settings_write_session_toml(a), state::settings_write_session_toml(b));
    // The counter-check: full_record has the bell on, and changing a written key must show, which
    // proves that the equality above can fail.
    b.bell = state::SettingToggle::Off;
    EXPECT_NE(state::settings_write_session_toml(a), state::settings_write_session_toml(b));
}

} // namespace
} // namespace quarnel::agent
