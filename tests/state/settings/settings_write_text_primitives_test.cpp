/*
 * Checks the functions that append a key and its value to a text, and the tests deciding which
 * models, references and account names may be written. Strings are checked twice, for the exact
 * form chosen and for coming back unchanged through the program's own reader and Python's tomllib.
 * A value with nothing to write leaves the text as it was, without an empty entry.
 */
#include "state/settings/text_primitives.h"
#include "state/settings/value_readers.h"
#include "tests/support/tomllib_peer.h"

#include <gtest/gtest.h>

#include <vector>

namespace quarnel::state {
namespace {

// The forms are tried in order: plain double quotes if the value has neither a double quote nor a
// backslash, then single quotes if it has no apostrophe, and last double quotes with escapes. So
// say "hi" goes into single quotes, while it's "x" holds both kinds and becomes "it's \"x\"".
TEST(SettingsWriteText, StringTakesTheFirstFormThatFits)
{
    struct Case {
        std::string_view value;
        std::string_view line;
    };
    const Case cases[] = {
        {"plain words", "k = \"plain words\"\n"},
        {R"(C:\tools\run.cmd)", R"(k = 'C:\tools\run.cmd')" "\n"},
        {R"(say "hi")", R"(k = 'say "hi"')" "\n"},
        {R"(it's "x")", R"(k = "it's \"x\"")" "\n"},
        {R"(it's C:\x)", R"(k = "it's C:\\x")" "\n"},
        {"it's", "k = \"it's\"\n"},
        {R"(it's "quoted at the end")", R"(k = "it's \"quoted at the end\"")" "\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        toml_write_string(out, "k", c.value);
        EXPECT_EQ(out, c.line);
    }
}

// Both the program's own reader and Python's tomllib read every written string back as it was.
TEST(SettingsWriteText, WrittenStringsReadBackAsWritten)
{
    const std::vector<std::string> values = {
        "plain words",
        R"(C:\tools\run.cmd)",
        R"(say "hi")",
        R"(it's "x")",
        R"(it's "quoted at the end")",
        R"("it's" all quoted")",
        R"(it's C:\x\)",
        R"(ends in a backslash\)",
        R"(\"both\" it's)",
        "it's",
        "кириллица \"и\" апостроф's",
    };
    std::string text;
    // All values go into one text under k0 to k10, so a single tomllib run reads them all, and a
    // badly closed string would also spoil its neighbours.
    for (size_t i = 0; i < values.size(); ++i)
        toml_write_string(text, "k" + std::to_string(i), values[i]);
    auto peer = test::tomllib_read(text);
    ASSERT_TRUE(peer.has_value()) << text;
    size_t i = 0;
    for (const std::string& value : values) {
        std::string key = "k" + std::to_string(i++);
        EXPECT_EQ((*peer)[key], "S:" + value) << key;
        std::string line;
        toml_write_string(line, key, value);
        // Cuts the bare value out of the line: the key and the three characters of " = " in front,
        // the line break behind. For k0 the value starts at offset 5.
        std::string_view raw = std::string_view(line).substr(key.size() + 3);
        raw.remove_suffix(1);
        EXPECT_EQ(settings_read_string_value(raw), value) << line;
    }
}

TEST(SettingsWriteText, QuotedNumberAndDurationLines)
{
    // The three calls share one string, so they must append. A zero is written like any other
    // number, and the largest 64-bit value must come out without passing through a signed or
    // narrower type.
    std::string out;
    toml_write_quoted(out, "effort", "high");
    toml_write_number(out, "steps", 0);
    toml_write_number(out, "context_max", 18446744073709551615ull);
    EXPECT_EQ(out, "effort = \"high\"\nsteps = 0\ncontext_max = 18446744073709551615\n");

    struct Case {
        std::optional<uint32_t> seconds;
        std::string_view line;
    };
    // Unset gives no line, zero gives "off". Otherwise the largest unit that divides evenly is
    // taken: 3600 is 1h, 3660 is 61m, and 3601 stays in seconds. Hours are the top unit, so a day
    // is 24h.
    const Case cases[] = {
        {std::nullopt, ""},
        {0, "d = \"off\"\n"},
        {60, "d = \"1m\"\n"},
        {90, "d = \"90s\"\n"},
        {3600, "d = \"1h\"\n"},
        {3601, "d = \"3601s\"\n"},
        {3660, "d = \"61m\"\n"},
        {7200, "d = \"2h\"\n"},
        {86400, "d = \"24h\"\n"},
        {4294967295u, "d = \"4294967295s\"\n"},
    };
    for (const Case& c : cases) {
        std::string line;
        toml_write_duration(line, "d", c.seconds);
        EXPECT_EQ(line, c.line);
    }
}

TEST(SettingsWriteText, ReferenceListSkipsUnwritableItemsWithoutGaps)
{
    struct Case {
        std::vector<std::string> items;
        std::string_view line;
    };
    // A skipped item must not leave its comma behind, whether it stands first or in the middle. If
    // no item can be written, the whole line is left out.
    const Case cases[] = {
        {{"a", "b,c", "@openai"}, "rotation = [\"a\", \"@openai\"]\n"},
        {{"b,c", "a"}, "rotation = [\"a\"]\n"},
        {{"x\"y", "[z]", ""}, ""},
        {{}, ""},
        {{"gpt-x@openai/work", "m@anthropic"}, "rotation = [\"gpt-x@openai/work\", \"m@anthropic\"]\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        toml_write_ref_list(out, "rotation", c.items);
        EXPECT_EQ(out, c.line);
    }
}

TEST(SettingsWriteText, EntryChecks)
{
    struct Case {
        std::string_view text;
        bool model_key, model_ref, account_key;
    };
    // The three checks are not nested: gpt[1m] passes as a model key but not as a reference, and
    // @openai the other way round. One cannot stand in for another.
    const Case cases[] = {
        {"gpt-x", true, true, true},
        {"gpt-x@openai", false, true, false},
        {"gpt[1m]", true, false, false},
        {"a=b", false, false, false},
        {"a b", false, false, false},
        {"a\tb", false, false, true}, // the account check only refuses the blank
        {"", false, false, false},
        {"openai/work", true, true, true},
        {"acct#1", true, true, false},
        {"@openai", false, true, false},
        {"a,b", false, false, false},
        {"a\\b", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(settings_model_key_ok(c.text), c.model_key) << c.text;
        EXPECT_EQ(settings_model_ref_ok(c.text), c.model_ref) << c.text;
        EXPECT_EQ(settings_account_key_ok(c.text), c.account_key) << c.text;
    }
}

TEST(SettingsWriteText, AccountNamesCountCharactersNotBytes)
{
    // The letter takes two bytes in UTF-8, so 32 of them make 64 bytes. Accepting these and
    // refusing a 33rd shows that the limit of 32 counts characters.
    std::string cyrillic_32;
    for (int i = 0; i < 32; ++i)
        cyrillic_32 += "ж";
    EXPECT_TRUE(settings_account_name_ok(cyrillic_32));
    EXPECT_FALSE(settings_account_name_ok(cyrillic_32 + "ж"));
    EXPECT_TRUE(settings_account_name_ok(""));
    EXPECT_TRUE(settings_account_name_ok("Work account"));
    // Quotes, backslashes and control characters are refused, including U+0085, which is encoded
    // as the two bytes C2 85.
    for (std::string_view bad : {"a\"b", "a\\b", "a\x01", "a\xC2\x85", "tab\there"})
        EXPECT_FALSE(settings_account_name_ok(bad)) << bad;
}

} // namespace
} // namespace quarnel::state
