// Writing pools.toml in its canonical form (checked against Python's tomllib), the one-time copy
// of a legacy file, and the edits of composites and sources.
#include "accounts/usage/pools_write.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace pools_write_tests {

using namespace quarnel;
using namespace quarnel::accounts;

// Fixture that covers both forms a source can take. The deepseek source has its own account list
// and no effort, so it gets an accounts line in the file. The openai/work source has an empty
// list, an effort of its own and the reserve flag, so it shows only in sources and reserve.
CompositeAccount work_composite() {
    CompositeAccount work{"work", {}, "high", 80, CompositePolicy::LeastUsed, SwitchMode::Auto};
    work.sources.push_back(CompositeSource{"deepseek-chat", "deepseek", {"deepseek/a", "deepseek/b"}, std::nullopt, false});
    work.sources.push_back(CompositeSource{"gpt-5", "openai/work", {}, "max", true});
    return work;
}

// The file as Python's tomllib reads it, dumped as JSON with sorted keys; time-limited.
std::string tomllib_json(const std::string& text) {
    quarnel::test::TempDir dir;
    const std::string path = (dir / "pools.toml").string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Python opens the file. Giving it a name would leave the text in the buffer while the program
    // runs.
    std::ofstream(path, std::ios::binary) << text;
    // Everything after the -c code is passed on to it, so path arrives as sys.argv[1]. The sorted
    // keys make the dump independent of the order in which the renderer writes its lines.
    const quarnel::test::ProgramOutput out = quarnel::test::run_program(
        "/usr/bin/timeout",
        {.args = {"30", quarnel::test::python3_path(), "-c",
                  "import sys, json, tomllib\n"
                  "print(json.dumps(tomllib.load(open(sys.argv[1], 'rb')), sort_keys=True, ensure_ascii=False))",
                  path}});
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a string. After a failure the caller compares whatever output there
    // was.
    EXPECT_EQ(out.exit_code, 0) << out.err;
    return out.out;
}

TEST(PoolsWrite, RenderingIsTheCanonicalForm) {
    // The whole text is compared, so the order of the lines, the quoting and the blank line after
    // the table are all part of the form. A source's effort follows its model after a blank, as in
    // "gpt-5 max"; the composite's effort has a line of its own.
    EXPECT_EQ(pools_render({work_composite()}, {}),
              "[composite.work]\n"
              "policy = \"least-used\"\n"
              "effort = \"high\"\n"
              "switch = \"auto\"\n"
              "switch_at = 80\n"
              "sources = [\"deepseek = deepseek-chat\", \"openai/work = gpt-5 max\"]\n"
              "accounts.\"deepseek\" = [\"deepseek/a\", \"deepseek/b\"]\n"
              "reserve = [\"openai/work\"]\n"
              "\n");
    // Only the policy and the sources are written for a composite with nothing set, even when the
    // list is empty. Effort, switch, switch_at, accounts and reserve are left out, not written as
    // empty values.
    EXPECT_EQ(pools_render({CompositeAccount{"bare", {}}}, {}),
              "[composite.bare]\npolicy = \"round-robin\"\nsources = []\n\n");
    EXPECT_EQ(pools_render({}, {}), "");
    // A roles table stands without a composite and, unlike a composite's table, ends with no blank
    // line.
    EXPECT_EQ(pools_render({}, {{"judge", "work"}}), "[roles]\njudge = \"work\"\n");

    // A name is written bare unless the reader or a TOML tool would take it for something else.
    const std::pair<std::string, std::string> headers[] = {
        {"night-shift_2", "[composite.night-shift_2]"},
        {"team#2", "[composite.\"team#2\"]"},
        {"night shift", "[composite.\"night shift\"]"},
        {"work ", "[composite.\"work \"]"},
        {"\u0440\u0430\u0431\u043e\u0442\u0430", "[composite.\"\u0440\u0430\u0431\u043e\u0442\u0430\"]"},
    };
    for (const auto& [name, header] : headers) {
        const std::string text = pools_render({CompositeAccount{name, {}}}, {});
        // Only the first line is compared, since the body below the header is the same for each
        // name.
        EXPECT_EQ(text.substr(0, text.find('\n')), header);
        // Quoting must also be undone on reading: the trailing blank of "work " and the # of
        // "team#2" have to survive. The call to at() throws if the reader dropped the composite,
        // where operator[] would be undefined.
        EXPECT_EQ(pools_parse(text, false).composites.at(0).name, name);
    }
}

