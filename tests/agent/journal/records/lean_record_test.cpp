// Lean records: one check's outcome written as a journal line, read back by Python's json and by
// the line reader, with the reader's defaults and its error text.
#include "agent/journal/records/lean_record.h"
#include "agent/journal/journal_line.h"

#include "tests/support/run_program.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Wraps a record's body in a complete journal object. session_record_write_body adds only the kind
// and value members to an object that is already open, so the braces, the id 8 and the time 1 come
// from here, and the expected lines below begin with those two members.
std::string lean_record_line(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, 8);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Runs the value reader alone, without a line around it, so the error offsets count from the
// value's own first byte.
JournalLineResult<LeanCheckRecord> lean_record_value(std::string_view value)
{
    json::JsonReader reader(value);
    return lean_check_read(reader);
}

TEST(LeanRecord, RecordRoundTripsThroughTheLineAndPython)
{
    LeanCheckRecord check;
    check.origin = LeanOrigin::Prove;
    check.source = "theorem add_zero";
    check.ok = 3;
    check.sorry = 1;
    check.custom_axiom = 2;
    check.fail = 4;
    check.elapsed_us = 1234567;
    check.axioms = {"Classical.choice", "propext"};
    check.summary = "3 ok \xE2\x80\x94 1 sorry";
    const std::string line = lean_record_line(session_record_lean(check));
    // The last piece is an ordinary literal because a raw one would keep \xE2 as four characters
    // instead of one byte. The writer has to pass the three UTF-8 bytes of the dash through
    // unescaped.
    EXPECT_EQ(line, R"({"id":8,"time":1,"kind":"lean","lean":{"origin":"prove","source":"theorem add_zero","ok":3,)"
                    R"("sorry":1,"custom_axiom":2,"fail":4,"elapsed_us":1234567,"axioms":["Classical.choice",)"
                    "\"propext\"],\"summary\":\"3 ok \xE2\x80\x94 1 sorry\"}}");
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record) << record.error();
    // The result has two layers: the outer one is empty for a record of another kind, the inner
    // one carries the value that was read. Both are checked before the double dereference.
    auto read = session_record_lean_read(*record);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, check);
    // A Python dict keeps the order of the document, so printing list(l) checks the key order with
    // a second parser.
    const quarnel::test::ProgramOutput python =
        quarnel::test::run_python("import json,sys\nl=json.loads(sys.stdin.read())['lean']\nprint(list(l), l['axioms'])", line);
    EXPECT_EQ(python.out, "['origin', 'source', 'ok', 'sorry', 'custom_axiom', 'fail', 'elapsed_us', 'axioms', "
                          "'summary'] ['Classical.choice', 'propext']\n")
        << python.err;
    const quarnel::test::ProgramOutput jq =
        quarnel::test::run_program("/usr/bin/env", {.args = {"jq", "-c", ".lean.axioms"}, .stdin_text = line});
    EXPECT_EQ(jq.out, "[\"Classical.choice\",\"propext\"]\n") << jq.err;
}

TEST(LeanRecord, EmptyRecordKeepsItsEmptyAxiomsAndMissingKeyReadsDefaults)
{
    // A default record still writes its nine keys, empty array and empty strings included.
    const std::string line = lean_record_line(session_record_lean(LeanCheckRecord{}));
    EXPECT_EQ(line, R"({"id":8,"time":1,"kind":"lean","lean":{"origin":"answer","source":"","ok":0,"sorry":0,)"
                    R"("custom_axiom":0,"fail":0,"elapsed_us":0,"axioms":[],"summary":""}})");
    auto record = session_parse_journal_line(line);
    ASSERT_TRUE(record);
    EXPECT_EQ(**session_record_lean_read(*record), LeanCheckRecord{});

    // With no "lean" key the line still parses and the record reads as defaults.
    auto bare = session_parse_journal_line(R"({"id":8,"kind":"lean"})");
    ASSERT_TRUE(bare);
    auto read = session_record_lean_read(*bare);
    ASSERT_TRUE(read && *read);
    EXPECT_EQ(**read, LeanCheckRecord{});
    EXPECT_EQ(*lean_record_value("  {}"), LeanCheckRecord{});
    EXPECT_FALSE(session_record_lean_read(*session_parse_journal_line(R"({"id":1,"kind":"head"})")));
}

