// The completion menu's command list and argument hints, its sources, and its keys.

#include "keys/command_menu.h"
#include "app/app_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/command_table.h"
#include "screen/menu_rows.h"
#include "keys/key_outcomes.h"
#include "app/command_menu_state.h"
#include "app/slash_state.h"
#include "text/ascii.h"

namespace quarnel::keys {
namespace command_menu_cases {

// The menu's match rule written plainly, folding on every call: whether an entry matches the
// typed command word, and its tier (0 best to 3). The menu's own pass must agree with it.
std::optional<uint8_t> command_match_tier(size_t index, const app::MenuEntry& entry, std::string_view word)
{
    constexpr std::string_view SKILL = "skill:";
    // Folds both sides, so capitals in the word, the name or the help make no difference. Only
    // ASCII letters are folded; other bytes must match exactly.
    const auto holds = [](std::string_view text, std::string_view part) {
        return text::ascii_lower(text).find(text::ascii_lower(part)) != std::string::npos;
    };
    // Tested first, so a prefix of the name beats a match by alias, part or help. An empty word is
    // a prefix of each name, which is why a lone slash lists the whole table in order.
    if (text::ascii_starts_with_nocase(entry.name, word))
        return 0;
    const bool skill = index >= app::BUILTIN_COMMAND_COUNT && entry.name.starts_with(SKILL);
    // A word that starts with skill: looks at nothing but skills, and at no help text. After the
    // prefix three letters are needed: skill:abc finds skill:crabcake as tier 2, while skill:ab
    // does not find it. A word that begins the full name was already taken as tier 0 above.
    if (word.starts_with(SKILL)) {
        const std::string_view rest = word.substr(SKILL.size());
        if (skill && rest.size() >= 3 && holds(std::string_view(entry.name).substr(SKILL.size()), rest))
            return 2;
        return std::nullopt;
    }
    // Aliases go with the table index, not with the entry passed in, so index must be the entry's
    // true place in the menu.
    if (index < app::BUILTIN_COMMAND_COUNT) {
        for (std::string_view alias : app::builtin_command_aliases(index))
            if (text::ascii_starts_with_nocase(alias, word))
                return 1;
    } else if (skill && text::ascii_starts_with_nocase(std::string_view(entry.name).substr(SKILL.size()), word)) {
        return 1;
    }
    // From here on the word may match anywhere inside, so one or two letters would bring in too
    // many rows: ma would find tools through the word may in its help.
    if (word.size() < 3)
        return std::nullopt;
    if (holds(entry.name, word))
        return 2;
    if (holds(entry.help, word))
        return 3;
    return std::nullopt;
}

// The names the menu shows now, in row order.
std::vector<std::string> shown(const app::AppState& state)
{
    const app::CommandMenu& menu = *state.command_menu;
    std::vector<std::string> out;
    // A row is only an index, and the kind says into which list: the same number means a command
    // in one menu and a path in the next. For arguments one more step turns the listed row into
    // its hint word.
    for (uint32_t index : menu.rows) {
        switch (menu.kind) {
        case app::MenuKind::Command: out.push_back(menu.entries[index].name); break;
        case app::MenuKind::Argument:
            out.emplace_back(app::arg_hint_of_row(menu.arg_rows[index]).word);
            break;
        case app::MenuKind::Path: out.push_back(menu.listing[index].name); break;
        case app::MenuKind::PeerMention:
        case app::MenuKind::SendTarget: out.push_back(menu.peer_rows[index].name); break;
        case app::MenuKind::RolePreset: out.push_back(menu.role_rows[index].name); break;
        case app::MenuKind::Session: out.push_back(menu.session_rows[index].name); break;
        }
    }
    return out;
}

void type_line(app::AppState& state, std::string_view text)
{
    state.input.text = std::string(text);
    state.input.cursor = text.size();
    command_menu_update(state);
}

using Names = std::vector<std::string>;

TEST(CommandMenu, SlashReListsTheSixCommandsInTableOrder)
{
    app::AppState state;
    type_line(state, "/re");
    // All six names begin with re and share tier 0, so they keep table order; rename before recap
    // shows that no sorting by name takes place.
    EXPECT_EQ(shown(state), (Names{"resume", "rewind", "rename", "recap", "remind", "restart"}));
    EXPECT_EQ(state.command_menu->kind, app::MenuKind::Command);
    ASSERT_FALSE(state.command_menu->rows.empty());
    EXPECT_EQ(state.command_menu->entries[state.command_menu->rows[0]].help,
              "pick a session of this directory to go back to");
    EXPECT_EQ(state.command_menu->selected_row, 0u);
    EXPECT_TRUE(app::command_menu_open(*state.command_menu));
}

TEST(CommandMenu, CommandListTiers)
{
    struct Case {
        std::string_view line;
        Names want;
    };
    // For /co four names match by prefix and tools follows through an alias. models is longer than
    // model, so its rows come from aliases or help and not from names. ex is too short for a match
    // inside a name or help, so quit can only come from an alias.
    const Case cases[] = {
        {"/mo", {"model"}},
        {"/co", {"compact", "context", "copy", "council", "tools"}},
        {"/models", {"model", "accounts", "council", "settings"}},
        {"/QUI", {"quit"}},
        {"/ex", {"quit"}},
        {"/zzz", {}},
    };
    for (const Case& c : cases) {
        app::AppState state;
        type_line(state, c.line);
        EXPECT_EQ(shown(state), c.want) << c.line;
    }
}

TEST(CommandMatchTier, TiersOfOneEntry)
{
    struct Case {
        size_t index;
        app::MenuEntry entry;
        std::string_view word;
        std::optional<uint8_t> tier;
    };
    const size_t tools = app::builtin_command_find("tools");
    // Index 80 lies past the built-ins, of which there are 70; it must stay above their number if
    // the table grows. fixup gets nothing for skill:fix, since a template is not a skill.
    const Case cases[] = {
        {0, {"new", "h"}, "", 0},
        {0, {"new", "h"}, "NE", 0},
        {tools, {"tools", "what the model may call"}, "comm", 1},
        {tools, {"tools", "what the model may call"}, "ool", 2},
        {tools, {"tools", "what the model may call"}, "MAY", 3},
        {tools, {"tools", "what the model may call"}, "ma", std::nullopt},
        {80, {"skill:crabcake", "skill"}, "crab", 1},
        {80, {"skill:crabcake", "skill"}, "skill:abc", 2},
        {80, {"skill:crabcake", "skill"}, "skill:ab", std::nullopt},
        {80, {"fixup", "prompt template"}, "skill:fix", std::nullopt},
        {80, {"fixup", "prompt template"}, "templ", 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(command_match_tier(c.index, c.entry, c.word), c.tier) << c.entry.name << " " << c.word;
}

TEST(CommandMenu, UpdateAgreesWithCommandMatchTier)
{
    app::AppState state;
    // The capitals and the hyphen check that the menu's pass folds as the plain rule does:
    // skill:cake is found inside Crab-Cake (tier 2) and MODELS in its help (tier 3).
    const std::vector<app::SkillSource> skills = {{"Crab-Cake", "Makes MODELS tidy"}, {"lint", std::nullopt}};
    command_menu_add_skills(*state.command_menu, skills);
    for (std::string_view word : {"", "m", "Mo", "mod", "MODELS", "skill:cake", "crab", "the", "zz", "-"}) {
        type_line(state, "/" + std::string(word));
        std::vector<uint32_t> want;
        // Builds the expected rows as best tier first and, within a tier, in entry order. An entry
        // has one tier at most, so none is listed twice.
        for (uint8_t tier = 0; tier < 4; ++tier)
            for (size_t i = 0; i < state.command_menu->entries.size(); ++i)
                if (command_match_tier(i, state.command_menu->entries[i], word) == tier)
                    want.push_back(uint32_t(i));
        EXPECT_EQ(state.command_menu->rows, want) << word;
    }
}

TEST(CommandMenu, SlashAloneListsEveryEntryInOrder)
{
    app::AppState state;
    const std::vector<std::string> templates = {"fixup", "new"};
    const std::vector<std::string> extensions = {"deploy"};
    command_menu_set_templates_and_extensions(*state.command_menu, templates, extensions);
    const std::vector<app::SkillSource> skills = {{"lint", "runs the linters"}};
    command_menu_add_skills(*state.command_menu, skills);
    type_line(state, "/");
    const Names rows = shown(state);
    ASSERT_EQ(rows.size(), app::BUILTIN_COMMAND_COUNT + 3);
    EXPECT_EQ(rows.front(), "new");
    EXPECT_EQ(rows[69], "settings");
    // The template named like a built-in gets no entry of its own.
    EXPECT_EQ((Names{rows.begin() + 70, rows.end()}), (Names{"fixup", "deploy", "skill:lint"}));
    // Entries 70 and 71 are fixup and deploy, so 72 is the skill; its description gets a skill
    // mark in front.
    EXPECT_EQ(state.command_menu->entries[72].help, "skill \u00b7 runs the linters");
}

// The app's sources go into the menu whether it was filled or not; a second listing replaces
// the skills of the first (a removed skill leaves the menu) and keeps the templates.
TEST(CommandMenu, SourcesRefreshReplacesTheSkillsAndKeepsTheTemplates)
{
    app::AppState state;
    state.slash->prompt_templates = {{"fixup", "/p/fixup.md"}};
    state.slash->skills = {{"lint", "runs the linters"}, {"deploy", std::nullopt}};
    // Nothing has filled the entries yet, so the sources have to be kept and still appear when the
    // first slash is typed.
    command_menu_sources_refresh(state); // before the first fill
    const auto after_builtins = [&] {
        const Names rows = shown(state);
        return Names(rows.begin() + std::ptrdiff_t(app::BUILTIN_COMMAND_COUNT), rows.end());
    };
    type_line(state, "/");
    EXPECT_EQ(after_builtins(), (Names{"fixup", "skill:lint", "skill:deploy"}));
    state.slash->skills = {{"deploy", "ships it"}};
    command_menu_sources_refresh(state); // the menu is open
    // No key is typed between the refresh and this check: the refresh itself has to recompute the
    // rows of an open menu.
    EXPECT_EQ(after_builtins(), (Names{"fixup", "skill:deploy"}));
    EXPECT_EQ(state.command_menu->entries.back().help, "skill \u00b7 ships it");
}

TEST(CommandMenu, ExtensionNamedLikeABuiltInOnlyChangesItsHelp)
{
    app::AppState state;
    command_menu_entries_ensure(*state.command_menu);
    const std::vector<std::string> extensions = {"git", "role", "deploy"};
    command_menu_set_templates_and_extensions(*state.command_menu, {}, extensions);
    type_line(state, "/git");
    EXPECT_EQ(shown(state), (Names{"git"}));
    EXPECT_EQ(state.command_menu->entries[state.command_menu->rows[0]].help, "extension command");
    type_line(state, "/rol");
    ASSERT_FALSE(shown(state).empty());
    EXPECT_EQ(shown(state)[0], "role");
    // role was in the same list as git and yet keeps its own help, so a shared name alone does not
    // bring in the extension text.
    EXPECT_NE(state.command_menu->entries[state.command_menu->rows[0]].help, "extension command");
    // Replacing the extensions gives the built-in its own help back.
    command_menu_set_templates_and_extensions(*state.command_menu, {}, {});
    type_line(state, "/gi");
    EXPECT_EQ(state.command_menu->entries[state.command_menu->rows[0]].help,
              "the repository: staged, changed, untracked, the log; diffs, stage");
}

TEST(CommandMenu, SkillWordsMatchOnlySkillsAndNeedThreeLetters)
{
    app::AppState state;
    // Names with a blank, an escape sequence or a slash get no entry at all, which leaves abacus,
    // crabcake and osc. osc must stay last, since entries.back() below reads its help.
    const std::vector<app::SkillSource> skills = {
        {"abacus", std::nullopt}, {"crabcake", std::nullopt}, {"bad name", std::nullopt},
        {"esc\x1b[31m", std::nullopt}, {"dir/x", std::nullopt},
        {"osc", std::string("copies \x1b]52;c;aGk=\x07 and \xc2\x9b")}};
    command_menu_add_skills(*state.command_menu, skills); // waits for the first fill
    // crabcake holds ab too, but a part after the prefix needs three letters, so only the name
    // that begins with it shows.
    type_line(state, "/skill:ab");
    EXPECT_EQ(shown(state), (Names{"skill:abacus"}));
    type_line(state, "/skill:abc");
    EXPECT_EQ(shown(state), (Names{"skill:crabcake"}));
    type_line(state, "/skill:");
    EXPECT_EQ(shown(state), (Names{"skill:abacus", "skill:crabcake", "skill:osc"}));
    // The unsafe description is kept in its visible form, never raw.
    const std::string& help = state.command_menu->entries.back().help;
    EXPECT_EQ(help.find('\x1b'), std::string::npos);
    EXPECT_EQ(help.find("\xc2\x9b"), std::string::npos);
    // Caret form: ESC becomes ^[ and BEL becomes ^G, with the text between them unchanged.
    EXPECT_NE(help.find("^[]52;c;aGk=^G"), std::string::npos);
    // A skill is also found by its bare name (tier 1).
    type_line(state, "/crab");
    EXPECT_EQ(shown(state), (Names{"skill:crabcake"}));
}

TEST(CommandMenu, ArgumentHints)
{
    struct Case {
        std::string_view line;
        Names want;
    };
    // Placeholders such as NAME or TEXT stand for free text: for /goal c the word check wins, and
    // for /goal x, which no word begins with, TEXT stays. Hi gets nothing because argument words,
    // unlike commands, are matched with their case. /models shows that a word other than the
    // command's own name can find hints too. A newline closes the list, and extra blanks before
    // the word are skipped.
    const Case cases[] = {
        {"/models ", {"NAME"}},
        {"/goal limit ", {"turns", "time", "minutes", "hours", "$", "dollars", "usd", "money", "cost", "off"}},
        {"/goal limit turns 5", {}},
        {"/todo done ", {"N"}},
        {"/todo d", {"done"}},
        {"/goal c", {"check"}},
        {"/goal x", {"TEXT"}},
        {"/effort Hi", {}},
        {"/thinking h", {"high"}},
        {"/linear state ENG-1 ", {"ID", "NAME"}},
        {"/nosuch ", {}},
        {"/mo\nmore", {}},
        {"/todo  a", {"add", "after"}},
    };
    for (const Case& c : cases) {
        app::AppState state;
        type_line(state, c.line);
        EXPECT_EQ(shown(state), c.want) << c.line;
        if (!c.want.empty()) {
            EXPECT_EQ(state.command_menu->kind, app::MenuKind::Argument) << c.line;
        }
    }
}

TEST(CommandMenu, SelectionStaysOnTheSameEntryWhileItKeepsTheBestTier)
{
    app::AppState state;
    type_line(state, "/c");
    const Names before = shown(state);
    const auto council = std::find(before.begin(), before.end(), "council");
    ASSERT_NE(council, before.end());
    state.command_menu->selected_row = size_t(council - before.begin());
    type_line(state, "/co");
    EXPECT_EQ(shown(state), (Names{"compact", "context", "copy", "council", "tools"}));
    // The selection follows council to its new place, as council still matches by prefix, the best
    // tier.
    EXPECT_EQ(state.command_menu->selected_row, 3u);

    // tools matches only through its alias; once a better tier leads, row 0 is selected.
    state.command_menu->selected_row = 4;
    type_line(state, "/com");
    // Three letters also match inside names and help, so more rows may follow; only the first two
    // are fixed.
    ASSERT_GE(shown(state).size(), 2u);
    EXPECT_EQ((Names{shown(state)[0], shown(state)[1]}), (Names{"compact", "tools"}));
    // tools is still listed, but at tier 1 behind compact, so it loses the selection.
    EXPECT_EQ(state.command_menu->selected_row, 0u);

    // Argument rows keep the row number while it exists.
    type_line(state, "/todo ");
    state.command_menu->selected_row = 3;
    type_line(state, "/todo  ");
    EXPECT_EQ(state.command_menu->selected_row, 3u);
    type_line(state, "/todo a");
    // The letter a leaves only add and after, rows 0 and 1; row 3 is gone and the selection starts
    // over.
    EXPECT_EQ(state.command_menu->selected_row, 0u);
}

TEST(CommandMenu, DismissedUntilTheTextChanges)
{
    app::AppState state;
    EXPECT_TRUE(state.command_menu->dismissed);
    type_line(state, "/he");
    EXPECT_TRUE(app::command_menu_open(*state.command_menu));
    const app::KeyOutcome outcome =
        command_menu_keys(state, {console::KeyCode::plain(console::KeyTag::Esc), console::MOD_NONE});
    EXPECT_FALSE(outcome.is(app::UiActionKind::NoAction));
    EXPECT_FALSE(app::command_menu_open(*state.command_menu));
    command_menu_update(state); // the same text: stays closed
    EXPECT_FALSE(app::command_menu_open(*state.command_menu));
    type_line(state, "/hel");
    EXPECT_TRUE(app::command_menu_open(*state.command_menu));
}

console::KeyEvent key(console::KeyTag tag, uint8_t mods = console::MOD_NONE)
{
    return {console::KeyCode::plain(tag), mods};
}

TEST(CommandMenuKeys, MoveCompleteAndRun)
{
    app::AppState state;
    type_line(state, "/re");
    EXPECT_FALSE(command_menu_keys(state, key(console::KeyTag::Down)).is(app::UiActionKind::NoAction));
    EXPECT_EQ(state.command_menu->selected_row, 1u);
    command_menu_keys(state, key(console::KeyTag::Up));
    command_menu_keys(state, key(console::KeyTag::Up)); // wraps to the last row
    // Up from row 1 goes to 0, then round to 5, the last of the six /re rows, which is restart.
    EXPECT_EQ(state.command_menu->selected_row, 5u);

    // Tab completes the command without a blank after it.
    command_menu_keys(state, key(console::KeyTag::Tab));
    EXPECT_EQ(state.input.text, "/restart");
    EXPECT_EQ(state.input.cursor, state.input.text.size());

    // Enter on a command row submits it at once.
    type_line(state, "/qui");
    EXPECT_TRUE(outcome_is(command_menu_keys(state, key(console::KeyTag::Enter)), OUTCOME_QUIT));
    EXPECT_EQ(state.input.text, "");

    // Keys the menu has no use for pass on, and nothing is taken while it is closed.
    type_line(state, "/he");
    EXPECT_TRUE(command_menu_keys(state, {console::KeyCode::character('x'), console::MOD_NONE})
                    .is(app::UiActionKind::NoAction));
    type_line(state, "plain words");
    EXPECT_TRUE(command_menu_keys(state, key(console::KeyTag::Down)).is(app::UiActionKind::NoAction));
}

TEST(CommandMenuKeys, ArgumentWordsComplete)
{
    app::AppState state;
    type_line(state, "/goal li");
    command_menu_keys(state, key(console::KeyTag::Tab));
    // Unlike a command, an argument word is completed with a blank after it, and the menu goes
    // straight on to the words that follow limit: the ten listed in the hints test above.
    EXPECT_EQ(state.input.text, "/goal limit ");
    EXPECT_EQ(shown(state).size(), 10u);
    // Enter puts a word not typed yet into the line and does not send it.
    type_line(state, "/effort hi");
    EXPECT_TRUE(outcome_is(command_menu_keys(state, key(console::KeyTag::Enter)), OUTCOME_REDRAW));
    EXPECT_EQ(state.input.text, "/effort high ");
}

TEST(SlashLineParse, SplitsTheWordAndTheRest)
{
    EXPECT_EQ(slash_line_parse("/model"), (SlashLine{"model", std::nullopt}));
    EXPECT_EQ(slash_line_parse("/"), (SlashLine{"", std::nullopt}));
    // Just one blank is taken as the separator; the second stays at the front of the rest.
    EXPECT_EQ(slash_line_parse("/goal  limit"), (SlashLine{"goal", std::string_view(" limit")}));
    // U+3000, the ideographic space, separates like an ASCII blank. It is three bytes in UTF-8,
    // and all of them must go or the rest would begin with a broken character.
    EXPECT_EQ(slash_line_parse("/goal\u3000x"), (SlashLine{"goal", std::string_view("x")}));
    EXPECT_EQ(slash_line_parse(""), std::nullopt);
    EXPECT_EQ(slash_line_parse("model"), std::nullopt);
    EXPECT_EQ(slash_line_parse("/a\nb"), std::nullopt);
}

} // namespace
} // namespace quarnel::keys