TEST(PoolsWrite, TheRenderedFileIsTomlAndReadsBackTheSame) {
    CompositeAccount twins{"team#2", {}, std::nullopt, std::nullopt, CompositePolicy::Sticky, SwitchMode::Off};
    // Two sources share the account deepseek but list different accounts, so one accounts key
    // cannot serve both. The second gets the key "deepseek#2", and reserve names that key to mark
    // the second source alone. The model with brackets checks that a "]" inside a quoted item does
    // not end the array.
    twins.sources = {{"m1", "deepseek", {"deepseek/a"}, "low", false},
                     {"m2", "deepseek", {"deepseek/b"}, std::nullopt, true},
                     {"claude-x[1m]", "anthropic", {}, "xhigh", false}};
    const std::vector<CompositeAccount> composites = {work_composite(), twins};
    const std::vector<RoleBinding> roles = {{"advisor", "work"}, {"judge", "team#2"}};
    const std::string text = pools_render(composites, roles);

    // Equality of the composites covers each source's list, effort and reserve flag; the empty
    // messages show that the reader had no complaint about what the writer produced.
    const PoolsFile back = pools_parse(text, false);
    EXPECT_EQ(back.composites, composites);
    EXPECT_EQ(back.roles, roles);
    EXPECT_TRUE(back.messages.empty());
    EXPECT_FALSE(back.legacy);

    // The sources themselves carry no number: both read "deepseek = ...", and only the keys in
    // accounts and reserve are counted. The final line break comes from Python's print.
    EXPECT_EQ(tomllib_json(text),
              "{\"composite\": {"
              "\"team#2\": {\"accounts\": {\"deepseek\": [\"deepseek/a\"], \"deepseek#2\": [\"deepseek/b\"]}, "
              "\"policy\": \"sticky\", \"reserve\": [\"deepseek#2\"], "
              "\"sources\": [\"deepseek = m1 low\", \"deepseek = m2\", \"anthropic = claude-x[1m] xhigh\"], "
              "\"switch\": \"off\"}, "
              "\"work\": {\"accounts\": {\"deepseek\": [\"deepseek/a\", \"deepseek/b\"]}, \"effort\": \"high\", "
              "\"policy\": \"least-used\", \"reserve\": [\"openai/work\"], "
              "\"sources\": [\"deepseek = deepseek-chat\", \"openai/work = gpt-5 max\"], \"switch\": \"auto\", "
              "\"switch_at\": 80}}, "
              "\"roles\": {\"advisor\": \"work\", \"judge\": \"team#2\"}}\n");
}

TEST(PoolsWrite, SavingALegacyFileKeepsItsTextOnceInTheBackup) {
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "conf" / "quarnel";
    // Neither conf nor conf/quarnel exists yet, so the save has to create the whole chain of
    // directories.
    ASSERT_TRUE(pools_save({CompositeAccount{"w", {}}}, {}, config));
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), "[composite.w]\npolicy = \"round-robin\"\nsources = []\n\n");
    EXPECT_FALSE(std::filesystem::exists(config / "pools.toml.bak")); // nothing legacy to keep
    struct stat info {};
    ASSERT_EQ(::stat((config / "pools.toml").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds. What remains must be read and
    // write for the owner and nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The old form keeps the accounts in a [pool.x] table of their own and has the composite refer
    // to it by name, as in "x = m".
    const std::string legacy = "[pool.x]\naccounts = [\"deepseek/a\"]\n[composite.w]\nx = m\n";
    std::ofstream(config / "pools.toml") << legacy;
    const PoolsFile read = pools_file_load(config);
    // The rest depends on the file being recognised as legacy, so the test stops here if it is
    // not.
    ASSERT_TRUE(read.legacy);
    ASSERT_TRUE(pools_save(read.composites, read.roles, config));
    // The backup holds the text byte for byte, not a rendering of what was read from it.
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml.bak"), legacy);
    const std::string saved = quarnel::test::read_file(config / "pools.toml");
    // The pool's table is gone from the new file, but its accounts are not lost: they move into
    // composite w as the account list of the source x.
    EXPECT_EQ(saved.find("[pool"), std::string::npos);
    EXPECT_NE(saved.find("accounts.\"x\" = [\"deepseek/a\"]"), std::string::npos);

    // A second legacy file never replaces the first copy.
    std::ofstream(config / "pools.toml") << "[pool.y]\n";
    // By now a backup exists and the file is legacy again, which is the one case where a second
    // copy could overwrite the first. The save still succeeds, without keeping the text of
    // [pool.y].
    ASSERT_TRUE(pools_save({}, {}, config));
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml.bak"), legacy);
    // Saving no composites and no roles leaves an empty file in place; it does not remove it.
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), "");
}

