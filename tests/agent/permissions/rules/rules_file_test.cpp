// The permissions.toml reader: items and positions, which file may say what, notes, the reload
// into the session and the summary.
#include "agent/permissions/rules/rules_file.h"

#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// The parse helpers pass this path as the project, and the section headers in the texts spell it
// in several ways to show what still matches it.
const fs::path RULES_PROJECT = "/work/shop";

// The `false` flag reads the text as the person's own file, where project sections, allow rules
// and `unchecked` can take effect. A fresh set per call keeps rules and notes of two texts apart.
RuleSet parse_personal(std::string_view text)
{
    RuleSet set;
    rules_file_parse(text, false, RULES_PROJECT, set);
    return set;
}

// The `true` flag reads the text as the project's file: deny and ask rules are taken, while allow
// rules and `unchecked` end up as notes.
RuleSet parse_project(std::string_view text)
{
    RuleSet set;
    rules_file_parse(text, true, RULES_PROJECT, set);
    return set;
}

// Keeps the order of the rules but drops their origin, tool and pattern, so a rule with the wrong
// origin still compares equal; the origin needs its own check.
std::vector<std::string> texts_of(const std::vector<PermissionRule>& rules)
{
    std::vector<std::string> out;
    for (const PermissionRule& rule : rules)
        out.push_back(rule.text);
    return out;
}

using Texts = std::vector<std::string>;

// A file saved with a UTF-8 byte order mark keeps its first line: the mark is not part of the key.
TEST(RulesFile, ByteOrderMarkBeforeTheFirstKey)
{
    // The literal is split after the mark because a hex escape takes as many hex digits as follow
    // it: in `\xBFdeny` the `d` and `e` would be read as part of the escape.
    const RuleSet set = parse_personal("\xEF\xBB\xBF" "deny = [\"bash(rm *)\"]\nask = [\"bash(git push *)\"]\n");
    EXPECT_EQ(texts_of(set.deny), Texts{"bash(rm *)"});
    EXPECT_EQ(texts_of(set.ask), Texts{"bash(git push *)"});
    EXPECT_TRUE(set.notes.empty());
    // A section header directly after the mark must be read as well. `[` is not a hex digit, so
    // one literal is enough here.
    const RuleSet header = parse_personal("\xEF\xBB\xBF[project.\"/work/shop\"]\ndeny = [\"bash(rm *)\"]\n");
    EXPECT_EQ(texts_of(header.deny), Texts{"bash(rm *)"});
}

TEST(RulesFile, ReaderItems)
{
    // In file lines, the `deny` array spans 2 and 3, the first header is on 4, `mode` on 5,
    // `[other]` on 6, the four broken lines on 7 to 10 and the last two headers on 11 and 12.
    const std::string_view text = "# c\n"
                                  "deny = [\"a\", 'b\\n', # inner\n"
                                  "  \"\\u00e9\\U0001F600\\q\" ,, ]  trailing\n"
                                  "[project.\"C:\\\\w\"]\n"
                                  "mode = \"ask\" # after\n"
                                  "[other]\n"
                                  "bad\n"
                                  "x = 12\n"
                                  "y = \"open\n"
                                  "z = [\"a\", 3]\n"
                                  "[ project . 'lit' ] rest\n"
                                  "[project.bare]\n";
    RulesReader reader{text};
    std::vector<RulesItem> items;
    for (RulesItem item = rules_file_next_item(reader); item.kind != RulesItemKind::End;
         item = rules_file_next_item(reader))
        items.push_back(item);
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[0].kind, RulesItemKind::Array);
    EXPECT_EQ(items[0].items, (Texts{"a", "b\\n", "\xc3\xa9\xf0\x9f\x98\x80q"}));
    EXPECT_EQ(items[1].project_key, "C:\\w");
    EXPECT_EQ(items[2].kind, RulesItemKind::Str);
    EXPECT_EQ(items[2].text, "ask");
    EXPECT_EQ(items[3].kind, RulesItemKind::Header);
    // A header that names no project still comes out as an item, so the caller can see that the
    // section above it has ended.
    EXPECT_EQ(items[3].project_key, std::nullopt);
    // The four failures are a line without a value, a number, a string left open and an array with
    // a number in it. Each costs one item, and reading goes on at the next line.
    for (size_t i = 4; i < 8; ++i)
        EXPECT_EQ(items[i].kind, RulesItemKind::NotParsed) << i;
    // Lines count from 1 and the array above used two of them; a count by items would be too low
    // here.
    EXPECT_EQ(items[4].line, 7u);
    EXPECT_EQ(items[5].line, 8u);
    EXPECT_EQ(items[6].line, 9u);
    EXPECT_EQ(items[7].line, 10u);
    // Blanks around the dot, a single-quoted key and text after the bracket do not spoil a header.
    EXPECT_EQ(items[8].project_key, "lit");
    // An unquoted key yields no project key, although the header starts with `project`.
    EXPECT_EQ(items[9].project_key, std::nullopt);
}

