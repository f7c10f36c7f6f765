// Reading pools.toml: composites, their settings and sources, role bindings, legacy pools, and
// the one message per problem that a hand-edited file may hold.
#include "accounts/usage/pools.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace pools_read_tests {

using namespace quarnel;
using namespace quarnel::accounts;

// Feeds small pools.toml texts to the parser and compares the composites, role bindings, legacy
// mark and messages that come out. Parsing goes on past a problem, so one result can hold both
// usable composites and messages, and the tests check the two together. Most go through this
// helper, which asks for English messages, and sources are compared as one line of text. The last
// two tests leave parsing aside and look up composites by label and sources by key.
PoolsFile read(std::string_view text) { return pools_parse(text, false); }

// Puts all fields of each source into one string, so a failed comparison shows the whole
// difference. A source with everything set reads "deepseek=b/high reserve +deepseek/b", and
// sources are parted by "; ".
std::string sources_of(const CompositeAccount& composite) {
    std::string out;
    for (const CompositeSource& s : composite.sources) {
        if (!out.empty())
            out += "; ";
        out += s.account + "=" + s.model;
        if (s.effort)
            out += "/" + *s.effort;
        if (s.reserve)
            out += " reserve";
        for (const std::string& a : s.accounts)
            out += " +" + a;
    }
    return out;
}

TEST(PoolsRead, EmptyTextsGiveNothing) {
    // The last text has only blanks and a CR before its line end, which must not be taken for a
    // line with content.
    for (std::string_view text : {"", "\n\n", "# only a comment\n", "  \r\n"}) {
        const PoolsFile file = read(text);
        EXPECT_TRUE(file.composites.empty()) << text;
        EXPECT_TRUE(file.roles.empty()) << text;
        EXPECT_TRUE(file.messages.empty()) << text;
        EXPECT_FALSE(file.legacy) << text;
    }
    quarnel::test::TempDir dir;
    // The directory holds no pools.toml yet. A missing file is an ordinary state and gives no
    // message.
    const PoolsFile missing = pools_file_load(dir.path());
    EXPECT_TRUE(missing.composites.empty());
    EXPECT_TRUE(missing.messages.empty());
    // Not UTF-8: read as nothing, not as a half-read file.
    std::ofstream(dir / "pools.toml") << "[composite.w]\nsources = [\"a = m\xff\"]\n";
    // The byte 0xFF cannot occur in UTF-8, so the composite before it is given up too.
    EXPECT_TRUE(pools_file_load(dir.path()).composites.empty());
}

// A file an editor saved with a byte order mark and CR LF line ends reads as the plain one: the
// first table is still a composite.
TEST(PoolsRead, AByteOrderMarkBeforeTheFirstHeaderKeepsItsComposite) {
    const std::string body = "[composite.work]\r\nsources = [\"a = m1\"]\r\n[composite.home]\r\nsources = [\"b = m2\"]\r\n";
    // The three bytes are the UTF-8 byte order mark. Left in place, it would stand before the
    // bracket and the first line would not be recognised as a header.
    const PoolsFile file = read("\xEF\xBB\xBF" + body);
    ASSERT_EQ(file.composites.size(), 2u);
    EXPECT_EQ(file.composites[0].name, "work");
    EXPECT_EQ(sources_of(file.composites[0]), "a=m1");
    EXPECT_EQ(file.composites, read(body).composites);
    // The text after << is evaluated only when the check fails, and then there is a first message
    // to read.
    EXPECT_TRUE(file.messages.empty()) << file.messages.at(0);
}

TEST(PoolsRead, AHeaderAloneGivesACompositeWithTheDefaults) {
    const PoolsFile file = read("[composite.work]");
    ASSERT_EQ(file.composites.size(), 1u);
    // No source is required. The defaults are round-robin, an inherited switch mode, and neither
    // an effort nor a switching threshold.
    EXPECT_EQ(file.composites[0], (CompositeAccount{"work", {}, std::nullopt, std::nullopt, CompositePolicy::RoundRobin,
                                                    SwitchMode::Inherit}));
    // Blanks inside the brackets, a quoted name with a space and a doubled closing bracket are all
    // accepted without losing the name.
    EXPECT_EQ(read("[ composite.\"night shift\" ]]").composites.at(0).name, "night shift");
}