// A pools.toml that is not UTF-8 (a byte of another code page in a comment), or too large to
// read, reads as no composites at all: a save over it would lose every composite it holds, so it
// is refused and the file stays as it was.
TEST(PoolsWrite, AFileTheReaderCannotTakeIsNotReplaced) {
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "quarnel";
    std::filesystem::create_directories(config);
    // The byte e9 opens a multi-byte sequence in UTF-8, but a line break follows it, so the text
    // is invalid. The composite below is well-formed, which makes it something a careless save
    // would destroy.
    const std::string written = "# caf\xe9\n[composite.work]\nsources = [\"deepseek = deepseek-chat\"]\n";
    std::ofstream(config / "pools.toml", std::ios::binary) << written;
    // This is the precondition of the danger: to a caller the file looks the same as one without
    // composites.
    ASSERT_TRUE(pools_file_load(config).composites.empty());
    const Result<void> saved = pools_save({CompositeAccount{"x", {}}}, {}, config);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message().find("not UTF-8"), std::string::npos) << saved.error().message();
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), written);
    // A refused save has no side effects, so no backup appears either.
    EXPECT_FALSE(std::filesystem::exists(config / "pools.toml.bak"));

    // A file past what the reader takes reads as no composites too, and is kept the same way.
    const std::string large = "[composite.work]\nsources = [\"deepseek = deepseek-chat\"]\n" +
                              std::string(4u << 20, '#') + "\n";
    std::ofstream(config / "pools.toml", std::ios::binary | std::ios::trunc) << large;
    ASSERT_TRUE(pools_file_load(config).composites.empty());
    const Result<void> too_large = pools_save({CompositeAccount{"x", {}}}, {}, config);
    ASSERT_FALSE(too_large);
    EXPECT_NE(too_large.error().message().find("cannot be read"), std::string::npos) << too_large.error().message();
    // Comparing sizes is enough: a save that went through would leave a few dozen bytes in place
    // of more than four million.
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml").size(), large.size());

    // Once it is UTF-8 again the save goes through.
    std::ofstream(config / "pools.toml", std::ios::binary | std::ios::trunc) << "# cafe\n";
    EXPECT_TRUE(pools_save({CompositeAccount{"x", {}}}, {}, config));
    EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), "[composite.x]\npolicy = \"round-robin\"\nsources = []\n\n");
}

TEST(PoolsWrite, AFailedSaveSaysSoAndLeavesTheFile) {
    quarnel::test::TempDir dir;
    // A regular file stands where the path needs a directory, so creating "file/quarnel" fails
    // whatever rights the user running the test has.
    std::ofstream(dir / "file") << "x";
    EXPECT_FALSE(pools_save({}, {}, dir / "file" / "quarnel"));
}