TEST(RulesFile, PersonalFileSections)
{
    // Every part of this text has its own allow rule, so the result shows which parts were read:
    // the top level and the section for this project, whose header has a trailing slash. The
    // section of another project and the header with an unquoted path add nothing.
    const RuleSet set = parse_personal("allow = [\"bash(ls *)\"]\n"
                                       "deny = [\"bash(git push *)\"]\n"
                                       "[project.\"/work/shop/\"]\n"
                                       "allow = [\"read(docs/**)\"]\n"
                                       "ask = [\"bash(make *)\", \"bash(\"]\n"
                                       "unchecked = [\"trust\", \"security\", \"boundary\", \"allow\"]\n"
                                       "[project.\"/work/other\"]\n"
                                       "allow = [\"bash(rm *)\"]\n"
                                       "[project./work/shop]\n"
                                       "allow = [\"bash(cp *)\"]\n");
    EXPECT_EQ(texts_of(set.allow), (Texts{"bash(ls *)", "read(docs/**)"}));
    EXPECT_EQ(texts_of(set.deny), (Texts{"bash(git push *)"}));
    EXPECT_EQ(texts_of(set.ask), (Texts{"bash(make *)"}));
    // The two accepted names set one bit each, 64 + 32 = 96. The refused names `boundary` and
    // `allow` leave the mask as it is.
    EXPECT_EQ(set.unchecked, (1u << 6) | (1u << 5));
    // A bad entry costs only itself: `bash(make *)` from the same array was kept above. Notes come
    // in file order, and a domain that cannot be switched off is worded differently from an
    // unknown name.
    EXPECT_EQ(set.notes, (Texts{"~/.config/quarnel/permissions.toml: rule `bash(` was not parsed",
                                "~/.config/quarnel/permissions.toml: unchecked `boundary` skipped — this domain is "
                                "always checked",
                                "~/.config/quarnel/permissions.toml: unchecked `allow` is not a domain of the "
                                "checker"}));
    // A rule that cannot be parsed inside a well-formed array is a note and not an error. This
    // matters for the reload, where an error makes the session keep its former rules.
    EXPECT_FALSE(set.first_error);
    const RuleSet top = parse_personal("unchecked = [\"trust\"]\n");
    EXPECT_EQ(top.unchecked, 0);
    ASSERT_EQ(top.notes.size(), 1u);
    EXPECT_EQ(top.notes[0], "~/.config/quarnel/permissions.toml: a top-level unchecked does not hold — the "
                            "checker's domains are switched off per project, in [project.\"/work/shop\"] (F3, "
                            "Permissions)");
}

TEST(RulesFile, ProjectFileOnlyNarrows)
{
    // The last section names this very project, yet its `bash(ls)` must not show up in the deny
    // list: the expected rules come from the top level alone.
    const RuleSet set = parse_project("mode = \"ask\"\n"
                                      "deny = [\"bash(rm *)\"]\n"
                                      "allow = [\"bash(python *)\", \"read(/etc/**)\", \"bash(gh pr merge *)\", "
                                      "\"read(src/**)\"]\n"
                                      "unchecked = [\"trust\"]\n"
                                      "[project.\"/work/shop\"]\n"
                                      "deny = [\"bash(ls)\"]\n");
    // The wish for ask mode is only recorded as a flag; whether it holds is decided in the reload,
    // where the person's own choice comes first.
    EXPECT_TRUE(set.project_asks_for_ask);
    EXPECT_TRUE(set.allow.empty());
    EXPECT_EQ(texts_of(set.deny), (Texts{"bash(rm *)"}));
    EXPECT_EQ(set.deny[0].origin, RuleOrigin::Project);
    const std::string label = ".quarnel/permissions.toml: ";
    const std::string keep = "; «allow and remember» keeps it in your own permissions.toml, for this project only";
    EXPECT_EQ(set.notes,
              (Texts{label + "rule `bash(python *)` skipped — a project cannot allow running foreign code" + keep,
                     label + "rule `read(/etc/**)` skipped — a project cannot allow a path outside itself" + keep,
                     label + "rule `bash(gh pr merge *)` skipped — a project cannot allow a `gh` call that changes "
                             "the repository's shared state" + keep,
                     label + "allow rules ignored (a project file only narrows): `read(src/**)`",
                     label + "unchecked skipped — only your own permissions.toml switches the checker's domains off "
                             "(F3, Permissions)"}));
    // Asking for a looser mode sets no flag and leaves a note, so the person can see that the line
    // had no effect.
    const RuleSet yolo = parse_project("mode = \"yolo\"\n");
    EXPECT_FALSE(yolo.project_asks_for_ask);
    EXPECT_EQ(yolo.notes, (Texts{label + "mode = \"yolo\" skipped — a project can only tighten the mode to ask"}));
}

