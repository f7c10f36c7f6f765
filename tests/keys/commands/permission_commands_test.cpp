// `/permissions` (the mode cell and the checker) and `/optimize` over real rules files, with the
// rewritten files read back by Python's tomllib.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>

#include "keys/commands/permission_commands.h"
#include "keys/slash_dispatch.h"
#include "state/lang/lang.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tomllib_peer.h"
#include "app/models/models_state.h"

namespace quarnel::keys {
namespace {

using Rules = std::vector<std::string>;

// Exercises rule tidying at three depths: the pure list function permission_rules_tidy,
// optimize_rules_report over files on disk, and the slash commands as slash_dispatch runs them on
// an AppState. The file tests build a project folder and a configuration folder in a temporary
// directory, then compare the report text and the bytes left on disk, with the apply flag deciding
// between a proposal and a rewrite. The command tests look at the returned outcome, the settings,
// the mode cell and the last transcript line, since a refused word has to leave the earlier choice
// standing.
TEST(PermissionRulesTidy, SleepsRepeatsAndCoveredRules)
{
    // Whole vectors are compared, so a row fixes the order of the surviving rules as well as which
    // ones survive.
    const struct {
        Rules before;
        Rules after;
    } cases[] = {
        {{"bash(sleep 5)", "bash(sleep 10 *)", "bash(sleep *)"}, {"bash(sleep *)"}},
        // Two rules that cover each other: the first in the list stays.
        {{"bash(ls *)", "bash(ls * *)"}, {"bash(ls *)"}},
        {{"bash(ls * *)", "bash(ls *)"}, {"bash(ls * *)"}},
        {{"bash(git *)", "bash(git status)", "read(*)"}, {"bash(git *)", "read(*)"}},
        {{"bash(git status)", "bash(git status)"}, {"bash(git status)"}},
        // A wildcard over an interpreter covers only another such wildcard.
        {{"bash(python *)", "bash(python -m venv *)", "bash(python --version)"},
         {"bash(python *)", "bash(python --version)"}},
        // Other tools are never covered; text that is no rule stays.
        {{"edit(src/*)", "edit(src/a.cpp)", "not a rule ("}, {"edit(src/*)", "edit(src/a.cpp)", "not a rule ("}},
        {{"bash(sleep 2x)"}, {"bash(sleep 2x)"}},
        // ssh host rules are kept and cover nothing.
        {{"bash(ssh build.example *)", "bash(ssh build.example uptime)"},
         {"bash(ssh build.example *)", "bash(ssh build.example uptime)"}},
        {{}, {}},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the printed input tells which row
    // failed.
    for (const auto& row : cases)
        EXPECT_EQ(permission_rules_tidy(row.before), row.after) << ::testing::PrintToString(row.before);
}

// The order of the members matters: project and config are initialised from dir, so dir has to be
// declared before them. GoogleTest builds a new fixture for each test, so no test sees another's
// files.
struct Optimize : ::testing::Test {
    test::TempDir dir;
    std::filesystem::path project = dir / "project";
    std::filesystem::path config = dir / "config";
    void SetUp() override
    {
        // An ofstream does not create missing folders, so without these directories write() would
        // leave no file and the reports would find nothing to tidy.
        std::filesystem::create_directories(project / ".quarnel");
        std::filesystem::create_directories(config);
        std::filesystem::create_directories(dir / "data");
        // The last argument, 1, replaces a value already in the environment, so the variable
        // points into the temporary directory whatever the developer has set.
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    }
    void write(const std::filesystem::path& path, std::string_view text)
    {
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before the code under test opens the file.
        std::ofstream(path, std::ios::binary) << text;
    }
    // Passes both folders; tests that want no configuration folder call optimize_rules_report
    // themselves with std::nullopt.
    std::string report(bool apply) { return optimize_rules_report({project, config}, apply); }
};

TEST_F(Optimize, PreviewReportsAndTouchesNothingApplyKeepsTheRestOfTheFile)
{
    // The comment, the mode line and the deny list surround the untidy array to show that they
    // come through a rewrite unchanged. Of the three sleep rules, `bash(sleep *)` covers the other
    // two.
    const std::string project_text = "# mine\nmode = \"ask\"\nallow = [\"bash(sleep 5)\", \"bash(sleep 10 *)\", "
                                     "\"bash(sleep *)\"]\ndeny = [\"bash(rm *)\"]\n";
    write(project / ".quarnel/permissions.toml", project_text);
    // The section for /elsewhere holds the same redundant pair in the opposite order, so a tidy
    // that ignored the section's project would show up in the comparison below.
    const std::string personal_text = "[project.\"" + project.string() +
                                      "\"]\nallow = [\n  \"bash(git *)\",\n  \"bash(git status)\",\n]\n"
                                      "[project.\"/elsewhere\"]\nallow = [\"bash(git status)\", \"bash(git *)\"]\n";
    write(config / "permissions.toml", personal_text);

    const std::string preview = report(false);
    // Only the rules that go are listed, under their file: two for the project and one for the
    // personal file. The personal file is labelled with its usual home path although the test
    // keeps it in the temporary directory.
    EXPECT_EQ(preview, ".quarnel/permissions.toml: proposed\n  - bash(sleep 5)\n  - bash(sleep 10 *)\n"
                       "~/.config/quarnel/permissions.toml: proposed\n  - bash(git status)\n");
    EXPECT_EQ(test::read_file(project / ".quarnel/permissions.toml"), project_text);

    const std::string applied = report(true);
    EXPECT_NE(applied.find(".quarnel/permissions.toml: written\n"), std::string::npos) << applied;
    EXPECT_EQ(test::read_file(project / ".quarnel/permissions.toml"),
              "# mine\nmode = \"ask\"\nallow = [\"bash(sleep *)\"]\ndeny = [\"bash(rm *)\"]\n")
        << "a one-line array stays on one line";
    // The personal array spans several lines and keeps that shape, trailing comma included, losing
    // just the line of the covered rule.
    const std::string personal = test::read_file(config / "permissions.toml");
    EXPECT_EQ(personal, "[project.\"" + project.string() +
                            "\"]\nallow = [\n  \"bash(git *)\",\n]\n"
                            "[project.\"/elsewhere\"]\nallow = [\"bash(git status)\", \"bash(git *)\"]\n")
        << "only this project's section is tidied";
    // The comparisons above pin the exact text; parsing it with a separate TOML reader also shows
    // that the rewritten files are still valid TOML.
    std::string error;
    const auto read = state::test::tomllib_read(personal, &error);
    ASSERT_TRUE(read.has_value()) << error;
    ASSERT_TRUE(state::test::tomllib_read(test::read_file(project / ".quarnel/permissions.toml"), &error)) << error;
    // Tidying is idempotent: a second look at the written files finds nothing more to drop.
    EXPECT_EQ(report(false), ".quarnel/permissions.toml: nothing to tidy\n~/.config/quarnel/permissions.toml: "
                             "nothing to tidy\n");
}

// A project file reached through a link that came with the checkout (the file or its folder,
// committed, so anyone's) is not the project's to tidy: the file it points at stays as it is. A
// link the person made is followed.
TEST_F(Optimize, AFileReachedThroughACommittedLinkIsLeftAsItIs)
{
    // The identity is given on the command line so that a commit works on a machine with no git
    // user configured. ASSERT_EQ here returns from the lambda alone, not from the test.
    const auto git = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"git", "-C", project.string(), "-c", "user.name=t", "-c", "user.email=t@example.invalid"});
        const test::ProgramOutput out = test::run_program("/usr/bin/env", {args, {}, {"GIT_DIR", "GIT_INDEX_FILE"}, {}, {}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
    };
    const std::string untidy = "allow = [\"bash(git *)\", \"bash(git status)\"]\n";
    const std::filesystem::path outside = dir / "outside";
    std::filesystem::create_directories(outside);
    write(outside / "permissions.toml", untidy);
    git({"init", "-q"});
    // The folder link comes last on purpose: the steps after the loop untrack `.quarnel` itself,
    // which works without a recursive flag because by then it is a single tracked link.
    for (const bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? ".quarnel" : ".quarnel/permissions.toml");
        // remove_all deletes a link without following it, so the file in outside survives from one
        // round to the next.
        std::filesystem::remove_all(project / ".quarnel");
        if (whole_folder) {
            std::filesystem::create_directory_symlink(outside, project / ".quarnel");
        } else {
            std::filesystem::create_directories(project / ".quarnel");
            std::filesystem::create_symlink(outside / "permissions.toml", project / ".quarnel/permissions.toml");
        }
        git({"add", "-A"});
        git({"commit", "-q", "-m", "link"});
        const std::string refused =
            ".quarnel/permissions.toml: not changed: it is reached through a link that came with the checkout\n";
        // Preview and apply have to give the same refusal. With no configuration folder the report
        // is this one line, so it can be compared whole.
        EXPECT_EQ(optimize_rules_report({project, std::nullopt}, false), refused);
        EXPECT_EQ(optimize_rules_report({project, std::nullopt}, true), refused);
        EXPECT_EQ(test::read_file(outside / "permissions.toml"), untidy);
    }
    // Takes the link out of the index and leaves it on disk. The last commit still contains it, so
    // the changed answer below shows that being tracked now is what counts, not having once been
    // committed.
    git({"rm", "-q", "--cached", ".quarnel"});
    EXPECT_EQ(optimize_rules_report({project, std::nullopt}, true),
              ".quarnel/permissions.toml: written\n  - bash(git status)\n");
    // The write goes through the link, so the file outside the project is the one that changes.
    EXPECT_EQ(test::read_file(outside / "permissions.toml"), "allow = [\"bash(git *)\"]\n");
}

// A repeated rule still has one copy in the result, so the report says the file would change but
// has no rule to list as gone.
TEST_F(Optimize, ARepeatAloneIsReportedWithoutLinesAndMissingFilesHaveNothing)
{
    write(project / ".quarnel/permissions.toml", "allow = [\"read(*)\", \"read(*)\"]\n");
    EXPECT_EQ(report(false), ".quarnel/permissions.toml: proposed\n~/.config/quarnel/permissions.toml: nothing to tidy\n");
    report(true);
    EXPECT_EQ(test::read_file(project / ".quarnel/permissions.toml"), "allow = [\"read(*)\"]\n");
    // With the folder gone, even apply answers "nothing to tidy" rather than an error.
    std::filesystem::remove_all(project / ".quarnel");
    EXPECT_EQ(optimize_rules_report({project, std::nullopt}, true), ".quarnel/permissions.toml: nothing to tidy\n")
        << "no configuration directory: the project file alone";
}

// The byte 0xFF cannot occur in UTF-8, so the project file is refused, yet the personal file after
// it is still tidied: the two are handled independently. Only the start of the first line is
// checked, which leaves the wording of the reason open.
TEST_F(Optimize, AFileThatCannotBeReadIsItsOwnLine)
{
    write(project / ".quarnel/permissions.toml", "allow = [\"\xFF\"]\n");
    write(config / "permissions.toml", "[project.\"" + project.string() + "\"]\nallow = [\"a\", \"a\"]\n");
    const std::string out = report(true);
    EXPECT_TRUE(out.starts_with(".quarnel/permissions.toml: not changed: ")) << out;
    EXPECT_NE(out.find("~/.config/quarnel/permissions.toml: written\n"), std::string::npos) << out;
}

struct PermissionsCommand : ::testing::Test {
    app::AppState state;
    std::string last_notice() const { return state.transcript.empty() ? std::string() : state.transcript.back(); }
    // A line the dispatcher does not take becomes OUTCOME_NOTHING, so the variant checks fail with
    // a readable mismatch instead of an exception from an empty optional.
    KeyOutcome run(std::string_view text) { return slash_dispatch(state, text).value_or(outcome(OUTCOME_NOTHING)); }
};

TEST_F(PermissionsCommand, ModeWordsChangeTheCellKeepingTheProjectBit)
{
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(state::PERMISSION_MODE_PROJECT_ASK);
    EXPECT_EQ(run("/permissions yolo").variant, OUTCOME_SAVE_SETTINGS);
    // The cell packs flags and the mode into one byte: the project bit set above stays, the
    // explicit bit is added, and the mode part becomes Yolo.
    EXPECT_EQ(state.models->permission_mode->load(),
              state::PERMISSION_MODE_PROJECT_ASK | state::PERMISSION_MODE_EXPLICIT | uint8_t(state::PermissionMode::Yolo));
    EXPECT_EQ(state.settings.permission, state::PermissionMode::Yolo);

    // Mode words are case-sensitive, `checker` needs a value, and extra words are refused.
    // Clearing the transcript each round makes sure the usage line found belongs to this input.
    for (std::string_view text : {"/permissions AUTO", "/permissions checker", "/permissions a b c"}) {
        state.transcript.clear();
        EXPECT_EQ(run(text).variant, OUTCOME_REDRAW) << text;
        EXPECT_NE(last_notice().find("`/permissions` ask | auto | yolo | checker MODEL@ACCOUNT | checker off"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(state.settings.permission, state::PermissionMode::Yolo);
}

TEST_F(PermissionsCommand, CheckerIsSetClearedOrRefused)
{
    KeyOutcome out = run("/permissions checker gpt-6@openai");
    ASSERT_EQ(out.variant, OUTCOME_CHECKER_SET);
    EXPECT_EQ(out.texts, std::vector<std::string>{"gpt-6@openai"});
    EXPECT_EQ(state.settings.checker, "gpt-6@openai");
    // The checker is filled again before each word, so `-` cannot pass merely because `off` has
    // already cleared it.
    for (std::string_view text : {"/permissions checker off", "/permissions checker -"}) {
        state.settings.checker = "x@y";
        out = run(text);
        EXPECT_EQ(out.variant, OUTCOME_CHECKER_SET) << text;
        EXPECT_TRUE(out.texts.empty()) << text;
        EXPECT_FALSE(state.settings.checker.has_value()) << text;
    }
    state.settings.checker = "kept@openai";
    EXPECT_EQ(run("/permissions checker @").variant, OUTCOME_REDRAW);
    EXPECT_NE(last_notice().find("no checker set: "), std::string::npos) << last_notice();
    EXPECT_EQ(state.settings.checker, "kept@openai");
}

// A reference the model reader takes but settings.toml cannot hold would be dropped by the
// settings writer: it is refused with the reason, in the UI language, and the checker stays.
TEST_F(PermissionsCommand, ACheckerTheSettingsFileCannotHoldIsRefused)
{
    const std::string english = "no checker set: a model name in settings.toml cannot contain \" , = [ ] or \\";
    const std::string russian =
        "проверяющий не задан: в имени модели в settings.toml не может быть \" , = [ ] или \\";
    // The answers are references to the two strings above, which outlive the table. The
    // `sonnet[1m]` row has no account part and is refused for its brackets just the same.
    const struct {
        std::string_view reference;
        state::UiLanguage lang;
        const std::string& answer;
    } cases[] = {
        {"opus[1m]@claude-code", state::UiLanguage::English, english},
        {"sonnet[1m]", state::UiLanguage::English, english},
        {"a\\b@openai", state::UiLanguage::English, english},
        {"opus[1m]@claude-code", state::UiLanguage::Russian, russian},
    };
    // The language is process-wide, so it is saved here and put back after the loop. The loop uses
    // EXPECT and not ASSERT: an early return would leave later tests in Russian.
    const uint8_t before = state::UI_LANGUAGE.load();
    for (const auto& c : cases) {
        state::UI_LANGUAGE.store(uint8_t(c.lang));
        state.settings.checker = "kept@openai";
        state.transcript.clear();
        EXPECT_EQ(run("/permissions checker " + std::string(c.reference)).variant, OUTCOME_REDRAW) << c.reference;
        // The notice is compared whole, including the terminal codes that dim the text and then
        // reset it.
        EXPECT_EQ(last_notice(), "\x1B[2m" + c.answer + "\x1B[0m") << c.reference;
        EXPECT_EQ(state.settings.checker, "kept@openai") << c.reference;
    }
    state::UI_LANGUAGE.store(before);
}

TEST_F(PermissionsCommand, TheSheetNamesTheModeAndOptimizeRefusesOtherWords)
{
    state.models->permission_mode = std::make_shared<state::PermissionModeCell>(uint8_t(state::PermissionMode::Auto));
    run("/permissions");
    ASSERT_TRUE(state.sheet_view.open);
    std::string text;
    for (const app::SheetEntry& entry : state.sheet_view.entries)
        text += entry.text + "\n";
    EXPECT_NE(text.find("permissions: auto"), std::string::npos) << text;
    EXPECT_NE(text.find("no checker set: in auto the session's model judges"), std::string::npos) << text;

    // Closed by hand, so that a sheet opened by the refused `/optimize now` would be noticed.
    state.sheet_view.open = false;
    run("/optimize now");
    EXPECT_FALSE(state.sheet_view.open);
    EXPECT_NE(last_notice().find("`/optimize` shows what would change, `/optimize apply` writes it"), std::string::npos);
}

} // namespace
} // namespace quarnel::keys