TEST(PoolsRead, SourcesInAllTheirForms) {
    struct Case {
        const char* name;
        std::string body;
        std::string sources;
    };
    // Only the last word of a model is tried as an effort, so "some model" stays whole while "m
    // XHigh" splits. A key that is no setting becomes a source. If its account is already listed
    // it replaces that source completely: "m1 high" gives way to "m2" and the old effort goes too.
    const Case cases[] = {
        {"efforts after a blank or a dot",
         "sources = [\"deepseek = deepseek-chat high\", \"openai/work = gpt-5 · max\"]",
         "deepseek=deepseek-chat/high; openai/work=gpt-5/max"},
        {"a last word that is no effort belongs to the model", "sources = [\"x = some model\"]", "x=some model"},
        {"effort words in any case", "sources = [\"x = m XHigh\"]", "x=m/xhigh"},
        {"a list over several lines", "sources = [\n  \"a = m1\",\n  \"b = m2\"\n]", "a=m1; b=m2"},
        {"bare items, the last one before the bracket", "sources = [a = m1, b = m2]", "a=m1; b=m2"},
        {"a number sign in quotes starts no comment", "sources = [\"a = m#1\"] # note", "a=m#1"},
        {"an unclosed bracket suffix is closed", "sources = [\"a = m[1m\"]", "a=m[1m]"},
        {"items without an account, a model or an equals sign add nothing",
         "sources = [\"= m\", \"a =\", \"plain\", \"b = m\"]", "b=m"},
        {"a source written as a key", "openai/work = \"gpt-5 low\"", "openai/work=gpt-5/low"},
        {"a key source replaces one of the same account", "sources = [\"a = m1 high\"]\na = \"m2\"", "a=m2"},
        {"CRLF line ends", "sources = [\"a = m1\"]\r\n", "a=m1"},
    };
    for (const Case& c : cases) {
        const PoolsFile file = read("[composite.w]\n" + c.body + "\n");
        ASSERT_EQ(file.composites.size(), 1u) << c.name;
        EXPECT_EQ(sources_of(file.composites[0]), c.sources) << c.name;
        EXPECT_TRUE(file.messages.empty()) << c.name << ": " << (file.messages.empty() ? "" : file.messages[0]);
    }
}

