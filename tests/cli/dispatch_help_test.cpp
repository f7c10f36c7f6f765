/*
 * Checks the help text in English and Russian and the cleaning of a prompt read from standard
 * input. The help tests cut the text into lines, pick a section by its heading and measure rows in
 * characters, since Cyrillic letters and dashes take several bytes in UTF-8. One test fixes the
 * layout, one compares the entries of the two languages, and one looks for the expected options
 * and subcommands in the English text.
 */
#include "cli/dispatch.h"
#include "cli/help.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quarnel::cli {
namespace {

// Counts the bytes that start a UTF-8 character: continuation bytes have the form 10xxxxxx and are
// skipped. The dash "—" has three bytes and counts as one. A double-width character would also
// count as one.
size_t columns(std::string_view text)
{
    size_t n = 0;
    for (const char c : text)
        n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// The byte offset where a column starts.
size_t byte_of_column(std::string_view line, size_t column)
{
    // Columns count from 0. In "é x" column 1 is the space at byte 2, because the two bytes of "é"
    // share column 0. A line that is too short gives its size, which callers must check before
    // indexing.
    size_t cols = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        if (cols++ == column)
            return i;
    }
    return line.size();
}

std::vector<std::string> lines_of(const std::string& text)
{
    // The newline that ends the text adds no empty last line, while blank lines in the middle are
    // kept; section() needs those to find its end.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The lines of one section: from its heading to the next blank line.
std::vector<std::string> section(const std::string& text, std::string_view heading)
{
    // The heading must match a whole line and is not part of the result. A missing heading gives
    // an empty list.
    std::vector<std::string> found;
    bool inside = false;
    for (const std::string& line : lines_of(text)) {
        if (line == heading) {
            inside = true;
            continue;
        }
        if (inside && line.empty())
            break;
        if (inside)
            found.push_back(line);
    }
    return found;
}

struct Layout {
    state::UiLanguage language;
    std::string_view title;
    std::string_view usage;
    std::string_view options;
};

constexpr Layout LAYOUTS[] = {
    {state::UiLanguage::English, "quarnel — an ultrafast coding CLI harness", "Usage:", "Options:"},
    {state::UiLanguage::Russian, "quarnel — сверхбыстрая среда для программирования в терминале", "Использование:", "Параметры:"},
};

TEST(DispatchHelp, TitleThenSectionsWithDescriptionsInTheirColumns)
{
    for (const Layout& layout : LAYOUTS) {
        const std::string& text = help_text(layout.language);
        const auto lines = lines_of(text);
        // Stops the test before the fixed indexes below could read past the end.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0], layout.title);
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], layout.usage);
        EXPECT_TRUE(text.ends_with(".\n"));
        for (const std::string& line : lines)
            EXPECT_LE(columns(line), HELP_WIDTH) << line;

        struct Section {
            std::string_view heading;
            size_t column;
        };
        for (const Section s : {Section{layout.usage, HELP_USAGE_COLUMN}, Section{layout.options, HELP_OPTIONS_COLUMN}}) {
            const auto rows = section(text, s.heading);
            ASSERT_FALSE(rows.empty()) << s.heading;
            for (const std::string& row : rows) {
                EXPECT_TRUE(row.starts_with("  ")) << row;
                // A row with a third leading space has no form of its own and carries on the
                // description above it.
                const bool continued = row.size() > 2 && row[2] == ' ';
                // Two spaces in a row separate the form from its description. The search starts at
                // byte 2 to pass over the indent; finding none means the row holds the form alone.
                const bool form_alone = !continued && row.find("  ", 2) == std::string::npos;
                if (form_alone)
                    continue; // a form too long for its field; its description follows
                // A space just before the column and none on it mean that the description starts
                // exactly there, not earlier or later. A continued row must also be blank up to
                // that point.
                const size_t at = byte_of_column(row, s.column);
                ASSERT_LT(at, row.size()) << row;
                EXPECT_EQ(row[at - 1], ' ') << row;
                EXPECT_NE(row[at], ' ') << row;
                if (continued) {
                    EXPECT_EQ(row.find_first_not_of(' '), at) << row;
                }
            }
        }
    }
}

TEST(DispatchHelp, BothLanguagesListTheSameEntries)
{
    for (const std::string_view heading : {"Usage:", "Options:"}) {
        const std::string_view ru_heading = heading == "Usage:" ? "Использование:" : "Параметры:";
        const auto forms = [](const std::vector<std::string>& rows) {
            std::vector<std::string> found;
            // Continued rows are skipped. "  --json  text" has its double space at byte 8, so
            // substr(2, 6) gives "--json". With no double space the count stays huge and the rest
            // of the row is taken.
            for (const std::string& row : rows)
                if (row.size() > 2 && row[2] != ' ')
                    found.push_back(row.substr(2, row.find("  ", 2) - 2));
            return found;
        };
        EXPECT_EQ(forms(section(help_text(state::UiLanguage::English), heading)),
                  forms(section(help_text(state::UiLanguage::Russian), ru_heading)));
    }
}

TEST(DispatchHelp, EveryOptionOfTheCommandLineIsExplained)
{
    const std::string& text = help_text(state::UiLanguage::English);
    // These are plain substring searches, so "--goal " keeps its space to avoid matching
    // "--goal-turns", and the bare "--" is sought with spaces around it.
    const std::string_view options[] = {
        "-h, --help", "-V, --version", "-p, --print", "--json", "--rpc", "--questions", "--model", "--provider", "--url",
        "--effort", "--permission", "--yolo", "--no-yolo", "--max-steps", "--agent", "-a, --attach", "--goal ", "--check",
        "--final-check", "--goal-turns", "--goal-minutes", "--audit", "-c, --continue", "--resume", "--no-session",
        "--export", "--md, --markdown", "--html", "--replay", "--inline", "--fullscreen", "-v, --verbose",
        "--startup-trace", "  --  ",
    };
    for (const std::string_view option : options)
        EXPECT_NE(text.find(option), std::string::npos) << option;
    const std::string_view subcommands[] = {"login", "logout", "auth", "composites", "plugin", "memory", "doctor",
                                            "tokens", "usage", "self-install", "update", "cleanup", "linear",
                                            "rsi", "peers", "lean", "image", "setup"};
    for (const std::string_view word : subcommands)
        EXPECT_NE(text.find("  quarnel " + std::string(word)), std::string::npos) << word;
}

TEST(DispatchPrompt, StandardInputIsTrimmedAndDecodedLossily)
{
    struct Case {
        std::string_view bytes;
        std::string_view prompt;
    };
    // Unicode spaces such as U+00A0 and U+3000 are trimmed at the ends, while inner newlines stay.
    // The byte E9 would open a three-byte character, but a space follows, so that byte alone
    // becomes U+FFFD and the space survives.
    const Case cases[] = {
        {"  fix the build\n\n", "fix the build"},
        {"\u00a0two\nlines\u3000", "two\nlines"},
        {"", ""},
        {"caf\xe9 latin-1", "caf\uFFFD latin-1"},
        {"\xff", "\uFFFD"},
        {" \xff\xfe\n", "\uFFFD\uFFFD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(prompt_from_stdin_text(c.bytes), c.prompt) << c.bytes;
}

} // namespace
} // namespace quarnel::cli
