/*
 * Feeds settings texts to the checked loader and compares what it reports with the exact lines a
 * person would see. A load ends in one of three ways: no file, a failure that keeps nothing of the
 * text, or a loaded record with a warning for values that were not taken. Most cases go through
 * load_text() and warning_lines(), so no file is touched. Two tests depend on state shared by the
 * process, the interface language and the published shell, and the language has to be put back
 * before the next test runs.
 */
#include "state/lang/lang.h"
#include "agent/settings/load_checked.h"
#include "state/settings/shell_setting.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::agent {
namespace {

// Wraps the text as the result of a successful read, so that the loader takes the same path as for
// a real file.
SettingsLoadResult load_text(std::string text) { return settings_load_checked(Result<std::string>(std::move(text))); }

// The warnings of a text as the lines a person reads.
std::vector<std::string> warning_lines(const std::string& text)
{
    SettingsLoadResult result = load_text(text);
    // EXPECT and not ASSERT: a fatal check returns without a value, which does not compile in a
    // function that returns a vector. A load that failed is reported here, and the comparison in
    // the caller still runs.
    EXPECT_EQ(result.kind, SettingsLoadResult::Kind::Loaded) << text;
    std::vector<std::string> lines;
    for (const state::SettingsWarning& warning : result.warnings)
        lines.push_back(state::settings_format_warning(warning, 0));
    return lines;
}

TEST(SettingsCheckedLoad, NoFileUnreadableFileAndSyntaxErrors)
{
    // An empty optional means that there is no file, which is not a failure. A file that exists
    // but cannot be read arrives as an optional holding an error, as in the next case.
    EXPECT_EQ(settings_load_checked(std::nullopt).kind, SettingsLoadResult::Kind::NoFile);

    SettingsLoadResult unreadable =
        settings_load_checked(Result<std::string>(std::unexpected(Error::from_errno("read", 13, "/c/settings.toml"))));
    ASSERT_EQ(unreadable.kind, SettingsLoadResult::Kind::Failed);
    EXPECT_EQ(unreadable.failure.line, 0u);
    EXPECT_EQ(state::settings_format_warning(unreadable.failure, 0),
        "settings.toml: read: /c/settings.toml: Permission denied — keeping the previous settings");

    // A key with nothing after the equals sign refuses the whole text, including the good first
    // line. A value that is present but wrong, such as `bell = loud`, only gives a warning.
    SettingsLoadResult bad = load_text("steps = 5\nbell =\n");
    ASSERT_EQ(bad.kind, SettingsLoadResult::Kind::Failed);
    EXPECT_EQ(state::settings_format_warning(bad.failure, 0),
        "settings.toml: line 2: bell has no value — keeping the previous settings");
    EXPECT_EQ(bad.settings, state::Settings{}); // nothing of a refused text is used
}

TEST(SettingsCheckedLoad, TopLevelValuesThatWereNotTaken)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Each row lists all the warnings of its text, so an accepted line is checked by its absence.
    // Unknown keys pass in silence, and so does `Bell`, because keys are matched by case. An empty
    // array is a value, but a doubled comma is not. A few known keys, such as goal_default_check,
    // give no warning even for a wrong word. In the row with 50 nines the message quotes only the
    // first 40 characters.
    const Case cases[] = {
        {"a = 1\nb = 2\nc = 3\nd = 4\nbell = loud\n",
            {"settings.toml: line 5: «loud» is not a value of bell — bell is left as it was"}},
        {"bell = auto\nbell = default\nbell = \"on\"\n", {}},
        {"colour = blue\nBell = on\n", {}},
        {"sidebar = full\nsidebar = huge\n",
            {"settings.toml: line 2: «huge» is not a value of sidebar — sidebar is left as it was"}},
        {"search = [\"x\",,\"y\"]\nsearch = []\n",
            {"settings.toml: line 1: «[\"x\",,\"y\"]» is not a value of search — search is left as it was"}},
        {"image = [\"openai\",]\n",
            {"settings.toml: line 1: «[\"openai\",]» is not a value of image — image is left as it was"}},
        {"fetch_fallback = 2captcha\nfetch_fallback = tor\n",
            {"settings.toml: line 2: «tor» is not a value of fetch_fallback — fetch_fallback is left as it was"}},
        {"bash_path = [a]\n",
            {"settings.toml: line 1: «[a]» is not a value of bash_path — bash_path is left as it was"}},
        {"goal_final_check = off\ngoal_default_check = whatever\nzider_overlay = maybe\n", {}},
        {"steps = many\n", {"settings.toml: line 1: «many» is not a value of steps — steps is left as it was"}},
        {"effort = High\n", {"settings.toml: line 1: «High» is not a value of effort — effort is left as it was"}},
        {"rotation = [\"a b\"]\nrotation = nothing\n",
            {"settings.toml: line 2: «nothing» is not a value of rotation — rotation is left as it was"}},
        {"steps = \"" + std::string(50, '9') + "\"\n",
            {"settings.toml: line 1: «" + std::string(40, '9') + "» is not a value of steps — steps is left as it was"}},
        // A byte order mark before the first key: the key is checked as written, not as unknown.
        {"\xEF\xBB\xBF" "bell = loud\n",
            {"settings.toml: line 1: «loud» is not a value of bell — bell is left as it was"}},
        {"\xEF\xBB\xBF[windows]\ngpt-x = 200k\n",
            {"settings.toml: line 2: «gpt-x = 200k» is not a window in tokens — the entry is left as it was"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warning_lines(c.text), c.lines) << c.text;
}

TEST(SettingsCheckedLoad, LineNumbersFollowMultiLineArrays)
{
    // The search array runs over lines 4 to 7; the council array's items are not entries.
    std::string text = "# head\n\n"
                       "council = [\n\"a@openai\",\n\"b = c\"]\n"
                       "search = [\n  \"@brave\", # note\n  \"exa\",\n]\n"
                       "bell = loud\n";
    text = "steps = 1\n" + text;
    EXPECT_EQ(warning_lines(text),
        std::vector<std::string>{"settings.toml: line 11: «loud» is not a value of bell — bell is left as it was"});

    std::string bad_search = "search = [\n\"x\",,\n]\nbell = loud\n";
    EXPECT_EQ(warning_lines(bad_search),
        (std::vector<std::string>{
            "settings.toml: line 1: «[ \"x\",, ]» is not a value of search — search is left as it was",
            "settings.toml: line 4: «loud» is not a value of bell — bell is left as it was"}));
}

TEST(SettingsCheckedLoad, SectionEntriesThatWereNotTaken)
{
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    // Every section has its own rule for a value. A window of 0 passes, but an output limit of 0
    // does not, and the largest limit taken is 4294967295, one below 2^32. An unknown effort word
    // such as turbo is accepted, while a name must be in quotes. The last row gathers sections
    // that give no warnings; its final entry shows that `bell` inside another section is not
    // checked as the top-level key.
    const Case cases[] = {
        {"a = 1\n\n\n\n\n\n\n[windows]\ngpt-x = 200k\ngpt-y = 0\n\"gpt-z@acct\" = 400_000\n",
            {"settings.toml: line 9: «gpt-x = 200k» is not a window in tokens — the entry is left as it was"}},
        {"[output]\ngpt-x = auto\ngpt-x = 0\ngpt-x = 4294967296\ngpt-x = 4294967295\n",
            {"settings.toml: line 3: «gpt-x = 0» is not an output limit in tokens — the entry is left as it was",
                "settings.toml: line 4: «gpt-x = 4294967296» is not an output limit in tokens — the entry is left "
                "as it was"}},
        {"[efforts]\ngpt-x@acct = high\ngpt-y = turbo\ngpt-z = \"a b\"\n",
            {"settings.toml: line 2: «gpt-x@acct = high» is not a thinking level — the entry is left as it was",
                "settings.toml: line 4: «gpt-z = \"a b\"» is not a thinking level — the entry is left as it was"}},
        {"[tiers]\ngpt-x = \"\"\ngpt-y = priority\n",
            {"settings.toml: line 2: «gpt-x = \"\"» is not a speed tier (standard, priority, ultrafast) — the entry "
             "is left as it was"}},
        {"[names]\nacct = plain\nacct2 = \"Work\"\n",
            {"settings.toml: line 2: «acct = plain» is not an account's name — the entry is left as it was"}},
        {"[levels]\ngpt-x = \"high..low\"\ngpt-y = \"low..max\"\n",
            {"settings.toml: line 2: «gpt-x = \"high..low\"» is not a ladder of levels (\"low..max\" or "
             "\"off,low,high\") — the entry is left as it was"}},
        {"[bash_env]\n9X = \"1\"\nOK = '1'\n",
            {"settings.toml: line 2: «9X = \"1\"» is not an environment variable (KEY = \"VALUE\") — the entry is "
             "left as it was"}},
        {"[quota_auto_reset_accounts]\nacct = maybe\n[ship]\nx = y\n[verbosity]\nm = loud\n[overlays]\nm = maybe\n"
         "[other]\nbell = loud\n",
            {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(warning_lines(c.text), c.lines) << c.text;
}

// The warning also carries its parts as separate fields. The key there has lost its quotes and the
// spaces before it, so it can be compared with a plain model name.
TEST(SettingsCheckedLoad, SectionWarningsCarryTheNormalisedKey)
{
    SettingsLoadResult result = load_text("[windows]\n  \"gpt-x\" = lots\n");
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_EQ(result.warnings[0].kind, state::SettingsWarningKind::Window);
    EXPECT_EQ(result.warnings[0].key, "gpt-x");
    EXPECT_EQ(result.warnings[0].line, 2u);
}

TEST(SettingsCheckedLoad, TiersAndEnvironmentMessagesAreTranslated)
{
    // The language is shared by the whole process. The messages are built during the load, which
    // is why they are still Russian after the switch back.
    state::set_ui_language(state::UiLanguage::Russian);
    SettingsLoadResult result = load_text("[tiers]\nm = \"\"\n[bash_env]\n9X = 1\n");
    // Put back before the first ASSERT, since a fatal check leaves the test at once and later
    // tests would then run in Russian.
    state::set_ui_language(state::UiLanguage::English);
    ASSERT_EQ(result.warnings.size(), 2u);
    EXPECT_EQ(result.warnings[0].message, "«m = \"\"» — не скорость (standard, priority, ultrafast)");
    EXPECT_EQ(result.warnings[1].message, "«9X = 1» — не переменная окружения (KEY = \"VALUE\")");
}

TEST(SettingsCheckedLoad, RecordIsReadAndShellPublished)
{
    SettingsLoadResult result = load_text("steps = 7\nshell = \"/bin/zsh\"\nbell = loud\n[windows]\nm = 5\n");
    ASSERT_EQ(result.kind, SettingsLoadResult::Kind::Loaded);
    EXPECT_EQ(result.settings.steps, 7u);
    // The refused value leaves bell unset, while the good entries before and after it are still
    // taken.
    EXPECT_EQ(result.settings.bell, state::SettingToggle::Unset);
    EXPECT_EQ(result.settings.model_windows, (std::vector<state::KeyedValue<uint64_t>>{{"m", 5}}));
    // Loading also publishes the shell for the rest of the process, as a side effect apart from
    // the returned record.
    EXPECT_EQ(state::shell_setting_current(), "/bin/zsh");
    // Run only for its side effect: a text without a shell key withdraws the shell published by
    // the load before it.
    load_text("steps = 1\n");
    EXPECT_EQ(state::shell_setting_current(), std::nullopt);
}

TEST(SettingsCheckedLoad, SpeedTierCheckSkipsWhatItCannotJudge)
{
    // The catalog stays empty throughout, so every call below must return nothing, whatever tier
    // the settings ask for.
    std::vector<accounts::CatalogAccount> catalog;
    state::Settings settings;
    EXPECT_EQ(speed_tier_catalog_check(settings, "openai", "gpt-x@openai", catalog), std::nullopt);
    // The standard tier is what a model has anyway, so there is nothing to warn about.
    settings.service_tier = "standard";
    EXPECT_EQ(speed_tier_catalog_check(settings, "openai", "gpt-x@openai", catalog), std::nullopt);
    // The model's own tier is not judged here.
    settings.service_tier = "priority";
    // The entry for gpt-x applies to gpt-x@openai as well and takes the place of the general tier.
    settings.model_tiers = {{"gpt-x", "ultrafast"}};
    EXPECT_EQ(speed_tier_catalog_check(settings, "openai", "gpt-x@openai", catalog), std::nullopt);
    // Without speed tiers in the catalog nothing can be said: no false warning.
    settings.model_tiers.clear();
    EXPECT_EQ(speed_tier_catalog_check(settings, "openai", "gpt-x@openai", catalog), std::nullopt);
}

} // namespace
} // namespace quarnel::agent
