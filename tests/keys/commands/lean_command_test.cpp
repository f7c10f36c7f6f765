// `/lean` through the dispatcher: the status, the settings it changes and hands to the worker,
// the usage texts, a file checked on the spot and the audit of the project's journals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "agent/journal/session_record.h"
#include "app/notices.h"
#include "json/writer.h"
#include "keys/commands/lean_command.h"
#include "keys/outcome_effect.h"
#include "keys/slash_dispatch.h"
#include "state/fs/session_dir.h"
#include "tests/support/temp_dir.h"
#include "app/app_effect.h"

namespace quarnel::keys {
namespace {

// One journal line: an answer of the model with these words.
std::string answer_line(std::string words)
{
    // The id and time go into an object that stays open while session_record_write_body adds the
    // message's own members; closing it earlier would leave those outside the record. Both numbers
    // are fixed at 1 because the audit checks look at neither.
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 1);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    agent::session_record_write_body(
        agent::session_record_message(ai::ChatMessage{ai::Role::Assistant, {ai::TextBlock{std::move(words)}}}), w);
    json::jsonw_end_object(w);
    // The newline ends the record, so the result is a complete line of a journal that holds one
    // JSON object per line.
    return w.buffer + "\n";
}

// The session's working directory is the temporary one, so relative file names and the project's
// journals resolve there. After run() the transcript holds just what that command said, and
// shown() joins it for searching.
struct LeanCommand : ::testing::Test {
    test::TempDir dir;
    app::AppState state;