TEST(RulesFile, SectionMatchingAndDomains)
{
    // Slash direction and the case of the drive letter do not count, and neither do doubled or
    // trailing slashes in the next pair.
    EXPECT_TRUE(project_section_matches("C:\\work\\shop", "c:/work/shop"));
    EXPECT_TRUE(project_section_matches("C:/work//shop/", "C:\\work\\shop"));
    // Case is folded for the drive letter only; `Work` and `work` stay different directories.
    EXPECT_FALSE(project_section_matches("C:/Work/shop", "C:\\work\\shop"));
    // Domain 0 is a valid answer, so a caller must test whether the optional holds a value and not
    // whether the number is non-zero.
    EXPECT_EQ(checker_domain_parse("exfiltration"), 0);
    EXPECT_EQ(checker_domain_parse("scope"), 7);
    EXPECT_EQ(checker_domain_parse("allow"), std::nullopt);
    EXPECT_EQ(checker_domain_parse("Scope"), std::nullopt);
}

TEST(RulesFile, SummaryText)
{
    RuleSet set;
    // Built by hand from text, tool, pattern and origin, so the summary is tested without the
    // parser.
    set.deny.push_back(PermissionRule{"bash(git push *)", "bash", "git push *", RuleOrigin::Personal});
    // An empty list still prints its heading with `(none)`, and the text ends without a newline.
    EXPECT_EQ(rules_summary_text(set), "loaded rules (held by this session, not unconditional grants):\n"
                                       "deny:\n"
                                       "  [personal] bash(git push *)\n"
                                       "ask:\n"
                                       "  (none)\n"
                                       "allow:\n"
                                       "  (none)");
}

// Goes through three states on real files: a first good load, a reload after a broken edit, and a
// new session that meets the broken file with nothing loaded before.
TEST(RulesFile, ReloadKeepsOldRulesOnABrokenLine)
{
    quarnel::test::TempDir dir;
    const fs::path config = dir / "config";
    const fs::path work = dir / "work";
    fs::create_directories(config);
    fs::create_directories(work / ".quarnel");
    PermitSession session;
    session.working_dir = work;
    session.config_dir = config;
    // The stream is a temporary, so it is closed and flushed at the end of the statement, before
    // the reload opens the file.
    std::ofstream(config / "permissions.toml") << "deny = [\"web_search(*)\", \"bash(rm *)\"]\n";
    std::ofstream(work / ".quarnel" / "permissions.toml") << "mode = \"ask\"\nask = [\"bash(make *)\"]\n";
    // The choice has to come before the first reload: the project file asks for ask mode, and only
    // an earlier choice by the person outweighs it.
    session.shared->mode->choose(state::PermissionMode::Yolo);
    // The person chose the mode in this session: the project cannot take it back.
    EXPECT_EQ(permit_rules_reload(session), state::PermissionMode::Yolo);
    ASSERT_TRUE(session.rules);
    EXPECT_EQ(texts_of(session.rules->deny), (Texts{"web_search(*)", "bash(rm *)"}));
    EXPECT_EQ(texts_of(session.rules->ask), (Texts{"bash(make *)"}));
    {
        // The summary is shared state behind its own lock. The block releases the lock before the
        // next reload runs.
        const std::lock_guard guard(session.shared->summary_lock);
        EXPECT_NE(session.shared->rules_summary.find("[project] bash(make *)"), std::string::npos);
    }
    // The `3` breaks the whole line, so `bash(ls *)` beside it must not be loaded either.
    std::ofstream(config / "permissions.toml") << "deny = [\"bash(ls *)\", 3]\n";
    session.reload_requested = true;
    permit_rules_reload(session);
    EXPECT_EQ(texts_of(session.rules->deny), (Texts{"web_search(*)", "bash(rm *)"}));
    ASSERT_FALSE(session.notices.empty());
    EXPECT_EQ(session.notices.back(),
              "~/.config/quarnel/permissions.toml: line 1 was not parsed — keeping the rules read before");

    // This session has no former rules to fall back on, and nobody has chosen a mode in it.
    PermitSession fresh;
    fresh.working_dir = work;
    fresh.config_dir = config;
    // The broken personal file does not stop the project file from being read: its `mode = "ask"`
    // takes effect here.
    EXPECT_EQ(permit_rules_reload(fresh), state::PermissionMode::Ask);
    // Nothing is taken from the broken line, and the error stays in the rule set, without the
    // ending about kept rules that the notice above has.
    EXPECT_EQ(texts_of(fresh.rules->deny), (Texts{}));
    EXPECT_EQ(fresh.rules->first_error, "~/.config/quarnel/permissions.toml: line 1 was not parsed");
}

} // namespace
} // namespace quarnel::agent
