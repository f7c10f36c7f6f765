// The shared value readers: strings, quoted items, bash_path, search, image and the word tables.
#include "state/settings/list_readers.h"
#include "state/settings/load.h"
#include "state/settings/text_primitives.h"
#include "state/settings/value_readers.h"

#include <gtest/gtest.h>

namespace quarnel::state {
namespace {

using Strings = std::vector<std::string>;

TEST(SettingsReadStrings, QuotingFormsAndEscapes)
{
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"("say \"hi\" now")", "say \"hi\" now"},
        {R"("C:\\tools\\run.cmd")", "C:\\tools\\run.cmd"},
        {R"('C:\tools\run.cmd')", "C:\\tools\\run.cmd"},
        {R"(""a"")", "a"},
        {R"("a\nb")", "a\\nb"},
        {"off", "off"},
        {"  bare words  ", "bare words"},
        {R"("  ")", std::nullopt},
        {"''", std::nullopt},
        {"'x", std::nullopt},
        {"'", std::nullopt},
        {"", std::nullopt},
        // An escaped quote at the end belongs to the text.
        {R"("it's \"x\"")", "it's \"x\""},
        {R"("x\"")", "x\""},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settings_read_string_value(value), expected) << value;
    // Quoting makes the difference: bare off is the switch, "off" in quotes is ordinary text, so a
    // command with that name can still be written.
    EXPECT_TRUE(settings_string_is_off(" off "));
    EXPECT_FALSE(settings_string_is_off("\"off\""));
}

// Every form the writer chooses must come back as the text it wrote.
TEST(SettingsReadStrings, WhatTheWriterWritesReadsBackUnchanged)
{
    // The values mix both quote kinds, backslashes at the end and a hash sign, because each of
    // these rules out some form of quoting. A hash written bare would start a comment and cut the
    // text short.
    const Strings values = {
        "plain command",
        "C:\\tools\\run.cmd",
        "say \"hi\"",
        "it's \"quoted\"",
        "it's a path C:\\x\\",
        "ends with a quote\"",
        "'both' \"kinds\" \\ and more\\\"",
        "\"",
        "'",
        "#not a comment",
        "a # b",
        "я ъ 字",
    };
    for (const std::string& value : values) {
        std::string line;
        toml_write_string(line, "goal_final_check", value);
        // Reading goes through the whole parser and not just the string reader, so comment
        // stripping and line splitting are tested along with the escapes.
        EXPECT_EQ(settings_parse(line).goal_final_check, value) << line;
        std::string shell;
        toml_write_string(shell, "shell", value);
        EXPECT_EQ(settings_parse(shell).shell, value) << shell;
    }
    const Strings relay_values = {"C:\\certs\\ca.pem", "/etc/it's \"ca\".pem", "box \"one\"", "a\\b's"};
    // Both relay keys are written into one text, so a value whose closing quote is misjudged could
    // also disturb the line after it.
    for (const std::string& value : relay_values) {
        std::string text;
        toml_write_string(text, "peers_relay_ca", value);
        toml_write_string(text, "peers_relay_machine", value);
        const Settings read = settings_parse(text);
        EXPECT_EQ(read.peers_relay_ca, value) << text;
        EXPECT_EQ(read.peers_relay_machine, value) << text;
    }
    std::string url;
    toml_write_string(url, "peers_relay_url", "wss://relay.example/a");
    EXPECT_EQ(settings_parse(url).peers_relay_url, "wss://relay.example/a");
}