// Each case is one setting line under a header. A bad value must give its message and leave the
// composite exactly as the defaults made it.
TEST(PoolsRead, SettingsAndTheirBadValues) {
    struct Case {
        std::string line;
        CompositeAccount expected; // sources and name ignored
        std::optional<std::string> message;
    };
    // Builds a default composite with one field changed. Comparing whole composites then also
    // shows that the line touched no other field.
    auto with = [](auto set) {
        CompositeAccount c;
        set(c);
        return c;
    };
    // Policies are matched exactly, so "Sticky" is refused, while efforts and switch modes are
    // accepted in any letter case. The threshold may have quotes, a plus sign or trailing percent
    // signs, but must be a whole number from 1 to 100. An empty switch and an "inherit" threshold
    // are valid and leave the defaults.
    const Case cases[] = {
        {"policy = \"sticky\"", with([](auto& c) { c.policy = CompositePolicy::Sticky; }), std::nullopt},
        {"policy = until-exhausted", with([](auto& c) { c.policy = CompositePolicy::Sticky; }), std::nullopt},
        {"policy = \"least-used\"", with([](auto& c) { c.policy = CompositePolicy::LeastUsed; }), std::nullopt},
        {"policy = \"Sticky\"", {},
         "pools.toml:2: unknown policy \"Sticky\" (expected sticky, round-robin, or least-used)"},
        {"policy = \"\"", {}, "pools.toml:2: unknown policy \"\" (expected sticky, round-robin, or least-used)"},
        {"effort = \"HIGH\"", with([](auto& c) { c.effort = "high"; }), std::nullopt},
        {"effort = \"turbo\"", {},
         "pools.toml:2: unknown effort \"turbo\" (expected low, medium, high, xhigh, or max)"},
        {"switch = \"AUTO\"", with([](auto& c) { c.switch_mode = SwitchMode::Auto; }), std::nullopt},
        {"switch = \"\"", {}, std::nullopt},
        {"switch = \"sometimes\"", {}, "pools.toml:2: unknown switch \"sometimes\" (expected auto, ask, or off)"},
        {"switch_at = \"100%\"", with([](auto& c) { c.switch_at = 100; }), std::nullopt},
        {"switch_at = +80", with([](auto& c) { c.switch_at = 80; }), std::nullopt},
        {"switch_at = 1%%", with([](auto& c) { c.switch_at = 1; }), std::nullopt},
        {"switch_at = \"inherit\"", {}, std::nullopt},
        {"switch_at = 0", {}, "pools.toml:2: invalid switch_at \"0\" (expected 1..100)"},
        {"switch_at = 101", {}, "pools.toml:2: invalid switch_at \"101\" (expected 1..100)"},
        {"switch_at = 8 0", {}, "pools.toml:2: invalid switch_at \"8 0\" (expected 1..100)"},
    };
    for (const Case& c : cases) {
        const PoolsFile file = read("[composite.w]\n" + c.line + "\n");
        ASSERT_EQ(file.composites.size(), 1u) << c.line;
        CompositeAccount got = file.composites[0];
        // The expected values carry no name, so it is blanked in the copy. The sources are still
        // compared, and a setting misread as a source would show up here.
        got.name.clear();
        EXPECT_EQ(got, c.expected) << c.line;
        // The whole list is compared, so a second message for the same line fails as well.
        EXPECT_EQ(file.messages, c.message ? std::vector<std::string>{*c.message} : std::vector<std::string>{}) << c.line;
    }
    // A bad value leaves what an earlier line set; an empty effort clears it.
    const PoolsFile kept = read("[composite.w]\neffort = low\nswitch_at = 50\nswitch_at = 0\neffort = \"\"");
    EXPECT_EQ(kept.composites[0].switch_at, 50);
    EXPECT_EQ(kept.composites[0].effort, std::nullopt);
}

