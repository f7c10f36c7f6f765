// A rules file that cannot be read whole never loosens anything: bytes that are not UTF-8 cost
// only the rule or header that holds them, a file that cannot be read is told and keeps the rules
// read before, and an array left open never carries the next section's rules into its own. The
// reader is checked against Python's tomllib wherever the text is TOML.
#include "agent/permissions/rules/rules_file.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

const fs::path RECOVERY_SHOP = "/work/shop";
const std::string RECOVERY_PERSONAL = "~/.config/quarnel/permissions.toml";

Texts recovery_texts(const std::vector<PermissionRule>& rules)
{
    Texts out;
    for (const PermissionRule& rule : rules)
        out.push_back(rule.text);
    return out;
}

RuleSet recovery_load(const std::string& bytes, bool is_project_file, const fs::path& project = RECOVERY_SHOP)
{
    quarnel::test::TempDir dir;
    std::ofstream(dir / "permissions.toml", std::ios::binary) << bytes;
    RuleSet set;
    rules_file_load(dir / "permissions.toml", is_project_file, project, set);
    return set;
}

// "section<TAB>key<TAB>item|item" for every allow, ask and deny array, sorted; the top level is
// the empty section. As our reader reads it, and as tomllib does.
Texts recovery_arrays_by_reader(std::string_view text)
{
    Texts out;
    RulesReader reader{text};
    std::optional<std::string> section = "";
    for (RulesItem item = rules_file_next_item(reader); item.kind != RulesItemKind::End;
         item = rules_file_next_item(reader)) {
        if (item.kind == RulesItemKind::Header)
            section = item.project_key;
        if (item.kind != RulesItemKind::Array || !section)
            continue;
        if (item.key != "allow" && item.key != "ask" && item.key != "deny")
            continue;
        std::string joined;
        for (const std::string& text : item.items)
            joined += (joined.empty() ? "" : "|") + text;
        out.push_back(*section + "\t" + item.key + "\t" + joined);
    }
    std::sort(out.begin(), out.end());
    return out;
}

Texts recovery_arrays_by_tomllib(const std::string& text)
{
    const quarnel::test::ProgramOutput run = quarnel::test::run_python("import sys, tomllib\n"
                                                     "d = tomllib.loads(sys.stdin.read())\n"
                                                     "out = []\n"
                                                     "def emit(sec, t):\n"
                                                     "    for k in ('allow', 'ask', 'deny'):\n"
                                                     "        if k in t: out.append(sec + '\\t' + k + '\\t' + '|'.join(t[k]))\n"
                                                     "emit('', d)\n"
                                                     "for key, t in d.get('project', {}).items(): emit(key, t)\n"
                                                     "print('\\n'.join(sorted(out)))\n",
                                                     text);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    Texts lines = quarnel::test::output_lines(run.out);
    std::erase(lines, "");
    return lines;
}

bool recovery_tomllib_refuses(const std::string& text)
{
    const quarnel::test::ProgramOutput run = quarnel::test::run_python("import sys, tomllib\n"
                                                     "try:\n"
                                                     "    tomllib.loads(sys.stdin.read()); print('read')\n"
                                                     "except tomllib.TOMLDecodeError:\n"
                                                     "    print('refused')\n",
                                                     text);
    return run.out == "refused\n";
}

