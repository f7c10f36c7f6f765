// Reading whole settings texts and loading settings.toml from a configuration directory.
#include "state/env_source.h"
#include "state/settings/load.h"
#include "state/settings/shell_setting.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace quarnel::state {
namespace {

using Strings = std::vector<std::string>;

// Binary mode writes the bytes as given, and opening truncates, so a second call on the same path
// replaces the first text.
void write_file_settings(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

TEST(SettingsReadParse, ArraysHeadersAndSectionsFollowTheLines)
{
    // A plain function pointer suffices because the lambdas capture nothing. Each builds its
    // expected record from a default Settings, so a field that the text should leave alone is
    // compared too.
    struct Case {
        const char* text;
        Settings (*expect)();
    };
    const std::vector<Case> cases = {
        {"rotation = [\n  \"a\",  # first\n  \"b\"]\nsteps = 3\n", [] {
             Settings s;
             s.rotation = {"a", "b"};
             s.steps = 3;
             return s;
         }},
        {"rotation = [\n\"a\",\n[windows]\nm = 5\n\"b\"]\n", [] {
             // A section header ends an array that is still open: "a" stays, [windows] takes m,
             // and the stray "b" line adds nothing to either.
             Settings s;
             s.rotation = {"a"};
             s.model_windows = {{"m", 5}};
             return s;
         }},
        {"search = [\n  \"exa\", # note\n]\nsteps = 4\n", [] {
             Settings s;
             s.search = {ListChoiceKind::List, {"exa"}};
             s.steps = 4;
             return s;
         }},
        {"bash_path = [\r\n '/bin',\r\n '/usr/bin' ]\r\nsteps = 5\r\n", [] {
             // The carriage returns do not end up in the values, single quotes work like double
             // ones, and the bracket after the last item closes the array, so steps is read as a
             // key.
             Settings s;
             s.bash_path = {"/bin", "/usr/bin"};
             s.steps = 5;
             return s;
         }},
        {"image = [\n\"fal\"]\nsteps = 6\n", [] {
             // An image array leaves the record as it was, and its second line does not disturb
             // the steps key that follows.
             Settings s;
             s.steps = 6;
             return s;
         }},
        {"fallback = [\n\"a\",\n\"b@openai\"\n]\n", [] {
             Settings s;
             s.fallback = {FallbackKind::List, {"a", "b@openai"}};
             return s;
         }},
        {"[windows]\na = 1\n[unknown]\nb = 2\nsteps = 9\n[windows]\nc = 3\n", [] {
             // Keys under an unknown header are dropped, so steps = 9 does not reach the top-level
             // field; a repeated [windows] adds to the entries of the first.
             Settings s;
             s.model_windows = {{"a", 1}, {"c", 3}};
             return s;
         }},
        {"[efforts]\nsteps = 9\n", [] {
             // Inside [efforts] the name steps is an ordinary entry rather than the top-level key,
             // and its bare 9 is kept as text.
             Settings s;
             s.model_effort_words = {{"steps", "9"}};
             return s;
         }},
        {"council = [\"a\",\n", [] {
             // Text that ends before the closing bracket keeps the items read up to there.
             Settings s;
             s.council = {"a"};
             return s;
         }},
        {"steps = 1 # one\nsteps = \"2\" # two", [] {
             // The later of two equal keys wins, a quoted number still counts as a number, and the
             // last line needs no newline.
             Settings s;
             s.steps = 2;
             return s;
         }},
        {"\xEF\xBB\xBF" "steps = 7\n", [] {
             // The byte order mark must go before the first line is read, or it would become part
             // of the key's name.
             Settings s;
             s.steps = 7;
             return s;
         }},
        {"\xEF\xBB\xBF[windows]\nm = 5\n", [] {
             Settings s;
             s.model_windows = {{"m", 5}};
             return s;
         }},
        {"", [] { return Settings{}; }},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(settings_parse(c.text) == c.expect()) << c.text;
}

TEST(SettingsReadLoad, MissingUnreadableAndNonUtf8FilesGiveTheUnsetRecord)
{
    quarnel::test::TempDir dir;
    EXPECT_TRUE(settings_load(dir.path()) == Settings{});
    EXPECT_TRUE(settings_load(std::nullopt) == Settings{});
    EXPECT_TRUE(settings_load(dir / "missing") == Settings{});
    // The byte FF cannot occur in UTF-8, and one such byte discards the whole file, including the
    // valid steps line.
    write_file_settings(dir / "settings.toml", "steps = 3\ntheme = \"\xff\"\n");
    EXPECT_EQ(settings_read_file(dir.path()), "");
    EXPECT_TRUE(settings_load(dir.path()) == Settings{});
    write_file_settings(dir / "settings.toml", "steps = 3\n");
    EXPECT_EQ(settings_load(dir.path()).steps, 3u);
}

TEST(SettingsReadLoad, ConfigDirFromTheEnvironmentAndTheShellSetting)
{
    quarnel::test::TempDir dir;
    write_file_settings(dir / "settings.toml", "shell = '/bin/zsh'\nlanguage = ru\n");
    const UiLanguage before = ui_language();
    // With HOME pointing nowhere, the values can only come from QUARNEL_CONFIG_DIR.
    const InjectedEnv env({{"QUARNEL_CONFIG_DIR", dir.path().string()}, {"HOME", "/nonexistent"}});
    const Settings s = settings_load_from_env(env);
    EXPECT_EQ(s.shell, "/bin/zsh");
    EXPECT_EQ(s.language, UiLanguage::Russian);
    EXPECT_EQ(shell_setting_current(), "/bin/zsh");
    // The load leaves the UI language to its caller.
    EXPECT_EQ(ui_language(), before);
    // Loading without a directory publishes too, clearing the shell that the previous load set.
    settings_load(std::nullopt);
    EXPECT_EQ(shell_setting_current(), std::nullopt);
}

// Python's tomllib reads the same texts to the same values (for the TOML our line reader takes).
TEST(SettingsReadLoad, PythonTomllibReadsTheSameValues)
{
    const std::string text = R"(# settings
effort = "high"
steps = 300
shell = 'C:\tools\bash.exe'
goal_final_check = "it's \"done\""
goal_default_check = "say \"hi\" \\ now"
claude_code_program = "/opt/claude code/bin"
service_tier = "priority"
theme = "dark-2"
rotation = ["gpt-x@openai", "m2"]
council = [
  "a@anthropic",  # first
  "b",
]
env_passthrough = ["HOME", "PATH"]
bash_path = ['/usr/bin', "/opt/x\\y"]
search = ["exa", "brave/work"]
bash_timeout = 1800

[windows]
"gpt-x@acct" = 400000
[names]
"openai/work" = "Work"
[bash_env]
PATH = 'C:\bin'
HOME = "a\\b"
[ship]
deploy = "./ship.sh \"prod\""
)";
    quarnel::test::TempDir dir;
    write_file_settings(dir / "settings.toml", text);
    // Flattens tables to lines such as windows.gpt-x@acct, a tab and 400000; list items are joined
    // by the 1F byte, as the list lambda below does.
    const std::string script = R"(
import sys, tomllib
d = tomllib.load(open(sys.argv[1], "rb"))
def form(v):
    if isinstance(v, list):
        return "\x1f".join(form(x) for x in v)
    return str(v)
for k, v in d.items():
    if isinstance(v, dict):
        for k2, v2 in v.items():
            print(f"{k}.{k2}\t{form(v2)}")
    else:
        print(f"{k}\t{form(v)}")
)";
    const quarnel::test::ProgramOutput out =
        quarnel::test::run_program("/usr/bin/python3", {.args = {"-c", script, (dir / "settings.toml").string()}});
    ASSERT_EQ(out.exit_code, 0) << out.err;
    std::map<std::string, std::string> peer;
    size_t start = 0;
    // print ends each line with a newline, so find succeeds on each pass and start moves past it.
    while (start < out.out.size()) {
        const size_t end = out.out.find('\n', start);
        const std::string line = out.out.substr(start, end - start);
        const size_t tab = line.find('\t');
        peer[line.substr(0, tab)] = line.substr(tab + 1);
        start = end + 1;
    }

    const Settings s = settings_parse(text);
    auto list = [](const Strings& items) {
        std::string joined;
        for (const std::string& item : items)
            joined += (joined.empty() ? "" : "\x1f") + item;
        return joined;
    };
    // Entries of a table keep the order of the text, hence PATH at index 0 and HOME at 1.
    const std::map<std::string, std::string> ours = {
        {"effort", std::string(ai::effort_word(*s.effort))},
        {"steps", std::to_string(*s.steps)},
        {"shell", *s.shell},
        {"goal_final_check", *s.goal_final_check},
        {"goal_default_check", *s.goal_default_check},
        {"claude_code_program", *s.claude_code_program},
        {"service_tier", *s.service_tier},
        {"theme", *s.theme},
        {"rotation", list(s.rotation)},
        {"council", list(s.council)},
        {"env_passthrough", list(s.env_passthrough)},
        {"bash_path", list(s.bash_path)},
        {"search", list(s.search.items)},
        {"bash_timeout", std::to_string(*s.bash_timeout)},
        {"windows.gpt-x@acct", std::to_string(s.model_windows.at(0).value)},
        {"names.openai/work", s.account_names.at(0).value},
        {"bash_env.PATH", s.bash_env.at(0).value},
        {"bash_env.HOME", s.bash_env.at(1).value},
        {"ship.deploy", *s.ship_deploy},
    };
    EXPECT_EQ(ours, peer);
}

} // namespace
} // namespace quarnel::state