TEST(LeanRecord, ReaderClampsNumbersAndMapsOrigins)
{
    EXPECT_EQ(lean_record_value(R"({"origin":"Tool"})")->origin, LeanOrigin::Answer);
    EXPECT_EQ(lean_record_value(R"({"origin":"goal"})")->origin, LeanOrigin::Answer);
    EXPECT_EQ(lean_record_value(R"({"origin":"audit"})")->origin, LeanOrigin::Audit);
    EXPECT_EQ(lean_record_value(R"({"origin":"t\u006fol"})")->origin, LeanOrigin::Tool);
    // Negative numbers stop at 0, but counts above 32 bits wrap: 4294967297 is 2^32 + 1 and reads
    // as 1, and 4294967296 reads as 0.
    EXPECT_EQ(lean_record_value(R"({"ok":-2})")->ok, 0u);
    EXPECT_EQ(lean_record_value(R"({"elapsed_us":-1})")->elapsed_us, 0u);
    EXPECT_EQ(lean_record_value(R"({"ok":4294967297})")->ok, 1u);
    EXPECT_EQ(lean_record_value(R"({"fail":4294967296,"sorry":5})")->fail, 0u);

    // A repeated array key appends to what was read before, while a repeated string key replaces
    // it.
    auto two = lean_record_value(R"({"axioms":["a"],"source":"s1","axioms":["b"],"source":"s2"})");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->axioms, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(two->source, "s2");

    // An unknown member is skipped whole, however deep it nests, and the keys after it are still
    // read.
    auto extra = lean_record_value(R"({"ok":1,"nested":[[1,[2]],{"a":null}],"fail":2})");
    ASSERT_TRUE(extra);
    LeanCheckRecord expected;
    expected.ok = 1;
    expected.fail = 2;
    EXPECT_EQ(*extra, expected);
}

TEST(LeanRecord, MalformedOrMistypedValuesFailWithTheDebugText)
{
    EXPECT_EQ(lean_record_value("null").error(), "Error { kind: UnexpectedByte, offset: 0 }");
    // The opening brace is byte 0, the bracket byte 10, "a" fills bytes 11 to 13, the comma is 14,
    // so the 3 is reported at 15.
    EXPECT_EQ(lean_record_value(R"({"axioms":["a",3]})").error(), "Error { kind: UnexpectedByte, offset: 15 }");
    // rfind with position 0 is a prefix test, so the offset itself is left open here.
    EXPECT_EQ(lean_record_value(R"({"ok":1.5})").error().rfind("Error { kind: InvalidNumber, offset: ", 0), 0u);
    for (std::string_view value : {"", R"({"source":1})", R"({"origin":null})", R"({"elapsed_us":"1"})",
                                   R"({"axioms":"a"})", R"({"summary":"\x"})", R"({"ok":1)"})
        EXPECT_FALSE(lean_record_value(value)) << value;
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

TEST(LeanRecordLine, TheLineFailsWithTheDebugText)
{
    // Through the whole line the offsets count from the line's first byte. The value starts at 29,
    // and in the second case its array opens at 39, which puts the 1 at 40.
    auto null_value = session_parse_journal_line(R"({"id":1,"kind":"lean","lean":null})");
    ASSERT_FALSE(null_value);
    EXPECT_EQ(null_value.error(), "Error { kind: UnexpectedByte, offset: 29 }");
    auto number = session_parse_journal_line(R"({"id":1,"kind":"lean","lean":{"axioms":[1]}})");
    ASSERT_FALSE(number);
    EXPECT_EQ(number.error(), "Error { kind: UnexpectedByte, offset: 40 }");
}

} // namespace
} // namespace quarnel::agent