TEST(RulesFileRecovery, BytesThatAreNotUtf8CostOnlyWhatHoldsThem)
{
    struct Case {
        const char* label;
        std::string bytes;
        bool project_file;
        Texts deny, allow;
        std::vector<uint64_t> bad_lines;
    } const CASES[] = {
        {"a comment", "# caf\xe9 au lait\ndeny = [\"bash(rm *)\"]\n", false, {"bash(rm *)"}, {}, {1}},
        {"a comment in the project's file", "deny = [\"bash(rm *)\"] # \xff\n", true, {"bash(rm *)"}, {}, {1}},
        {"a comment inside an array",
         "deny = [\n  \"bash(rm *)\", # na\xefve\n  \"read(.env)\",\n]\n", false, {"bash(rm *)", "read(.env)"}, {}, {2}},
        {"one rule of an array", "deny = [\"bash(rm *)\", \"read(\xff)\", \"read(.env)\"]\n", false,
         {"bash(rm *)", "read(.env)"}, {}, {1}},
        {"an allow rule", "allow = [\"bash(\xc0ls *)\", \"read(docs/**)\"]\ndeny = [\"bash(rm *)\"]\n", false,
         {"bash(rm *)"}, {"read(docs/**)"}, {1}},
        {"a key", "deny\xff = [\"bash(rm *)\"]\ndeny = [\"read(.env)\"]\n", false, {"read(.env)"}, {}, {1}},
        // A header that holds the bytes is never this project's section, nor the section above it.
        {"a header",
         "[project.\"/work/shop\"]\ndeny = [\"bash(rm *)\"]\n[project.\"/work/shop\xff\"]\nallow = [\"bash(ls *)\"]\n",
         false, {"bash(rm *)"}, {}, {3}},
        {"a comment after this project's header",
         "[project.\"/work/shop\"] # \xff\ndeny = [\"bash(rm *)\"]\n", false, {"bash(rm *)"}, {}, {1}},
        {"two lines", "# \xff\n# \xfe\xfe\ndeny = [\"bash(rm *)\"]\n", false, {"bash(rm *)"}, {}, {1, 2}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.label);
        const RuleSet set = recovery_load(c.bytes, c.project_file);
        EXPECT_EQ(recovery_texts(set.deny), c.deny);
        EXPECT_EQ(recovery_texts(set.allow), c.allow);
        const std::string label = c.project_file ? ".quarnel/permissions.toml" : RECOVERY_PERSONAL;
        Texts notes;
        for (const uint64_t line : c.bad_lines)
            notes.push_back(label + ": line " + std::to_string(line)
                            + " is not UTF-8 text: a rule or section name holding its bad bytes was skipped");
        EXPECT_EQ(set.notes, notes);
        EXPECT_EQ(set.first_error, notes.front());
    }
}

TEST(RulesFileRecovery, AFileThatCannotBeReadIsToldAndLoosensNothing)
{
    quarnel::test::TempDir dir;
    const fs::path config = dir / "config";
    const fs::path work = dir / "work";
    fs::create_directories(config);
    fs::create_directories(work / ".quarnel");
    std::ofstream(config / "permissions.toml") << "deny = [\"bash(rm *)\"]\n";
    PermitSession session;
    session.working_dir = work;
    session.config_dir = config;
    permit_rules_reload(session);
    ASSERT_TRUE(session.rules);
    EXPECT_EQ(recovery_texts(session.rules->deny), Texts{"bash(rm *)"});
    EXPECT_TRUE(session.notices.empty()) << "a missing project file is no news";

    // The file turns into something that cannot be read: the rules read before stay.
    fs::remove(config / "permissions.toml");
    fs::create_directories(config / "permissions.toml");
    session.reload_requested = true;
    permit_rules_reload(session);
    EXPECT_EQ(recovery_texts(session.rules->deny), Texts{"bash(rm *)"});
    ASSERT_FALSE(session.notices.empty());
    EXPECT_EQ(session.notices.back(), RECOVERY_PERSONAL + " could not be read (not a regular file): none of its rules hold"
                                          " — keeping the rules read before");

    // A file too large to read, on a first load: told.
    std::ofstream(work / ".quarnel" / "permissions.toml") << std::string(RULES_FILE_MAX_BYTES + 1, '#');
    RuleSet big;
    rules_file_load(work / ".quarnel" / "permissions.toml", true, work, big);
    EXPECT_EQ(big.notes, Texts{".quarnel/permissions.toml could not be read (the file is too large): none of its "
                               "rules hold"});
    EXPECT_EQ(big.first_error, big.notes.front());

    // A missing file says nothing.
    RuleSet none;
    rules_file_load(dir / "nowhere" / "permissions.toml", false, work, none);
    EXPECT_EQ(none, RuleSet{});
}

