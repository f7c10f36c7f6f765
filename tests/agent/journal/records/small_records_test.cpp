// Rules, stash and sealed records: written forms, drops of invalid rules entries, and the lines
// that fail.
#include "agent/journal/records/rules_record.h"
#include "agent/journal/records/sealed_record.h"
#include "agent/journal/records/stash_record.h"

#include "tests/support/run_program.h"
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Turns a record into a full journal line with a fixed id of 6 and time of 2, so tests can compare
// the written text byte for byte. Each record kind goes through the same circle: its make
// function, this writer, the line parser, then its read function, whose result is compared with
// the input. Lines typed by hand cover forms the writer does not produce, such as bad hashes or
// wrong types.
std::string small_records_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 6);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 2);
    // Adds `kind` and the record's own keys to the object that is already open, so it has to run
    // between begin and end.
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

SessionRecord small_records_parse(const std::string& line)
{
    auto record = session_parse_journal_line(line);
    EXPECT_TRUE(record) << line << ": " << (record ? "" : record.error());
    // `EXPECT_TRUE` does not stop the test, so a failed parse hands back a default record for the
    // caller to go on with.
    return record ? *record : SessionRecord{};
}

TEST(SmallRecords, RulesWrittenAndReadBack)
{
    // The two entries cover both shapes: a missing time leaves out the `mtime` key, and the hash
    // 255 is padded to sixteen lowercase hex digits, 00000000000000ff.
    const std::vector<RulesFileEntry> rules = {
        {"/p/AGENTS.md", 1700000000123456789, 0xabcdef0123456789, RulesScope::Prompt},
        {"/p/sub/AGENTS.md", std::nullopt, 255, RulesScope::Attached},
    };
    const std::string line = small_records_line(rules_record_make(rules));
    EXPECT_EQ(line, R"({"id":6,"time":2,"kind":"rules","rules":[{"path":"/p/AGENTS.md","mtime":1700000000123456789,)"
                    R"("hash":"abcdef0123456789","scope":"prompt"},{"path":"/p/sub/AGENTS.md","hash":"00000000000000ff",)"
                    R"("scope":"attached"}]})");
    EXPECT_EQ(rules_record_read(small_records_parse(line))->value(), rules);

    // A time before 1970 is not written.
    const std::string early = small_records_line(rules_record_make({{"/x", -10, 1, RulesScope::Prompt}}));
    EXPECT_EQ(early.find("mtime"), std::string::npos) << early;
    // An empty list is still written as `[]`; the key is not left out.
    EXPECT_EQ(small_records_line(rules_record_make({})), R"({"id":6,"time":2,"kind":"rules","rules":[]})");
}

TEST(SmallRecords, RulesEntriesThatDoNotServeAreDropped)
{
    // Two of eight entries survive. /a keeps its place although its time of -1 is dropped, and
    // 00FF reads as 255. /f has a plus sign and nineteen digits, but leading zeros do not count,
    // so it reads as 1. The others fall to a minus sign, seventeen significant digits, a capital
    // in the scope, a missing path, a missing hash and an empty hash.
    const std::string line =
        R"({"id":1,"kind":"rules","rules":[{"path":"/a","hash":"00FF","scope":"prompt","mtime":-1},)"
        R"({"path":"/b","hash":"-1","scope":"prompt"},{"path":"/c","hash":"12345678901234567","scope":"prompt"},)"
        R"({"path":"/d","hash":"1","scope":"Prompt"},{"hash":"1","scope":"prompt"},{"path":"/e","scope":"prompt"},)"
        R"({"path":"/f","hash":"+0000000000000000001","scope":"attached","extra":[1]},{"path":"/g","hash":"","scope":"prompt"}]})";
    const auto read = rules_record_read(small_records_parse(line))->value();
    EXPECT_EQ(read, (std::vector<RulesFileEntry>{{"/a", std::nullopt, 255, RulesScope::Prompt},
                                                 {"/f", std::nullopt, 1, RulesScope::Attached}}));
    EXPECT_EQ(rules_hash_parse("ffffffffffffffff"), UINT64_MAX);
    EXPECT_EQ(rules_hash_parse("0ffffffffffffffff"), UINT64_MAX); // a leading zero is not significant
    // A sign with no digits after it is no number.
    EXPECT_FALSE(rules_hash_parse("+"));
    EXPECT_FALSE(rules_hash_parse("1g"));
    // A missing path drops its entry, but a path of the wrong type fails the whole line.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"rules","rules":[{"path":3}]})"));
}

