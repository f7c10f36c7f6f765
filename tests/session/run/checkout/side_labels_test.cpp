// What the account and doctor commands ask around a run: the doctor probe's claude launch and
// the agy slot's sign-in check.
#include "session/run/checkout/side_labels.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace quarnel::session {
namespace {

// Checks two decisions taken before a provider's program runs: which account, program and settings
// a doctor probe gets, and whether an agy slot has to sign in first. The probe tests hand
// claude_doctor_options an injected environment whose configuration directory is a new temporary
// one, so the settings it meets are those the test wrote. The sign-in test keeps one temporary
// home, changes the token file in it and asks the same question after each change.
TEST(ClaudeDoctorOptions, TheAccountIsNamedWholeOrByItsAliasAndOtherProvidersAreRefused)
{
    quarnel::test::TempDir config;
    const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", config.path().string()},
                                                          {"HOME", config.path().string()}});
    struct Case {
        std::optional<std::string> account;
        std::optional<std::string> account_text; // none: refused
    };
    // A bare alias is read as an account of claude-code, so "work" and "claude-code/work" give the
    // same text, and no account at all gives the provider's name alone. A slash with nothing after
    // it is refused rather than read as the default account.
    const std::vector<Case> cases = {
        {std::nullopt, "claude-code"},
        {"claude-code", "claude-code"},
        {"work", "claude-code/work"},
        {"claude-code/work", "claude-code/work"},
        {"openai/work", std::nullopt},
        {"Not An Alias!", std::nullopt},
        {"claude-code/", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::string shown = c.account.value_or("(none)");
        const Result<accounts::ClaudeCodeBackend> got = claude_doctor_options(env, c.account);
        if (!c.account_text) {
            EXPECT_FALSE(got) << shown;
            continue;
        }
        ASSERT_TRUE(got) << shown << ": " << got.error().message();
        EXPECT_EQ(got->account_text, *c.account_text) << shown;
        EXPECT_EQ(got->model, CLAUDE_PROBE_MODEL) << shown;
    }
}

TEST(ClaudeDoctorOptions, TheProgramAndUpdateFlagFollowTheUserSettings)
{
    const auto probe = [](std::string_view settings) {
        quarnel::test::TempDir config;
        // The stream is a temporary, so the file is written and closed when this statement ends,
        // before the options are read.
        std::ofstream(config / "settings.toml") << settings;
        const state::InjectedEnv env(state::InjectedEnv::Vars{{"QUARNEL_CONFIG_DIR", config.path().string()},
                                                              {"HOME", config.path().string()}});
        return claude_doctor_options(env, std::nullopt).value();
    };
    const accounts::ClaudeCodeBackend off =
        probe("claude_code_program = \"/opt/claude/bin/claude\"\nclaude_code_update = \"off\"\n");
    const accounts::ClaudeCodeBackend on = probe("claude_code_update = \"auto\"\n");
    EXPECT_EQ(off.program, "/opt/claude/bin/claude");
    EXPECT_NE(off.update, on.update);
}

TEST(AgySlotSignIn, ASlotNeedsASignInUntilAgyLeavesAUsableTokenInItsHome)
{
    quarnel::test::TempDir home;
    EXPECT_EQ(agy_slot_needs_sign_in(accounts::AgySlot{"work", "", home.path()}), true);
    std::filesystem::create_directories(home / ".gemini/antigravity-cli");
    std::ofstream(home / ".gemini/antigravity-cli/antigravity-oauth-token")
        << R"({"token":{"access_token":"a","expiry":"2099-01-01T00:00:00Z"},"id_token_email":"w@x.io"})";
    EXPECT_EQ(agy_slot_needs_sign_in(accounts::AgySlot{"work", "", home.path()}), false);
    // Expired and with nothing to refresh it: a sign-in again.
    std::ofstream(home / ".gemini/antigravity-cli/antigravity-oauth-token")
        << R"({"token":{"access_token":"a","expiry":1000}})";
    // Opening the stream again truncated the file, so nothing of the earlier valid token is left
    // to satisfy the check.
    EXPECT_EQ(agy_slot_needs_sign_in(accounts::AgySlot{"work", "", home.path()}), true);
}

} // namespace
} // namespace quarnel::session