TEST(PoolsWrite, ANameThatWouldEndItsHeaderIsRefusedAndTheFileKept) {
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "quarnel";
    // The kept file holds a name that is unusual but allowed, with a # that quoting protects. The
    // names below are those that quoting does not admit.
    ASSERT_TRUE(pools_save({CompositeAccount{"team#2", {}}}, {}, config));
    const std::string kept = quarnel::test::read_file(config / "pools.toml");
    // A quote, a closing bracket, a line break, a tab, the DEL control character and the empty
    // name.
    for (const char* name : {"a\"b", "a]b", "a\nb", "a\tb", "a\x7f", ""}) {
        // A good composite goes first, so the check must cover the whole list before anything is
        // written. Otherwise "ok" alone could replace the file.
        const Result<void> saved = pools_save({CompositeAccount{"ok", {}}, CompositeAccount{name, {}}}, {}, config);
        ASSERT_FALSE(saved) << name;
        EXPECT_NE(saved.error().message().find("cannot be written to pools.toml"), std::string::npos)
            << saved.error().message();
        // The bad name is part of the message's subject, and one of the names holds a line break.
        // It must not split the message in two.
        EXPECT_EQ(saved.error().message().find('\n'), std::string::npos) << "one line";
        EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), kept) << name;
    }
}

// Quotes and backslashes in a source's model, account and accounts, escaped in the file, read back
// as they were, by this reader and by tomllib alike; a reserve source's key too.
TEST(PoolsWrite, QuotesAndBackslashesInASourceReadBackAsTheyWere) {
    CompositeAccount w{"w", {}};
    // The model "C:\models\n" ends in a backslash and the letter n, so undoing the escapes once
    // too often would turn its end into a line break. The account "b\" puts a backslash right
    // before the separator, and the last source repeats the quote in its account, its list and its
    // reserve key.
    w.sources = {{"m\"x", "a", {}, std::nullopt, false},
                 {"C:\\models\\n", "b\\", {}, "high", false},
                 {"n", "q\"d", {"q\"d/one", "q\"d/t\\wo"}, std::nullopt, true}};
    const std::string text = pools_render({w}, {{"advisor", "w"}});
    // Each quote and each backslash gains exactly one backslash in the file. The doubled look of
    // this literal is the C++ escaping on top of that.
    EXPECT_NE(text.find("sources = [\"a = m\\\"x\", \"b\\\\ = C:\\\\models\\\\n high\", \"q\\\"d = n\"]\n"),
              std::string::npos)
        << text;
    const PoolsFile back = pools_parse(text, false);
    EXPECT_EQ(back.composites, std::vector<CompositeAccount>{w}) << text;
    EXPECT_TRUE(back.messages.empty()) << text;
    // JSON escapes quotes and backslashes as TOML does, so the dump looks like the file although
    // tomllib has decoded the strings in between.
    EXPECT_EQ(tomllib_json(text),
              "{\"composite\": {\"w\": {\"accounts\": {\"q\\\"d\": [\"q\\\"d/one\", \"q\\\"d/t\\\\wo\"]}, "
              "\"policy\": \"round-robin\", \"reserve\": [\"q\\\"d\"], "
              "\"sources\": [\"a = m\\\"x\", \"b\\\\ = C:\\\\models\\\\n high\", \"q\\\"d = n\"]}}, "
              "\"roles\": {\"advisor\": \"w\"}}\n");

    // The same composite once more by way of a real file, so the load and save paths are held to
    // the same escapes as the two text functions.
    quarnel::test::TempDir dir;
    ASSERT_TRUE(pools_save({w}, {}, dir / "quarnel"));
    EXPECT_EQ(pools_file_load(dir / "quarnel").composites, std::vector<CompositeAccount>{w});
}

// A hand-written quoted item keeps a backslash that escapes nothing, and an escaped quote ends
// neither the item nor a comment's reach.
TEST(PoolsWrite, AHandWrittenBackslashThatEscapesNothingStays) {
    // After the C++ escapes the items read "a = C:\m" and "b = x\"#y". Strict TOML has no escape
    // \m, and this reader takes it as two plain characters. The # in the second item is still
    // inside the string, so the comment starts only after the bracket.
    const PoolsFile read = pools_parse("[composite.w]\nsources = [\"a = C:\\m\", \"b = x\\\"#y\"] # note\n", false);
    ASSERT_EQ(read.composites.size(), 1u);
    ASSERT_EQ(read.composites[0].sources.size(), 2u);
    EXPECT_EQ(read.composites[0].sources[0].model, "C:\\m");
    EXPECT_EQ(read.composites[0].sources[1].model, "x\"#y");
    EXPECT_TRUE(read.messages.empty());
}

