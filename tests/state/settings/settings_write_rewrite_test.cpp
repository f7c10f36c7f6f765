/*
 * Pins the exact text settings_render_toml makes from an old file and a changed record. The table
 * tests go through rewrite, which parses the old text, edits the record and renders it against
 * that same text, so the expected output tells which lines are replaced, moved, dropped or kept.
 * Top-level keys the writer owns are gathered into one block, and per-model entries are set under
 * their section header. The later tests read the output back, render it a second time or pass it
 * through the syntax scan, since a rewritten file has to stay readable and settled.
 */
#include "state/settings/check/syntax.h"
#include "state/settings/fresh_file.h"
#include "state/settings/load.h"
#include "state/settings/rewrite.h"
#include "tests/support/tomllib_peer.h"

#include <gtest/gtest.h>

#include <functional>

namespace quarnel::state {
namespace {

using ai::EffortLevel;

// The caller's cycle: parse the old text, edit a copy, rewrite.
std::string rewrite(std::string_view old_text, const std::function<void(Settings&)>& edit)
{
    // The old text serves twice: here as the source of the values, and below as the base whose
    // other lines are carried over. Rendering against a different text would mix two files.
    Settings record = settings_parse(old_text);
    edit(record);
    return settings_render_toml(old_text, record);
}

// With this edit the output differs from the input just by what the rewrite does on its own, such
// as quoting values and turning CR LF into LF.
void no_edit(Settings&) {}

// The block takes the place of the first owned key. In the first case effort stands before unknown
// and bell after it; both owned keys are written where effort was, and unknown = 1 moves below
// them. Comments on their own line stay, while a comment behind a rewritten value goes with the
// old line. Without an owned key the block lands before the first header, or at the end if there
// is none, since a key after a header would belong to that section.
TEST(SettingsRewrite, KeepsWhatTheWriterDoesNotOwn)
{
    struct Case {
        const char* what;
        std::string old_text;
        std::function<void(Settings&)> edit;
        // Compared byte for byte, so line order, quoting and the final line break all count.
        std::string new_text;
    };
    // A value that could not be read is not in the record, so its line is the one place that still
    // holds it. steps = many therefore stays while the record has no steps, and goes once the
    // record says 40, as the key would otherwise stand there twice. The search array holding
    // anthropic is kept by the same rule. For a key written twice the later line wins: 5 and then
    // 9 gives a single steps = 9 at the first position.
    const Case cases[] = {
        {"comment stays, block lands at the first rewritten key, trailing comment goes",
            "# my effort\neffort = \"low\" # note\nunknown = 1\nbell = \"on\"\n",
            [](Settings& s) { s.effort = EffortLevel::High; },
            "# my effort\neffort = \"high\"\nbell = \"on\"\nunknown = 1\n"},
        {"two lines of one key are written once", "steps = 5\nx = 1\nsteps = 9\n", no_edit, "steps = 9\nx = 1\n"},
        {"a key unset in the record leaves the file", "# c\nbell = \"on\"\ncolour = blue\n",
            [](Settings& s) { s.bell = SettingToggle::Unset; }, "# c\ncolour = blue\n"},
        {"the retired overlay name is written under the new one", "zider_overlay = on\n", no_edit,
            "execution_overlay = \"on\"\n"},
        {"an unreadable value stays while the record has none", "steps = many # why\nbell = on\n", no_edit,
            "bell = \"on\"\nsteps = many # why\n"},
        {"an unreadable value goes when the record has one", "steps = many\n",
            [](Settings& s) { s.steps = 40; }, "steps = 40\n"},
        {"a multi-line rotation becomes the block's list",
            "rotation = [\n  \"a@openai\",\n  \"b@openai\",\n]\nbell = on\n", no_edit,
            "rotation = [\"a@openai\", \"b@openai\"]\nbell = \"on\"\n"},
        {"a rotation with nothing writable leaves no line", "rotation = [\n\"a b\",\n]\nx = 1\n", no_edit, "x = 1\n"},
        {"a bash_path array is kept byte for byte", "bash_path = [ # tools\r\n  \"/opt/bin\",\r\n]\r\nsteps = 2\r\n",
            [](Settings& s) { s.steps = 3; }, "bash_path = [ # tools\n  \"/opt/bin\",\n]\nsteps = 3\n"},
        {"a multi-line search array is replaced when understood",
            "search = [\n  \"@brave\",\n  \"exa\",\n]\nx = 1\n", no_edit, "search = [\"brave\", \"exa\"]\nx = 1\n"},
        {"a multi-line search array that was not taken is kept", "search = [\n  \"anthropic\",\n]\n", no_edit,
            "search = [\n  \"anthropic\",\n]\n"},
        {"without rewritten keys or sections the block goes at the end", "# only a comment\ncolour = blue",
            [](Settings& s) { s.model_windows = {{"m", 5}}; s.bell = SettingToggle::Off; },
            "# only a comment\ncolour = blue\nbell = \"off\"\n\n"
            "# the context window per model in tokens, as named by `/context window`\n[windows]\n\"m\" = 5\n"},
        {"the block goes before the first header", "colour = blue\n[levels]\nm = \"low..max\"\n",
            [](Settings& s) { s.steps = 1; }, "colour = blue\nsteps = 1\n[levels]\nm = \"low..max\"\n"},
        {"keys after a header belong to that section", "[ship]\ndeploy = \"make\"\nsteps = 3\n",
            [](Settings& s) { s.steps = 4; }, "steps = 4\n[ship]\ndeploy = \"make\"\nsteps = 3\n"},
        {"CR LF becomes LF and the last line gets its break", "a = 1\r\nb = 2", no_edit, "a = 1\nb = 2\n"},
        {"a byte order mark stays at the start, the first key is rewritten in place",
            "\xEF\xBB\xBF" "steps = 5\nx = 1\n", [](Settings& s) { s.steps = 6; }, "\xEF\xBB\xBF" "steps = 6\nx = 1\n"},
        {"a byte order mark before the first header", "\xEF\xBB\xBF[windows]\nm = 5\n",
            [](Settings& s) { s.model_windows = {{"m", 7}}; }, "\xEF\xBB\xBF[windows]\n\"m\" = 7\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrite(c.old_text, c.edit), c.new_text) << c.what;
}

// Entries from the record come directly under the header, and kept lines follow them: "b" = 200
// moves above the comment # big ones. An entry that was read is replaced or removed along with the
// record, while a line that was never read stays as written. A section the record needs but the
// file lacks is appended at the end with its explaining comment.
TEST(SettingsRewrite, PerModelSectionsAreRewrittenUnderTheirHeaders)
{
    // With two [efforts] headers the entries of both are collected under the first, so a and b
    // stand together there and the second header is left empty. Writing them under both would
    // repeat the keys.
    struct Case {
        const char* what;
        std::string old_text;
        std::function<void(Settings&)> edit;
        std::string new_text;
    };
    // The refused lines break the entry rules: "gpt 5" has a blank, "gpt-5@openai" an @ that a
    // model key may not hold, and the long account name has 40 characters where 32 are allowed.
    // With no edit such a file must come out unchanged. Once the record names openai itself, the
    // refused line for openai makes way for "Work".
    const Case cases[] = {
        {"a removed window is dropped; comments in the section stay",
            "[windows] # mine\n# big ones\n\"a\" = 100\nb = 200\n",
            [](Settings& s) { s.model_windows.erase(s.model_windows.begin()); },
            "[windows] # mine\n\"b\" = 200\n# big ones\n"},
        {"an output limit of 0 stays as written", "[output]\na = 0\nb = 5\n", no_edit, "[output]\n\"b\" = 5\na = 0\n"},
        {"a level for a removed model goes; a custom word for it stays",
            "[efforts]\na = high\nb = turbo\nc = max\n",
            [](Settings& s) {
                // Emptying both lists takes a, b and c out of the record. a = high then disappears
                // from the file, whereas b = turbo stays, because its word is not a known level.
                s.model_efforts.clear();
                s.model_effort_words.clear();
                // The record keeps a model's effort twice, as a level and as a word, so the edit
                // fills both for c.
                s.model_efforts.push_back({"c", EffortLevel::Low});
                s.model_effort_words.push_back({"c", "low"});
            },
            "[efforts]\n\"c\" = \"low\"\nb = turbo\n"},
        {"a second efforts header gets no entries of its own", "[efforts]\na = high\n[ship]\n[efforts]\nb = low\n",
            no_edit, "[efforts]\n\"a\" = \"high\"\n\"b\" = \"low\"\n[ship]\n[efforts]\n"},
        {"tiers and names lines that read as entries are replaced",
            "[tiers]\nm = priority\nn = \"a.b\"\n[names]\nopenai = \"Mine\"\nanthropic = plain\n",
            [](Settings& s) { s.account_names[0].value = "Ours"; },
            "[tiers]\n\"m\" = \"priority\"\nn = \"a.b\"\n[names]\n\"openai\" = \"Ours\"\nanthropic = plain\n"},
        {"lines whose key or name their setter refuses were never read, and stay as written",
            "[names]\n\"openai\" = \"Mine\"\n\"openai/work\" = \"the production account of the whole team\"\n"
            "\"openai/q\" = \"say \\\"hi\\\"\"\n\"open ai\" = \"x\"\n[tiers]\n\"gpt 5\" = \"priority\"\n"
            "[windows]\n\"gpt 5\" = 1000\n[output]\n\"gpt 5\" = 9\n[efforts]\n\"gpt-5@openai\" = \"high\"\n",
            no_edit,
            "[names]\n\"openai\" = \"Mine\"\n\"openai/work\" = \"the production account of the whole team\"\n"
            "\"openai/q\" = \"say \\\"hi\\\"\"\n\"open ai\" = \"x\"\n[tiers]\n\"gpt 5\" = \"priority\"\n"
            "[windows]\n\"gpt 5\" = 1000\n[output]\n\"gpt 5\" = 9\n[efforts]\n\"gpt-5@openai\" = \"high\"\n"},
        {"a name the setter refused goes when the record names the account",
            "[names]\n\"openai\" = \"the production account of the whole team\"\nanthropic = \"x\"\n",
            [](Settings& s) { s.account_names.insert(s.account_names.begin(), {"openai", "Work"}); },
            "[names]\n\"openai\" = \"Work\"\n\"anthropic\" = \"x\"\n"},
        {"other sections come out byte for byte, missing ones are appended",
            "[levels]\nm = \"low..max\" # x\n[ship]\ndeploy = 'make it'\n[other]\nwhatever = [\n",
            [](Settings& s) { s.account_names = {{"openai", "Work"}}; },
            "[levels]\nm = \"low..max\" # x\n[ship]\ndeploy = 'make it'\n[other]\nwhatever = [\n\n"
            "# your own names of accounts, shown beside their addresses in /accounts\n[names]\n\"openai\" = \"Work\"\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrite(c.old_text, c.edit), c.new_text) << c.what;
}

TEST(SettingsRewrite, BlankOldTextGivesTheFreshFile)
{
    // With nothing in the old text to keep, rendering must equal the fresh file. Blanks, tabs and
    // CR LF count as nothing.
    Settings record;
    record.steps = 3;
    for (std::string_view blank : {"", "\n\n", " \r\n\t\n"})
        EXPECT_EQ(settings_render_toml(blank, record), settings_write_session_toml(record));
    // A file of nothing but the mark and blanks is blank too, and keeps its mark.
    EXPECT_EQ(settings_render_toml("\xEF\xBB\xBF\n", record), "\xEF\xBB\xBF" + settings_write_session_toml(record));
}

// A person's file, edited through the rewrite, still reads (by Python's tomllib and by our own
// reader) to the values meant, and a second rewrite changes nothing.
TEST(SettingsRewrite, RewrittenFileReadsBackWithTheValuesMeant)
{
    // Mixes forms a person may type but the writer does not use: a literal string in single
    // quotes, a digit group in 200_000, an array over several lines and comments behind values.
    const std::string old_text = "# quarnel settings, by hand\n"
                                 "effort = \"low\"   # thinking\n"
                                 "colour = \"blue\"\n"
                                 "shell = '/bin/zsh'\n"
                                 "rotation = [\n  \"a@openai\", # first\n  \"b@anthropic\",\n]\n"
                                 "goal_final_check = 'make \"check\"'\n"
                                 "\n[windows]\n\"gpt-x\" = 200_000\n"
                                 "\n[bash_env]\nFOO = \"bar\"\n";
    Settings record = settings_parse(old_text);
    record.effort = EffortLevel::Max;
    record.rotation.push_back("c@openai/work");
    // Holds both kinds of quotes, so neither a plain double-quoted nor a single-quoted string can
    // carry it without escapes.
    record.goal_final_check = "it's \"final\"";
    record.prompt_button = "review";
    record.model_windows.push_back({"glm", 128000});
    // A non-ASCII name has to pass through the writer and both readers unchanged, under a key with
    // a slash that needs quoting in TOML.
    record.account_names = {{"openai/work", "Работа"}};
    std::string new_text = settings_render_toml(old_text, record);

    std::string error;
    auto peer = test::tomllib_read(new_text, &error);
    ASSERT_TRUE(peer.has_value()) << error << "\n" << new_text;
    // Covers edited values as well as lines that were only carried over, such as colour and
    // bash_env. A list comes back as L: with its items joined by a bar, and 200_000 as the plain
    // number 200000.
    const std::pair<std::string, std::string> expected[] = {
        {"effort", "S:max"},
        {"colour", "S:blue"},
        {"shell", "S:/bin/zsh"},
        {"rotation", "L:a@openai|b@anthropic|c@openai/work"},
        {"goal_final_check", R"(S:it's "final")"},
        {"prompt_button", "S:review"},
        {"windows.gpt-x", "I:200000"},
        {"windows.glm", "I:128000"},
        {"bash_env.FOO", "S:bar"},
        {"names.openai/work", "S:Работа"},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ((*peer)[key], value) << key << "\n" << new_text;

    Settings read = settings_parse(new_text);
    // Compares the record as a whole, beyond the keys listed above.
    EXPECT_TRUE(settings_equal(read, record)) << new_text;
    // Rendering the same record against its own output must give the same bytes. If it did not, a
    // save without any change would still alter the file.
    EXPECT_EQ(settings_render_toml(new_text, record), new_text);
}

// A rewritten key whose value opens an array over several lines takes those lines with it: left
// behind, they are lines that are no entry, and the file no longer passes its syntax check.
TEST(SettingsRewrite, AnArrayOfAWrittenKeyGoesWithItsLine)
{
    const std::string old_text = "theme = [\n  \"dark\",\n]\nx = 1\n";
    // settings_scan_lines returns a value when it finds a fault and nothing when the text passes.
    // The old text has to pass first, so that a fault found later can only come from the rewrite.
    ASSERT_FALSE(settings_scan_lines(old_text).has_value());
    const std::string new_text = rewrite(old_text, [](Settings& s) { s.steps = 42; });
    // The three lines of theme go together and the block takes their place, with x = 1 kept below.
    // Had just the first line gone, "dark", and ] would remain as lines of their own.
    EXPECT_EQ(new_text, "steps = 42\nx = 1\n");
    EXPECT_FALSE(settings_scan_lines(new_text).has_value()) << new_text;
}

} // namespace
} // namespace quarnel::state