TEST(SmallRecords, StashWrittenAndReadBack)
{
    const SessionStash stash{"half a thought", {{"/tmp/a.png", 1}, {"b.txt", 0}}};
    const std::string line = small_records_line(stash_record_make(stash));
    // Files are written as bare paths, so their flags do not survive the journal.
    EXPECT_EQ(line, R"({"id":6,"time":2,"kind":"stash","stash":{"text":"half a thought","files":["/tmp/a.png","b.txt"]}})");
    EXPECT_EQ(stash_record_read(small_records_parse(line))->value(), stash); // flags are not compared

    // Empty text and an empty file list are both left out, which gives `{}`. A line without the
    // `stash` key reads back as the same empty stash.
    const std::string empty = small_records_line(stash_record_make(SessionStash{}));
    EXPECT_TRUE(empty.ends_with(R"("kind":"stash","stash":{}})")) << empty;
    EXPECT_TRUE(stash_record_read(small_records_parse(empty))->value().empty());
    EXPECT_TRUE(stash_record_read(small_records_parse(R"({"id":1,"kind":"stash"})"))->value().empty());

    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"stash","stash":"text"})"));
    // One entry that is not a string fails the line; it is not dropped from the list.
    EXPECT_FALSE(session_parse_journal_line(R"({"id":1,"kind":"stash","stash":{"files":["a",2]}})"));
    EXPECT_NE(stash, (SessionStash{"half a thought", {{"/tmp/a.png", 1}}}));
    // Neither the doubled slash nor the differing flags, 0 and 3, make two stashes unequal.
    EXPECT_EQ(SessionStash({"", {{"a//b", 0}}}), SessionStash({"", {{"a/b", 3}}})); // paths by component
}

TEST(SmallRecords, SealedEdges)
{
    // The last edge is 2^63-1, the largest the reader takes, although the vector holds uint64_t.
    const std::vector<uint64_t> edges = {0, 17, 9223372036854775807ULL};
    const std::string line = small_records_line(sealed_record_make(edges));
    EXPECT_EQ(line, R"({"id":6,"time":2,"kind":"sealed","edges":[0,17,9223372036854775807]})");
    EXPECT_EQ(sealed_record_read(small_records_parse(line))->value(), edges);
    EXPECT_EQ(small_records_line(sealed_record_make({})), R"({"id":6,"time":2,"kind":"sealed","edges":[]})");

    // -1 is a well-formed integer, so it gets its own message, unlike the parse errors below.
    auto negative = session_parse_journal_line(R"({"id":1,"kind":"sealed","edges":[3,-1]})");
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), "negative sealed edge");
    // 9223372036854775808 is 2^63, one past the largest accepted edge.
    for (const char* bad : {"[1.5]", "[9223372036854775808]", "[\"1\"]", "{}"}) {
        auto record = session_parse_journal_line(std::string(R"({"id":1,"kind":"sealed","edges":)") + bad + "}");
        ASSERT_FALSE(record) << bad;
        EXPECT_TRUE(record.error().starts_with("the session line does not parse: ")) << record.error();
    }

    // A second parser confirms that the largest edge is written digit for digit. Python keeps
    // integers exact, whereas a trip through a double would have rounded 2^63-1 up to 2^63.
    const quarnel::test::ProgramOutput python = quarnel::test::run_python(
        "import json,sys\nprint(json.loads(sys.stdin.read())['edges'][2] == 2**63-1)", line);
    ASSERT_EQ(python.exit_code, 0) << python.err;
    EXPECT_EQ(python.out, "True\n");
}

} // namespace
} // namespace quarnel::agent