// An array left open in one project's section: the next header still opens its own section.
TEST(RulesFileRecovery, ABrokenArrayNeverSwallowsTheNextSection)
{
    struct Case {
        const char* label;
        std::string text;
        std::string repaired; // the text as the person meant it, which tomllib reads
        std::string broken;   // the line tomllib gives for the broken array, absent from ours
        fs::path project;
        Texts deny, allow, notes;
    } const CASES[] = {
        {"the broken array is another project's",
         "[project.\"/work/other\"]\nallow = [\"bash(ls *)\",\n[project.\"/work/shop\"]\ndeny = [\"bash(rm *)\"]\n"
         "allow = [\"read(docs/**)\"]\n",
         "[project.\"/work/other\"]\nallow = [\"bash(ls *)\",]\n[project.\"/work/shop\"]\ndeny = [\"bash(rm *)\"]\n"
         "allow = [\"read(docs/**)\"]\n",
         "/work/other\tallow\tbash(ls *)", RECOVERY_SHOP, {"bash(rm *)"}, {"read(docs/**)"}, {}},
        {"the broken array is this project's",
         "[project.\"/work/shop\"]\nallow = [\n  \"bash(ls *)\",\n  # the next one\n[project.\"/work/other\"]\n"
         "allow = [\"bash(rm *)\"]\n",
         "[project.\"/work/shop\"]\nallow = [\n  \"bash(ls *)\",\n  # the next one\n]\n[project.\"/work/other\"]\n"
         "allow = [\"bash(rm *)\"]\n",
         "/work/shop\tallow\tbash(ls *)", RECOVERY_SHOP, {}, {},
         {RECOVERY_PERSONAL + ": line 2 was not parsed — its array `allow` is not closed before line 5, and none of its "
                     "rules hold"}},
        {"a key line after the broken array",
         "allow = [\"bash(ls *)\",\ndeny = [\"bash(rm *)\"]\n",
         "allow = [\"bash(ls *)\",]\ndeny = [\"bash(rm *)\"]\n", "\tallow\tbash(ls *)", RECOVERY_SHOP, {"bash(rm *)"}, {},
         {RECOVERY_PERSONAL + ": line 1 was not parsed — its array `allow` is not closed before line 2, and none of its "
                     "rules hold"}},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.label);
        RuleSet set;
        rules_file_parse(c.text, false, c.project, set);
        EXPECT_EQ(recovery_texts(set.deny), c.deny);
        EXPECT_EQ(recovery_texts(set.allow), c.allow);
        EXPECT_EQ(set.notes, c.notes);
        // tomllib refuses the broken text; on the repaired one it agrees with us but for the
        // broken array, whose rules we drop.
        EXPECT_TRUE(recovery_tomllib_refuses(c.text));
        Texts expected = recovery_arrays_by_tomllib(c.repaired);
        ASSERT_NE(std::find(expected.begin(), expected.end(), c.broken), expected.end());
        std::erase(expected, c.broken);
        EXPECT_EQ(recovery_arrays_by_reader(c.text), expected);
        EXPECT_EQ(recovery_arrays_by_reader(c.repaired), recovery_arrays_by_tomllib(c.repaired));
    }
}

// Arrays over several lines, comments between items, stray commas and literal strings read as
// tomllib reads them.
TEST(RulesFileRecovery, TheReaderAgreesWithTomllib)
{
    const std::string texts[] = {
        "# quarnel: your own permissions\ndeny = [\"bash(git push *)\"]\n\n[project.\"/work/shop\"]\n"
        "allow = [\"bash(cargo test *)\", \"read(docs/**)\"]\nunchecked = [\"history\", \"scope\"]\n",
        "deny = [\n  \"bash(rm *)\", # why\n  'read(C:\\\\x)',\n  \"write(\\u00e9t\\u00e9)\",\n]\n"
        "ask = []\n[project.'/work/a']\nask = [\"bash(make *)\"]\n[project.\"/work/b\"]\ndeny = [\"x(y)\"]\n",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(recovery_arrays_by_reader(text), recovery_arrays_by_tomllib(text));
    }
}

} // namespace
} // namespace quarnel::agent