TEST(SettingsReadStrings, QuotedItemsTakeTheirOwnEscapes)
{
    using Item = std::optional<std::pair<std::string, size_t>>;
    // The second argument is the index of the opening quote and the returned number is the index
    // just past the closing one: the quote opens at 2, 17 characters follow, the closing quote is
    // at 20 and the result is 21. Within double quotes \t becomes a tab, while \b is not a known
    // escape and keeps its backslash.
    EXPECT_EQ(settings_read_quoted_item(R"(x "C:\tools\bash.exe" y)", 2, '"'), (Item{{"C:\tools\\bash.exe", 21}}));
    EXPECT_EQ(settings_read_quoted_item(R"('C:\tools\bash.exe')", 0, '\''), (Item{{"C:\\tools\\bash.exe", 19}}));
    EXPECT_EQ(settings_read_quoted_item(R"("C:\\tools\\bash.exe")", 0, '"'), (Item{{"C:\\tools\\bash.exe", 21}}));
    // Here \" and \r are decoded and the unknown \q is kept whole. The returned 10 counts source
    // characters, not the shorter decoded text.
    EXPECT_EQ(settings_read_quoted_item(R"("a\"b\r\q")", 0, '"'), (Item{{"a\"b\r\\q", 10}}));
    EXPECT_EQ(settings_read_quoted_item(R"("open)", 0, '"'), Item{});
    // The input ends on a backslash with no closing quote, so the reader must stop at the end
    // without looking for the escaped character.
    EXPECT_EQ(settings_read_quoted_item(R"("ends in \)", 0, '"'), Item{});
    EXPECT_EQ(settings_read_quoted_item("'open", 0, '\''), Item{});
}

TEST(SettingsReadStrings, BashPathArrays)
{
    // An empty list is a valid value and differs from a refusal. Items must be quoted, separated
    // by commas and not blank. One trailing comma and line breaks are fine, but text after the
    // closing bracket is not, and neither is a bracket inside an item. One bad item refuses the
    // whole array.
    const std::vector<std::pair<std::string, std::optional<Strings>>> cases = {
        {R"(["a", 'b',])", Strings{"a", "b"}},
        {"[ \"a\" ,\n 'b' ]", Strings{"a", "b"}},
        {"[]", Strings{}},
        {"[ ]", Strings{}},
        {R"(["a" "b"])", std::nullopt},
        {"[a]", std::nullopt},
        {R"(["a"] x)", std::nullopt},
        {R"([""])", std::nullopt},
        {R"(["  "])", std::nullopt},
        {R"(["a]b"])", std::nullopt},
        {R"(["a")", std::nullopt},
        {R"("a")", std::nullopt},
        {"[,]", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settings_read_bash_path(value), expected) << value;
}

TEST(SettingsReadLists, SearchValues)
{
    // An empty list and the word off give the same result, a chain of kind Off with no entries,
    // while auto gives the default-built chain.
    const SearchChain off{ListChoiceKind::Off, {}};
    // Items take double quotes but not single ones, and a leading @ is dropped, so "@brave" is
    // stored as brave. A trailing comma is allowed, an empty item in the middle is not. Line
    // breaks and comments between items are skipped.
    const std::vector<std::pair<std::string, std::optional<SearchChain>>> cases = {
        {"[]", off},
        {"off", off},
        {"\"off\"", off},
        {"'off'", std::nullopt},
        {"auto", SearchChain{}},
        {"", std::nullopt},
        {"on", std::nullopt},
        {R"(["@brave", "brave/work", "gpt-x@openai"])",
         SearchChain{ListChoiceKind::List, {"brave", "brave/work", "gpt-x@openai"}}},
        {R"(["exa",])", SearchChain{ListChoiceKind::List, {"exa"}}},
        {R"(["exa",,"brave"])", std::nullopt},
        {R"(['exa'])", std::nullopt},
        {R"(["@anthropic"])", std::nullopt},
        {"[\n\"exa\", # first\n\"brave\" # second\n]", SearchChain{ListChoiceKind::List, {"exa", "brave"}}},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settings_read_search_value(value), expected) << value;
}

TEST(SettingsReadLists, ImageValues)
{
    const ImageProviders off{ListChoiceKind::Off, {}};
    // Unlike search, a single value without brackets is taken and becomes a list of one, and a
    // trailing comma refuses the list. The name custom needs a part after a slash: custom/mine is
    // read, custom alone is not.
    const std::vector<std::pair<std::string, std::optional<ImageProviders>>> cases = {
        {"[]", off},
        {"off", off},
        {"\"auto\"", ImageProviders{}},
        {"@openai", ImageProviders{ListChoiceKind::List, {"openai"}}},
        {"\"dall-x@openai\"", ImageProviders{ListChoiceKind::List, {"dall-x@openai"}}},
        {R"(["custom/mine", "fal"])", ImageProviders{ListChoiceKind::List, {"custom/mine", "fal"}}},
        {R"(["fal",])", std::nullopt},
        {"custom", std::nullopt},
        {"m@anthropic", std::nullopt},
        {"[", std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(settings_read_image_value(value), expected) << value;
}

TEST(SettingsReadLists, UntakenSearchAndImageLeaveAuto)
{
    // A refused value leaves its field at the default, which equals auto. The word on is not a
    // search value, and an image list broken over two lines is not taken, although the search
    // reader accepts line breaks between items.
    const Settings read = settings_parse("search = on\nimage = [\n\"fal\"]\n");
    EXPECT_TRUE(read == Settings{});
}

TEST(SettingsReadWords, SidebarAndFetchFallback)
{
    // The readers return plain numbers, with one past the last valid value meaning that the word
    // was not taken: 4 here, 5 for the fetch fallback. Both auto and on give 3, the same as full,
    // and words match by exact case.
    const std::vector<std::pair<std::string, uint8_t>> sidebar = {
        {"off", 0}, {"compact", 1}, {"wide", 2}, {"full", 3}, {"\"auto\"", 3}, {"on", 3}, {"Full", 4}, {"", 4}};
    for (const auto& [word, value] : sidebar)
        EXPECT_EQ(settings_read_sidebar(word), value) << word;
    // Two words share the value 3, so the way back from value to word can yield just one of them.
    const std::vector<std::pair<std::string, uint8_t>> fetch = {{"onion", 0},     {"firecrawl", 1}, {"context.dev", 2},
                                                                {"2captcha", 3},  {"rucaptcha", 3}, {"off", 4},
                                                                {"Firecrawl", 5}, {"", 5}};
    for (const auto& [word, value] : fetch)
        EXPECT_EQ(settings_read_fetch_fallback(word), value) << word;
    // Going from value to word and back ties the enum's numbering to the numbers the reader
    // returns. Reordering FetchFallback without changing the reader breaks this check.
    for (FetchFallback f : {FetchFallback::Onion, FetchFallback::Firecrawl, FetchFallback::ContextDev,
                            FetchFallback::Rucaptcha, FetchFallback::Off})
        EXPECT_EQ(settings_read_fetch_fallback(settings_fetch_fallback_word(f)), static_cast<uint8_t>(f));
}

} // namespace
} // namespace quarnel::state