    LeanCommand() { state.working_dir = dir.path().string(); }
    KeyOutcome run(std::string_view text)
    {
        // Both resets are needed: old lines would satisfy later searches, and a notice equal to
        // the remembered one may be merged instead of written again, as when `/lean status`
        // repeats `/lean`.
        state.transcript.clear();
        state.last_notice.reset();
        std::optional<KeyOutcome> out = slash_dispatch(state, text);
        // An empty optional means the dispatcher did not take the text. The test is marked failed
        // here, and value_or lets the remaining checks go on without reading an empty optional.
        EXPECT_TRUE(out.has_value()) << text;
        return out.value_or(outcome(OUTCOME_NOTHING));
    }
    std::string shown() const
    {
        std::string all;
        for (const std::string& line : state.transcript)
            all += line + "\n";
        return all;
    }
};

TEST_F(LeanCommand, TheStatusAndTheUsageTexts)
{
    run("/lean");
    const std::string status = shown();
    EXPECT_NE(status.find("lean_check=auto (on /prove or Lean code), lean_verify=warn"), std::string::npos) << status;
    EXPECT_NE(status.find("/lean check FILE"), std::string::npos) << status;
    run("/lean status");
    EXPECT_EQ(shown(), status);

    // Words are matched whole and in lower case: `ON` and `statusx` fall through to the general
    // usage, while a known word with a missing or wrong argument gets its own text. `--last`
    // refuses a negative count and a bare plus alike.
    const struct {
        const char* typed;
        const char* says;
    } cases[] = {
        {"/lean ON", "usage: /lean [status|on|off|warn|retry|verify"},
        {"/lean statusx", "usage: /lean [status|on|off|warn|retry|verify"},
        {"/lean verify", "usage: /lean verify warn|retry|off"},
        {"/lean verify loud", "usage: /lean verify warn|retry|off"},
        {"/lean check", "usage: /lean check <file.lean>"},
        {"/lean audit --last -1", "invalid `--last N` number"},
        {"/lean audit --last +", "invalid `--last N` number"},
        {"/lean audit --last 3 more", "usage: /lean audit [--last N | --all | <session-id|file.jsonl>]"},
    };
    for (const auto& c : cases) {
        const KeyOutcome out = run(c.typed);
        EXPECT_NE(shown().find(c.says), std::string::npos) << c.typed << "\n" << shown();
        EXPECT_FALSE(outcome_is(out, OUTCOME_LEAN_SETTING)) << c.typed;
    }
    EXPECT_FALSE(state.lean_check);
    // The status above printed `lean_verify=warn` while the stored mode is still Unset, so warn is
    // how an unset mode is shown.
    EXPECT_EQ(state.settings.lean_verify, state::LeanVerify::Unset);
}

// Each setting changes the session and goes to the worker as a settings follow-up carrying the
// offer: on 1, off 0, a mode leaves the offer as it is (2).
TEST_F(LeanCommand, SettingsChangeTheSessionAndReachTheWorker)
{
    // The rows run in order on one session and build on each other: `retry` still expects the tool
    // that `on` enabled, and `off` still expects the mode that `warn` left.
    const struct {
        const char* typed;
        int64_t offer;
        bool check;
        state::LeanVerify verify;
        const char* says;
    } cases[] = {
        {"/lean on", 1, true, state::LeanVerify::Unset, "Lean 4: `lean_check` tool enabled for this session."},
        {"/lean retry", 2, true, state::LeanVerify::Retry, "Lean 4: `lean_verify` set to `retry`."},
        {"/lean verify off", 2, true, state::LeanVerify::Off, "Lean 4: `lean_verify` set to `off`."},
        {"/lean warn", 2, true, state::LeanVerify::Warn, "Lean 4: `lean_verify` set to `warn`."},
        {"/lean off", 0, false, state::LeanVerify::Warn, "Lean 4: `lean_check` tool returned to auto mode."},
    };
    for (const auto& c : cases) {
        KeyOutcome out = run(c.typed);
        ASSERT_TRUE(outcome_is(out, OUTCOME_LEAN_SETTING)) << c.typed;
        ASSERT_EQ(out.numbers, std::vector<int64_t>{c.offer}) << c.typed;
        EXPECT_EQ(state.lean_check, c.check) << c.typed;
        EXPECT_EQ(state.settings.lean_verify, c.verify) << c.typed;
        EXPECT_NE(shown().find(c.says), std::string::npos) << c.typed << "\n" << shown();
        // The outcome is moved from here, so the checks that read it stand above this call.
        const app::AppEffect effect = outcome_into_effect(state, OutcomeView{}, std::move(out));
        const auto* follow_up = std::get_if<app::EffectSettingsFollowUp>(&effect);
        ASSERT_NE(follow_up, nullptr) << c.typed;
        EXPECT_EQ(follow_up->form, app::SettingsFollowUpForm::Reloaded);
        EXPECT_EQ(follow_up->report.lean_offer, c.offer) << c.typed;
    }
    run("/lean");
    EXPECT_NE(shown().find("lean_check=auto (on /prove or Lean code), lean_verify=warn"), std::string::npos) << shown();
}

TEST_F(LeanCommand, AFileIsCheckedOnTheSpotRelativeToTheSession)
{
    // The unnamed streams are destroyed at the end of their statements, which flushes and closes
    // the files before `/lean check` opens them.
    std::ofstream(dir / "good.lean") << "theorem t : 1 + 1 = 2 := rfl\n";
    std::ofstream(dir / "bad.lean") << "theorem t : 1 + 1 = 3 := rfl\n";
    run("/lean check good.lean");
    EXPECT_NE(shown().find("lean4: ok (1 verified)"), std::string::npos) << shown();
    run("/lean check bad.lean");
    EXPECT_NE(shown().find("lean4: FAILED (ok=0, sorry=0, axiom=0, fail=1)"), std::string::npos) << shown();
    run("/lean check missing.lean");
    EXPECT_NE(shown().find("cannot read"), std::string::npos) << shown();
}

TEST_F(LeanCommand, TheAuditReadsTheProjectsJournals)
{
    const std::filesystem::path data = dir / "data";
    // The audit is led to its journals through XDG_DATA_HOME; pointing it into the temporary
    // directory keeps the user's real sessions out of the report.
    ASSERT_EQ(setenv("XDG_DATA_HOME", data.c_str(), 1), 0);
    const std::filesystem::path sessions = state::session_dir_for_project(data / "quarnel", dir.path());
    std::filesystem::create_directories(sessions);
    // The fenced Lean block with `sorry` is what the audit has to pick out of the answer, and the
    // file's stem `s1` is the session name expected in the report.
    std::ofstream(sessions / "s1.jsonl") << answer_line("```lean\ntheorem t : 2 = 2 := sorry\n```");
    run("/lean audit");
    const std::string report = shown();
    EXPECT_NE(report.find("s1"), std::string::npos) << report;
    EXPECT_NE(report.find("sorry"), std::string::npos) << report;
    run("/lean audit nobody");
    EXPECT_NE(shown().find("Lean 4 audit failed:"), std::string::npos) << shown();
    // The variable belongs to the whole process and would otherwise stay set for later tests.
    ASSERT_EQ(unsetenv("XDG_DATA_HOME"), 0);
}

} // namespace
} // namespace quarnel::keys