// A source the lenient reader would read back otherwise (blanks at the ends are trimmed, the first
// "=" ends the account) is refused with what it would become; the file stays.
TEST(PoolsWrite, ASourceThatWouldReadBackOtherwiseIsRefusedAndTheFileKept) {
    quarnel::test::TempDir dir;
    const std::filesystem::path config = dir / "quarnel";
    ASSERT_TRUE(pools_save({work_composite()}, {}, config));
    const std::string kept = quarnel::test::read_file(config / "pools.toml");
    const struct {
        CompositeSource source;
        std::string_view says;
    } cases[] = {
        {{"n", "y ", {}, std::nullopt, false}, "it would read back as \"y = n\""},
        {{"n", " y", {}, std::nullopt, false}, "it would read back as \"y = n\""},
        {{"n ", "y", {}, std::nullopt, false}, "it would read back as \"y = n\""},
        {{"n", "a=b", {}, std::nullopt, false}, "it would read back as \"a = b = n\""},
        {{"n", "", {}, std::nullopt, false}, "it would not read back at all"},
        {{"n", "deepseek", {"deepseek/x", " deepseek/y"}, std::nullopt, false},
         "its account list would not read back as it is"},
    };
    for (const auto& c : cases) {
        // Each case starts from a composite that can be saved and adds one bad source at its end,
        // so the refusal can only come from that source.
        CompositeAccount composite = work_composite();
        composite.sources.push_back(c.source);
        const Result<void> saved = pools_save({composite}, {}, config);
        ASSERT_FALSE(saved) << c.source.account << " = " << c.source.model;
        // The message names the composite, and the second check looks for the reason that follows
        // the colon.
        EXPECT_NE(saved.error().message().find("of the composite \"work\" cannot be written to pools.toml: "),
                  std::string::npos)
            << saved.error().message();
        EXPECT_NE(saved.error().message().find(c.says), std::string::npos) << saved.error().message();
        EXPECT_EQ(quarnel::test::read_file(config / "pools.toml"), kept);
    }
    // What is written reads back equal.
    const PoolsFile back = pools_parse(kept);
    ASSERT_EQ(back.composites.size(), 1u);
    EXPECT_EQ(back.composites[0].sources, work_composite().sources);
}