TEST(PoolsRead, EveryProblemIsOneMessageWithItsLine) {
    struct Case {
        std::string text;
        std::vector<std::string> messages;
    };
    // A number in the message is the line where the problem stands, blank lines included. Findings
    // about the file as a whole, such as mixed providers or a role without a composite, have no
    // number. A key close to a known setting, like `polcy`, is reported with a suggestion and not
    // turned into a source.
    const Case cases[] = {
        {"[compositee.w]", {"pools.toml:1: unknown section [compositee.w]"}},
        {"[composite.]", {"pools.toml:1: unknown section [composite.]"}},
        {"[role]", {"pools.toml:1: unknown section [role] — did you mean [roles]?"}},
        {"[composites.w]", {"pools.toml:1: unknown section [composites.w] — did you mean [composite.w]?"}},
        {"[comp.w]", {"pools.toml:1: unknown section [comp.w] — did you mean [composite.w]?"}},
        {"\nmodel = \"x\"", {"pools.toml:2: key `model` outside any [composite.NAME] or [roles] section"}},
        {"[composite.w]\npolcy = \"sticky\"", {"pools.toml:2: unknown key `polcy` — did you mean `policy`?"}},
        // Keys are matched exactly; a known key in other letter case is read as a source's account.
        {"[composite.w]\nSources = []", {"pools.toml:2: unknown list key `Sources` in [composite.w]"}},
        {"[composite.w]\nswitch_ta = 5", {"pools.toml:2: unknown key `switch_ta` — did you mean `switch_at`?"}},
        {"[composite.w]\naccount.x = [\"a\"]", {"pools.toml:2: unknown key `account.x` — did you mean `accounts.\"…\"`?"}},
        {"[composite.w]\nfoo = [1]", {"pools.toml:2: unknown list key `foo` in [composite.w]"}},
        {"[composite.w]\nsources = [\"deepseek = a\", \"deepseek = b\"]\naccounts.\"deepseek#3\" = [\"deepseek/c\"]",
         {"pools.toml:3: accounts.\"deepseek#3\" matches no source in [composite.w]"}},
        {"[composite.w]\nreserve = [\"nosuch\"]\nsources = [\"a = m\"]",
         {"pools.toml:2: reserve \"nosuch\" matches no source in [composite.w]"}},
        {"[composite.w]\nsources = [\"agy-cli = m\", \"deepseek = m\"]",
         {"pools.toml: [composite.w] mixes native providers with delegated agy-cli; native sources will never "
          "transition into agy-cli"}},
        {"[roles]\njudge = \"nosuch\"", {"pools.toml: [roles] judge = \"nosuch\" points to no composite"}},
        // Line messages first, then those found after the last line; the section after a bad
        // header is none, so its keys are outside any section.
        {"[composite.w]\nreserve = [\"x\"]\n[bad]\npolicy = \"x\"",
         {"pools.toml:3: unknown section [bad]", "pools.toml:2: reserve \"x\" matches no source in [composite.w]"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read(c.text).messages, c.messages) << c.text;
}

TEST(PoolsRead, MessagesComeInRussianWhenAsked) {
    // Only the sentence is translated; the file name, the line number and the setting's name stay
    // as they are written in the file.
    EXPECT_EQ(pools_parse("[composite.w]\nswitch_at = 0", true).messages,
              std::vector<std::string>{"pools.toml:2: недопустимый switch_at \"0\" (ожидается 1..100)"});
}

TEST(PoolsRead, AccountListsAndReserveNamesFindTheirSourcesByKey) {
    // "deepseek" means the first source of that account and "deepseek#2" the second. The list for
    // the first names deepseek/a twice and an openai account once.
    const PoolsFile file = read("[composite.w]\n"
                                "sources = [\"deepseek = a\", \"deepseek = b\", \"openai/x = c\"]\n"
                                "accounts.\"deepseek#2\" = [\"deepseek/b\"]\n"
                                "accounts.deepseek = [\"deepseek/a\", \"openai/x\", \"deepseek/a\", \"deepseek/c\"]\n"
                                "reserve = [\"openai/x\", \"deepseek#2\"]\n");
    EXPECT_TRUE(file.messages.empty());
    // The repeated account is kept once, and the one of another provider is left out without a
    // message. Reserve names use the same keys, so the second deepseek source and openai/x are
    // marked and the first is not.
    EXPECT_EQ(sources_of(file.composites.at(0)),
              "deepseek=a +deepseek/a +deepseek/c; deepseek=b reserve +deepseek/b; openai/x=c reserve");
}

TEST(PoolsRead, AgyCliBesideAReserveSourceIsNoMixing) {
    // The same two sources give a message when neither is a reserve. Here the only native source
    // is one, so it does not count towards mixing.
    const PoolsFile file = read("[composite.w]\nsources = [\"agy-cli = m\", \"deepseek = m\"]\nreserve = [\"deepseek\"]");
    EXPECT_TRUE(file.messages.empty());
}

TEST(PoolsRead, LegacyPoolsLendTheirAccountsAndMarkTheFile) {
    // The pool and the source share the name "work", and that is how the source gets the pool's
    // accounts.
    const PoolsFile pooled = read("[pool.work]\naccounts = [\"deepseek/a\"]\n[composite.c]\nwork = m\n");
    EXPECT_EQ(sources_of(pooled.composites.at(0)), "work=m +deepseek/a");
    EXPECT_TRUE(pooled.legacy);
    EXPECT_TRUE(pooled.messages.empty());

    // A nameless pool outside any section takes its first account's provider as its name.
    const PoolsFile nameless = read("accounts = [\"openai/x\"]\n[composite.c]\nsources = [\"openai = m\", \"main = n\"]\n");
    // The pool is called "openai" after its first account, so the source named "main" finds
    // nothing to borrow.
    EXPECT_EQ(sources_of(nameless.composites.at(0)), "openai=m +openai/x; main=n");
    EXPECT_TRUE(nameless.legacy);
    // A policy line before any header is enough to mark the file as legacy, even with no accounts
    // to lend.
    const PoolsFile main = read("policy = \"x\"\n[composite.c]\nsources = [\"main = n\"]\n");
    EXPECT_EQ(sources_of(main.composites.at(0)), "main=n");
    EXPECT_TRUE(main.legacy);
}

TEST(PoolsRead, RoleBindingsToUnknownCompositesAreDropped) {
    const PoolsFile file = read("[composite.Work]\n[roles]\nadvisor = \"work\"\njudge = \"nosuch\"\nchecker = \"\"\n");
    // "work" finds the composite "Work" in spite of its letter case, and the binding keeps the
    // spelling of the file.
    EXPECT_EQ(file.roles, (std::vector<RoleBinding>{{"advisor", "work"}}));
    EXPECT_TRUE(file.legacy);
    // The one message is about "nosuch"; the empty binding is dropped silently.
    EXPECT_EQ(file.messages.size(), 1u);
    // With every binding kept there is nothing to mark, so the legacy flag above came from the
    // dropped ones.
    EXPECT_FALSE(read("[composite.Work]\n[roles]\nadvisor = \"work\"\n").legacy);
    // An empty binding is dropped without a word, but the file still needs its copy on save.
    const PoolsFile empty = read("[roles]\nchecker = \"\"\n");
    EXPECT_TRUE(empty.roles.empty());
    EXPECT_TRUE(empty.messages.empty());
    EXPECT_TRUE(empty.legacy);
}

TEST(PoolsRead, LabelsFindCompositesWithoutMarkBlanksOrCase) {
    // The first and the last name differ only in letter case. Every spelling of "work" must find
    // the first one, so the order of the list decides.
    const std::vector<CompositeAccount> composites = {{"Work", {}}, {"Night Shift", {}}, {"work", {}}};
    struct Case {
        std::string label;
        // A pointer into the list above, or null when nothing is found. Comparing addresses tells
        // "Work" from "work", which a comparison of labels without case could not.
        const CompositeAccount* found;
    };
    // The whole name has to match, so "night" does not find "Night Shift". A label that is empty,
    // or only the mark, finds nothing.
    const Case cases[] = {
        {"work", &composites[0]},       {"\u2756 work", &composites[0]}, {"  WORK \t", &composites[0]},
        {"\u2756night shift", &composites[1]}, {"night", nullptr}, {"", nullptr}, {"\u2756", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(account_find_by_label(composites, c.label), c.found) << c.label;
    // Blanks go on both sides of the mark as well as at the end.
    EXPECT_EQ(label_strip_marker("  \u2756  Team  "), "Team");
    // The opposite step puts the mark and a single blank in front.
    EXPECT_EQ(composite_label("Team"), "\u2756 Team");
}

TEST(PoolsRead, SourceKeysNameTheNthSourceOfAnAccount) {
    // Each source gives its model first and then its account. The last account has a number sign
    // in its own name.
    const std::vector<CompositeSource> sources = {{"a", "deepseek"}, {"b", "openai"}, {"c", "deepseek"}, {"d", "x#1"}};
    struct Case {
        std::string key;
        std::optional<size_t> index;
    };
    // The number counts the sources of one account from 1, while the result is a position in the
    // whole list from 0: "deepseek#2" is at position 2. "x#1" is found as an exact name. The first
    // source of an account is known by its plain name only, so "openai#1" finds nothing, and
    // letter case matters.
    const Case cases[] = {
        {"deepseek", 0}, {"deepseek#2", 2}, {"deepseek#+2", 2}, {"deepseek#3", std::nullopt},
        {"x#1", 3},      {"Deepseek", std::nullopt}, {"openai#1", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(source_key_find(sources, c.key), c.index) << c.key;
}

} // namespace pools_read_tests
