// The built-in command table, the argument-hint table and the help sheet's row layout.

#include "app/command_table.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/width.h"
#include "state/lang/lang.h"
#include "text/lines.h"

namespace quarnel::app {
namespace command_table_cases {

// Pins positions as well as content: inserting or reordering commands shifts the indices checked
// here and the order of the alias pairs, so this test must be updated together with the table.
TEST(BuiltinCommands, EndsAliasesAndGroups)
{
    EXPECT_EQ(builtin_command_name(0), "new");
    EXPECT_EQ(builtin_command_name(69), "settings");
    std::vector<std::pair<std::string, std::string>> aliases;
    std::set<std::string_view> names;
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i) {
        names.insert(builtin_command_name(i));
        for (std::string_view alias : builtin_command_aliases(i))
            aliases.emplace_back(builtin_command_name(i), alias);
    }
    // A set drops duplicates, so a name used twice would make it smaller than the table.
    EXPECT_EQ(names.size(), BUILTIN_COMMAND_COUNT);
    // The pairs are gathered in table order, and the comparison is exact: an added, removed or
    // moved alias fails here, not just a misspelt one.
    EXPECT_EQ(aliases, (std::vector<std::pair<std::string, std::string>>{{"new", "clear"},
                                                                        {"model", "models"},
                                                                        {"effort", "thinking"},
                                                                        {"tools", "commands"},
                                                                        {"note", "notes"},
                                                                        {"quit", "exit"}}));
    EXPECT_EQ(builtin_command_group(builtin_command_find("resume")), CommandGroup::Conversation);
    EXPECT_EQ(builtin_command_group(builtin_command_find("wt")), CommandGroup::Git);
    EXPECT_EQ(builtin_command_group(builtin_command_find("quit")), CommandGroup::Session);
    // An alias resolves to the index of its command, so group and help lookups work the same
    // whichever word was typed.
    EXPECT_EQ(builtin_command_find("models"), builtin_command_find("model"));
    // The table's size stands for "not found". It is one past the last valid index, so callers
    // must compare against it before using the result as an index.
    EXPECT_EQ(builtin_command_find("nosuch"), BUILTIN_COMMAND_COUNT);
}

TEST(BuiltinCommands, ShownHelpsNameTheCatalogueAndTheReleaseHost)
{
    // The expected text is assembled from the same constant the table's help is meant to show, so
    // changing the catalogue name needs no edit here, while changing the words around it does.
    const std::string skills = builtin_command_help_shown(builtin_command_find("skills"));
    EXPECT_EQ(skills, std::string(SKILLS_CATALOG_NAME) +
                          " catalog: install into this project; `/skill:NAME ARGS` runs without a restart");
    const std::string update = builtin_command_help_shown(builtin_command_find("update"));
    EXPECT_EQ(update, "ask " + std::string(RELEASE_SITE_HOST) +
                          " for a newer build now and install it; says so when there is none");
    EXPECT_EQ(builtin_command_help_shown(1), "pick a session of this directory to go back to");
}

// Works in two passes: the first maps hint entries back to built-in names, the second walks the
// entries and checks their ranges. A hint entry whose command was renamed or removed stays empty
// in the map and stops the test in the second pass.
TEST(ArgHints, EveryHintedCommandIsABuiltInAndTheLevelsNest)
{
    // Every hint entry belongs to exactly one built-in command, found by its name.
    std::vector<std::string_view> hinted(ARG_HINT_COMMAND_COUNT);
    for (size_t b = 0; b < BUILTIN_COMMAND_COUNT; ++b) {
        const size_t c = arg_hint_command_find(builtin_command_name(b));
        // Many commands may have no hints; for them the find returns the count, which would be out
        // of bounds for `hinted`.
        if (c == ARG_HINT_COMMAND_COUNT)
            continue;
        // The slot must still be empty before it is filled. If two built-in names led to the same
        // hint entry, the second would be caught here instead of silently overwriting the first.
        EXPECT_TRUE(hinted[c].empty()) << builtin_command_name(b);
        hinted[c] = builtin_command_name(b);
    }
    for (size_t c = 0; c < ARG_HINT_COMMAND_COUNT; ++c) {
        const std::string_view name = hinted[c];
        ASSERT_FALSE(name.empty()) << "hint entry " << c << " names no built-in command";
        const ArgHintRange range = arg_hint_command_range(c);
        // Ranges are half-open, so begin equal to end would mean a hinted command without a single
        // first-level word, which is not allowed.
        EXPECT_LT(range.begin, range.end) << name;
        for (uint16_t k = range.begin; k < range.end; ++k) {
            EXPECT_FALSE(arg_hint_first(k).word.empty());
            EXPECT_FALSE(arg_hint_first(k).help.empty()) << name << " " << arg_hint_first(k).word;
        }
    }
    // The last command's range has to close exactly at the end of the first-level table, otherwise
    // trailing words would belong to no command.
    EXPECT_EQ(arg_hint_command_range(ARG_HINT_COMMAND_COUNT - 1).end, ARG_HINT_FIRST_COUNT);
    const ArgHintRange last = arg_hint_first_children(ARG_HINT_FIRST_COUNT - 1); // wt's PROMPT has none
    EXPECT_EQ(last.begin, last.end);
    // Running total of second-level words seen so far, which is also where the next non-empty
    // range must begin. With ranges [0,2), an empty one and [2,5), it goes 0, 2, 2, 5.
    size_t seconds = 0;
    for (size_t k = 0; k < ARG_HINT_FIRST_COUNT; ++k) {
        const ArgHintRange children = arg_hint_first_children(k);
        // An empty range is compared with the total itself and so passes whatever its begin is; a
        // non-empty one must start where the previous one ended, which rules out gaps and
        // overlaps.
        EXPECT_EQ(children.begin == children.end ? seconds : children.begin, seconds);
        seconds += children.end > children.begin ? children.end - children.begin : 0;
    }
    // Together with the contiguity check above, this shows that no second-level word is left
    // without a parent.
    EXPECT_EQ(seconds, ARG_HINT_SECOND_COUNT);

    const size_t goal = arg_hint_command_find("goal");
    const ArgHintRange goal_range = arg_hint_command_range(goal);
    // Offsets are relative to the command's own range, so words added to other commands do not
    // disturb these checks, while reordering goal's words does.
    const ArgHint limit = arg_hint_first(goal_range.begin + 2);
    EXPECT_EQ(limit.word, "limit");
    EXPECT_EQ(limit.help, "change one ceiling");
    const ArgHintRange limit_words = arg_hint_first_children(goal_range.begin + 2);
    EXPECT_EQ(limit_words.end - limit_words.begin, 10);
    EXPECT_EQ(arg_hint_second(limit_words.begin + 4).word, "$");

    const size_t theme = arg_hint_command_find("theme");
    const ArgHintRange themes = arg_hint_command_range(theme);
    EXPECT_EQ(arg_hint_first(themes.begin).help, "follow the terminal");
    EXPECT_EQ(arg_hint_first(themes.begin + 3).help, "the ayu dark theme");
}

// The descriptions the menu shows after `/agents`, `/compact`, `/copy`, `/effort`, `/goal`, `/mcp`,
// `/note`, `/resume`, `/rsi` and `/schedule`, word for word; a second-level word is looked up under
// the first word before it.
TEST(ArgHints, TheTellingDescriptions)
{
    // Looks a description up by words instead of by position, so the cases below survive
    // reordering. An empty `second` asks for the first-level help; otherwise the search goes on
    // among the children of the matching first word. If nothing matches, the result is nullopt,
    // which differs from an empty help text.
    const auto help_of = [](std::string_view command, std::string_view first,
                            std::string_view second) -> std::optional<std::string> {
        const ArgHintRange range = arg_hint_command_range(arg_hint_command_find(command));
        for (uint16_t k = range.begin; k < range.end; ++k) {
            if (arg_hint_first(k).word != first)
                continue;
            if (second.empty())
                return std::string(arg_hint_first(k).help);
            // The same second word may occur under several parents, as ID does under schedule's
            // pause, resume, run and rm, so the search is limited to this parent's children.
            const ArgHintRange children = arg_hint_first_children(k);
            for (uint16_t j = children.begin; j < children.end; ++j)
                if (arg_hint_second(j).word == second)
                    return std::string(arg_hint_second(j).help);
        }
        return std::nullopt;
    };
    const struct {
        std::string_view command, first, second, help;
    } cases[] = {
        {"agents", "N", "", "open one subagent"},
        {"agents", "stop", "", "stop a subagent"},
        {"agents", "lanes", "", "how many run at once"},
        {"agents", "minutes", "", "how long one may run"},
        {"compact", "now", "", "fold the history at once"},
        {"compact", "TEXT", "", "fold now, keeping what you name"},
        {"copy", "last", "", "copy the last assistant reply"},
        {"copy", "code", "", "copy the last fenced code block, or block N"},
        {"mcp", "restart", "", "restart a server, or all"},
        {"resume", "ID", "", "a session of this directory; bare \u2014 the list"},
        {"effort", "off", "", "no reasoning"},
        {"effort", "low", "", "light reasoning"},
        {"effort", "medium", "", "moderate reasoning"},
        {"effort", "high", "", "deep reasoning"},
        {"effort", "xhigh", "", "extra-deep reasoning"},
        {"effort", "max", "", "deepest reasoning"},
        {"effort", "save", "", "keep the level in force"},
        {"goal", "TEXT", "", "a condition to reach, set and started at once"},
        {"goal", "check", "CMD", "the command whose exit code judges"},
        {"goal", "limit", "hours", "the time ceiling, in hours"},
        {"goal", "limit", "off", "lift that ceiling"},
        {"goal", "pause", "", "pause the goal"},
        {"goal", "resume", "", "run the goal again"},
        {"goal", "log", "", "the goal's log"},
        {"goal", "off", "", "drop the goal"},
        {"note", "save", "", "distill the latest reply into a structured card (`/note save [FOCUS]`)"},
        {"note", "milestones", "", "only goal/ultra milestones and turn errors"},
        {"note", "auto", "", "compact digests for substantial work"},
        {"note", "off", "", "no automatic summaries or model tool"},
        {"note", "TEXT", "", "send a manual note card to drovik"},
        {"rsi", "TASK", "", "describe what to improve; drafts an RSI plan"},
        {"rsi", "audit", "", "scan recent sessions for friction and improvement ideas"},
        {"rsi", "audit", "--since", "look back window, e.g. 7d, 24h or all"},
        {"rsi", "audit", "--all-projects", "scan sessions across all projects"},
        {"rsi", "audit", "FOCUS", "optional area to focus the audit on"},
        {"rsi", "status", "", "show current or latest RSI run status"},
        {"rsi", "log", "", "open the RSI experiment ledger log"},
        {"rsi", "pause", "", "pause the active RSI ratchet"},
        {"rsi", "resume", "", "resume a paused RSI ratchet"},
        {"rsi", "stop", "", "stop the active RSI ratchet"},
        {"rsi", "undo", "", "restore a previous snapshot from the RSI run"},
        {"rsi", "undo", "N", "restore kept snapshot from iteration N"},
        {"rsi", "undo", "all", "restore the pre-run baseline snapshot"},
        {"schedule", "WHEN PROMPT", "", "a prompt at a time: `18:00`, `in 2h`, `every 2h`"},
        {"schedule", "pause", "", "pause one"},
        {"schedule", "pause", "ID", "the schedule's id, from the window"},
        {"schedule", "resume", "", "arm one again"},
        {"schedule", "resume", "ID", "the schedule's id, from the window"},
        {"schedule", "run", "", "run one now"},
        {"schedule", "run", "ID", "the schedule's id, from the window"},
        {"schedule", "rm", "", "delete one"},
        {"schedule", "rm", "ID", "the schedule's id, from the window"},
        {"schedule", "help", "", "how to write one"},
    };
    // Comparing optionals turns a missing word into an ordinary failure for that row, and the loop
    // goes on to report the others.
    for (const auto& c : cases)
        EXPECT_EQ(help_of(c.command, c.first, c.second), std::optional<std::string>(c.help))
            << c.command << " " << c.first << " " << c.second;
}

// Every help text of the `/` menu and of its argument hints has its Russian twin.
TEST(BuiltinCommands, EveryHelpAndArgumentHintSpeaksRussianWhenTheUiDoes)
{
    // Failures are collected and compared once at the end, so a single run lists the whole set of
    // texts that still need a translation.
    std::vector<std::string> untranslated;
    const auto check = [&](std::string_view english) {
        // A translation equal to its source counts as missing, so a help text that would read the
        // same in both languages fails too. Empty texts are skipped because they have nothing to
        // translate.
        if (!english.empty() && state::translate_message(true, english) == english)
            untranslated.emplace_back(english);
    };
    for (size_t i = 0; i < BUILTIN_COMMAND_COUNT; ++i)
        check(builtin_command_help(i));
    for (size_t k = 0; k < ARG_HINT_FIRST_COUNT; ++k)
        check(arg_hint_first(k).help);
    for (size_t k = 0; k < ARG_HINT_SECOND_COUNT; ++k)
        check(arg_hint_second(k).help);
    EXPECT_EQ(untranslated, std::vector<std::string>{});
}

TEST(ArgHints, Placeholders)
{
    // Upper-case words count as placeholders, also with an @ inside, in square brackets or with a
    // trailing ellipsis. Options, lower-case words, digits and signs do not, nor does a bracket
    // without its partner.
    for (std::string_view word : {"N", "TEXT", "MODEL@ACCOUNT", "[TASK]", "ID\u2026"})
        EXPECT_TRUE(arg_hint_is_placeholder(word)) << word;
    for (std::string_view word : {"--preset", "check", "$", "3", "-", "[", "a]"})
        EXPECT_FALSE(arg_hint_is_placeholder(word)) << word;
}

// The help column starts after 15 columns: two of indent, twelve for the key and one space. Each
// row begins with its own newline, so rows can be appended one after another.
TEST(HelpRowAppend, KeyColumnAndWrapping)
{
    std::string out;
    help_row_append(out, std::string(12, 'k'), "short help");
    // Twelve characters is the widest key that still shares its line with the help; at thirteen
    // the separating space no longer fits, and the help moves to the next line under the same
    // column.
    EXPECT_EQ(out, "\n  " + std::string(12, 'k') + " short help");
    out.clear();
    help_row_append(out, std::string(13, 'k'), "short help");
    EXPECT_EQ(out, "\n  " + std::string(13, 'k') + "\n" + std::string(15, ' ') + "short help");
    out.clear();
    help_row_append(out, "/x", "a b");
    // The two-character key is padded with 11 spaces: 2 + 2 + 11 = 15.
    EXPECT_EQ(out, "\n  /x" + std::string(11, ' ') + "a b");

    out.clear();
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "word" + std::to_string(i) + " ";
    help_row_append(out, "/long", many);
    const std::vector<std::string_view> lines = text::split_lines(out);
    ASSERT_GT(lines.size(), 3u);
    // Starts at 1 because the output opens with a newline, which makes the first split line empty.
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_LE(console::styled_text_width(lines[i]), 80u) << lines[i];
        if (i > 1) {
            // Continuation lines must be indented by exactly 15 spaces: a non-space has to follow,
            // so the space at which the text was broken may not be carried over.
            EXPECT_TRUE(lines[i].starts_with(std::string(15, ' ')) && lines[i][15] != ' ') << lines[i];
        }
    }
    // A word wider than the line stays whole.
    out.clear();
    help_row_append(out, "/w", "x " + std::string(90, 'y'));
    // The 90-letter word gets a line of its own and reaches column 105, past the 80-column limit
    // that the wrapped lines above keep to.
    EXPECT_EQ(out, "\n  /w" + std::string(11, ' ') + "x\n" + std::string(15, ' ') + std::string(90, 'y'));
}

} // namespace command_table_cases
} // namespace quarnel::app