TEST(PoolsWrite, SourceKeysCountEarlierSourcesOfTheSameAccount) {
    // The number counts the sources with the same account up to and including this one, and the
    // first has none. For index 3 two earlier sources use deepseek, so its key is "deepseek#3";
    // the openai source in between does not count.
    const std::vector<CompositeSource> sources = {{"a", "deepseek"}, {"b", "openai"}, {"c", "deepseek"}, {"d", "deepseek"}};
    // One entry more than there are sources: index 4 is past the end and gives no key.
    const std::vector<std::optional<std::string>> keys = {"deepseek", "openai", "deepseek#2", "deepseek#3", std::nullopt};
    for (size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(source_key(sources, i), keys[i]) << i;
}

TEST(PoolsWrite, DuplicatesTakeTheFirstFreeCopyName) {
    // "W-COPY" takes the name "w-copy" although the case differs, so the copy has to go on to
    // "w-copy-2".
    std::vector<CompositeAccount> composites = {{"w", {{"m", "a", {"a/x"}, "low", true}}}, {"W-COPY", {}}, {"z", {}}};
    // The result is the index of the copy, which is placed right behind its original and moves the
    // later composites down by one. An index past the end changes nothing and gives no value.
    ASSERT_EQ(composite_duplicate(composites, 0), 1u);
    ASSERT_EQ(composites.size(), 4u);
    EXPECT_EQ(composites[1].name, "w-copy-2");
    EXPECT_EQ(composites[1].sources, composites[0].sources);
    EXPECT_EQ(composites[2].name, "W-COPY");
    EXPECT_EQ(composite_duplicate(composites, 9), std::nullopt);
}

TEST(PoolsWrite, RenamingAndBindingKeepRolesInStep) {
    std::vector<CompositeAccount> composites = {{"old", {}}, {"other", {}}};
    // The second role differs from the composite's name in case only. Renaming compares role names
    // exactly, so this one keeps "OLD".
    std::vector<RoleBinding> roles = {{"judge", "old"}, {"advisor", "OLD"}};
    // Blanks around the name and the leading mark are stripped before it is stored, so text taken
    // from a decorated label gives a plain name.
    composite_rename(composites, roles, 0, " \u2756 new ");
    EXPECT_EQ(composites[0].name, "new");
    EXPECT_EQ(roles, (std::vector<RoleBinding>{{"judge", "new"}, {"advisor", "OLD"}}));
    // Names the file could not hold back are refused.
    for (const char* bad : {"a\"b", "a]", "a\tb", "", " \u2756 "})
        composite_rename(composites, roles, 0, bad);
    EXPECT_EQ(composites[0].name, "new");
    // Binding replaces the composite of a role that already has one and appends a role that is
    // new. Index 5 names no composite, so "nobody" is not added.
    role_bind(composites, roles, "advisor", 1);
    role_bind(composites, roles, "checker", 0);
    role_bind(composites, roles, "nobody", 5);
    EXPECT_EQ(roles, (std::vector<RoleBinding>{{"judge", "new"}, {"advisor", "other"}, {"checker", "new"}}));
}

TEST(PoolsWrite, SourceEdits) {
    std::vector<CompositeSource> sources = {{"m", "a", {}, "low", false}};
    // A blank model is ignored, not stored as empty. The next call trims its text and leaves the
    // effort as it was; an index past the end is ignored as well.
    source_set_model(sources, 0, "  ");
    source_set_model(sources, 0, " n ");
    EXPECT_EQ(sources[0].model, "n");
    EXPECT_EQ(sources[0].effort, "low");
    source_set_model(sources, 3, "z");
    CompositeAccount composite{"c", {{"m1", "a"}, {"m2", "b"}}};
    source_remove(composite, 0);
    source_remove(composite, 7);
    EXPECT_EQ(composite.sources, (std::vector<CompositeSource>{{"m2", "b"}}));
}

TEST(PoolsWrite, TogglingAccountsKeepsOneProviderAndAtLeastOneAccount) {
    const std::vector<std::string> known = {"deepseek/a", "deepseek/b", "openai/x"};
    // Neither source has a list of its own. The first falls back to the known accounts of its
    // provider; for mistral none is known, so its account name stands as the only entry.
    CompositeAccount composite{"c", {{"m", "deepseek"}, {"m", "mistral"}}};
    EXPECT_EQ(source_account_list(composite.sources[0], known), (std::vector<std::string>{"deepseek/a", "deepseek/b"}));
    EXPECT_EQ(source_account_list(composite.sources[1], known), (std::vector<std::string>{"mistral"}));

    EXPECT_FALSE(source_account_toggle(composite, 0, known, "openai/x"));
    // Switching one account off turns the implied list into an explicit one: deepseek/a and
    // deepseek/b are filled in first, then deepseek/a is taken out.
    EXPECT_TRUE(source_account_toggle(composite, 0, known, "deepseek/a"));
    EXPECT_EQ(composite.sources[0].accounts, (std::vector<std::string>{"deepseek/b"}));
    EXPECT_FALSE(source_account_toggle(composite, 0, known, "deepseek/b")); // the only one stays
    // An account outside the known list is still accepted, since it belongs to the source's
    // provider, and it goes to the end. The refusals above came from another provider and from
    // emptying the list.
    EXPECT_TRUE(source_account_toggle(composite, 0, known, "deepseek/c"));
    EXPECT_EQ(composite.sources[0].accounts, (std::vector<std::string>{"deepseek/b", "deepseek/c"}));
    EXPECT_FALSE(source_account_toggle(composite, 5, known, "deepseek/c"));

    struct Case {
        size_t source;
        std::string account;
        SourceAccountPosition expected;
    };
    // Positions count from zero. An account that is not in the list gets the position just past
    // its end, equal to the count: deepseek/a gives 2 of 2. A source index out of range gives 0 of
    // 0.
    const Case cases[] = {
        {0, "deepseek/c", {true, 1, 2}}, {0, "deepseek/a", {false, 2, 2}}, {1, "mistral", {true, 0, 1}},
        {1, "mistral/x", {false, 0, 1}}, {9, "x", {false, 0, 0}},
    };
    for (const Case& c : cases) {
        const SourceAccountPosition got = source_account_position(composite, c.source, known, c.account);
        EXPECT_EQ(got.found, c.expected.found) << c.account;
        EXPECT_EQ(got.position, c.expected.position) << c.account;
        EXPECT_EQ(got.count, c.expected.count) << c.account;
    }
    // Without an own list, the known accounts of the provider count.
    const CompositeAccount fresh{"f", {{"m", "deepseek"}}};
    const SourceAccountPosition b = source_account_position(fresh, 0, known, "deepseek/b");
    EXPECT_TRUE(b.found);
    EXPECT_EQ(b.position, 1u);
    EXPECT_EQ(b.count, 2u);
}

TEST(PoolsWrite, EffortCyclesThroughTheRing) {
    using E = std::optional<std::string>;
    struct Case {
        E from;
        CycleDirection direction;
        E to;
    };
    // No effort is a station of the ring too: forward from it comes low, backward comes max, and
    // max leads forward to it again. A value outside the ring, such as "minimal" or the literal
    // "none", moves as if no effort were set.
    const Case cases[] = {
        {std::nullopt, CycleDirection::Forward, "low"},  {"max", CycleDirection::Forward, std::nullopt},
        {"low", CycleDirection::Backward, std::nullopt}, {std::nullopt, CycleDirection::Backward, "max"},
        {"minimal", CycleDirection::Forward, "low"},     {"none", CycleDirection::Backward, "max"},
        {"high", CycleDirection::Forward, "xhigh"},      {"high", CycleDirection::Backward, "medium"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(effort_cycle(c.from, c.direction), c.to) << c.from.value_or("none");
}

// Sign-outs and renames as the composites' sources follow them: each case one source list
// before and after.
TEST(PoolsAccountChange, DropsAndRenamesInSourceLists)
{
    struct Case {
        std::vector<CompositeSource> before;
        // Its first member lists the accounts that are removed, its second holds an optional
        // rename as a pair of old and new name.
        AccountConfigChange change;
        std::vector<std::vector<std::string>> after; // each remaining source's account list
        bool changed;
    };
    const auto source = [](std::string account, std::vector<std::string> accounts) {
        return CompositeSource{"m", std::move(account), std::move(accounts), std::nullopt, false};
    };
    // A source goes away when its list loses its last account, or when it has no list and its own
    // account is removed. Expected {} means no source is left, {{}} one source without a list.
    // Renaming a to b in the list b, a gives a single b, not two. A source without a list whose
    // account is renamed ends up with the new name as its list.
    const std::vector<Case> cases = {
        {{source("openai", {"work"})}, {{"work"}, std::nullopt}, {}, true},
        {{source("openai", {"work", "home"})}, {{"work"}, std::nullopt}, {{"home"}}, true},
        {{source("work", {}), source("home", {})}, {{"work"}, std::nullopt}, {{}}, true},
        {{source("openai", {"b", "a"})}, {{}, std::pair<std::string, std::string>{"a", "b"}}, {{"b"}}, true},
        {{source("a", {})}, {{}, std::pair<std::string, std::string>{"a", "b"}}, {{"b"}}, true},
        {{source("openai", {"x"})}, {{"y"}, std::pair<std::string, std::string>{"z", "w"}}, {{"x"}}, false},
    };
    for (const Case& c : cases) {
        std::vector<CompositeAccount> composites(1);
        composites[0].name = "c";
        composites[0].sources = c.before;
        // The return value tells whether anything was altered. The last case removes and renames
        // accounts that no source uses, so it must be false and the list stay as it was.
        EXPECT_EQ(pools_account_change(composites, c.change), c.changed);
        std::vector<std::vector<std::string>> lists;
        for (const CompositeSource& left : composites[0].sources)
            lists.push_back(left.accounts);
        EXPECT_EQ(lists, c.after);
    }
}

} // namespace pools_write_tests
