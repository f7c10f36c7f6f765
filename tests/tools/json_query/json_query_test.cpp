// json_query against fixture files, with Python's json module as the reference for counts and
// matches.
#include "tools/json_query/json_query.h"

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// Feeds small JSON and JSON Lines files to json_query_run and compares the text it returns with
// the expected report. A test writes its input with file, sets up a JsonQueryArgs and gets back
// one string from run, whether the query worked or failed. The agreement test takes both its
// records and its expected answers from Python, while the other tests spell out the expected text.
// Each test has its own fixture object and so its own temporary directory, which means that file
// names may repeat between tests.
class JsonQuery : public testing::Test {
protected:
    fs::path file(const std::string& name, std::string_view content)
    {
        const fs::path path = dir / name;
        // Binary mode keeps the bytes as given, which the invalid UTF-8 case needs. The unnamed
        // stream is closed at the end of this statement, so the content is on disk before the path
        // is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Folds both outcomes into one string, so that a test expecting a report shows the error
    // message when the query fails. With the default cap of 0 the reports here come back whole;
    // the clipping checks pass their own cap.
    std::string run(const fs::path& path, JsonQueryArgs args, uint64_t cap = 0)
    {
        Result<std::string> report = json_query_run(path, args, cap);
        return report ? *report : "ERROR " + report.error().message();
    }

    quarnel::test::TempDir dir;
};

JsonQueryArgs json_query_args(JsonQueryOp op)
{
    JsonQueryArgs args;
    args.op = op;
    return args;
}

// Records with a mix of kinds, written by Python so that it is the one source of the expected
// answers below.
constexpr std::string_view JSON_QUERY_MAKE = R"PY(
import json, random, sys
random.seed(7)
kinds = ["alpha", "beta", "gamma", "delta", 42, True, None]
rows = []
for i in range(300):
    row = {"id": i, "meta": {"owner": random.choice(["ann", "bob", "cy"])}}
    k = random.choice(kinds + ["missing"])
    if k != "missing":
        row["kind"] = k
    row["note"] = random.choice(["plain", "with \u00e9 accent", "tab\there", "has alpha inside"])
    rows.append(row)
mode = sys.stdin.read().strip()
if mode == "jsonl":
    print("\n".join(json.dumps(r) for r in rows))
else:
    print(json.dumps(rows, indent=1))
)PY";

// count_by and filter answers computed by Python over the same records.
constexpr std::string_view JSON_QUERY_EXPECT = R"PY(
import json, sys, collections
text = sys.stdin.read()
try:
    rows = json.loads(text)
except ValueError:
    rows = [json.loads(l) for l in text.splitlines() if l.strip()]
def shown(v):
    if isinstance(v, str): return v
    return json.dumps(v)
def get(r, path):
    for p in path.split("."):
        if not isinstance(r, dict) or p not in r: return None
        r = r[p]
    return r
c = collections.Counter()
for r in rows:
    v = get(r, "kind")
    c["<missing>" if v is None and "kind" not in r else shown(v)] += 1
items = sorted(c.items(), key=lambda kv: (-kv[1], kv[0].encode()))
print("records: %d  unique `kind`: %d" % (len(rows), len(items)))
for k, n in items:
    print("  %7d  %s" % (n, k))
m = [i for i, r in enumerate(rows) if isinstance(get(r, "note"), str) and "alpha" in get(r, "note")]
print("matched: %d/%d" % (len(m), len(rows)))
print(" ".join(str(i) for i in m[2:7]))
o = [i for i, r in enumerate(rows) if get(r, "meta.owner") == "bob"]
print("owner bob: %d" % len(o))
)PY";

TEST_F(JsonQuery, CountByAndFilterAgreeWithPython)
{
    // The mode goes to the generator on its standard input and picks one record per line or one
    // indented array. The same seed gives the same 300 records both times, so just the format name
    // in the report differs.
    for (const std::string mode : {"jsonl", "array"}) {
        const quarnel::test::ProgramOutput made = quarnel::test::run_python(std::string(JSON_QUERY_MAKE), mode);
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const quarnel::test::ProgramOutput expected = quarnel::test::run_python(std::string(JSON_QUERY_EXPECT), made.out);
        ASSERT_EQ(expected.exit_code, 0) << expected.err;
        const std::vector<std::string> lines = quarnel::test::output_lines(expected.out);
        // The extension .data does not name a format, so the JSON Lines case has to be recognised
        // from the content.
        const fs::path path = file(mode == "jsonl" ? "rows.data" : "rows.json", made.out);
        const std::string kind = mode == "jsonl" ? "jsonl" : "json-array";

        JsonQueryArgs count = json_query_args(JsonQueryOp::CountBy);
        count.field = "kind";
        // The records hold at most eight distinct kinds, the seven listed values and the missing
        // one, so this limit leaves no closing line about further values.
        count.limit = 200;
        std::string expected_count = "format: " + kind + "  " + lines[0] + "\n";
        size_t at = 1;
        // Count rows start with two spaces and the matched line does not, so the loop stops there.
        // After it, lines[at] is the matched line, lines[at + 1] the indexes and lines[at + 2] the
        // owner count.
        while (at < lines.size() && lines[at].starts_with("  ")) {
            expected_count += lines[at] + "\n";
            ++at;
        }
        EXPECT_EQ(run(path, count), expected_count) << mode;

        JsonQueryArgs filter = json_query_args(JsonQueryOp::Filter);
        filter.field = "note";
        filter.contains = "alpha";
        // Offset and limit count matches, not records: skipping 2 and showing 5 gives the third to
        // the seventh match, the slice m[2:7] in the Python script.
        filter.offset = 2;
        filter.limit = 5;
        filter.fields = "id, ,note";
        const std::string report = run(path, filter);
        EXPECT_TRUE(report.starts_with("format: " + kind + "  " + lines[at] + "  shown: 5\n")) << report;
        std::string indexes;
        // Record lines open with the index in brackets. For "[12] id=12" the closing bracket is at
        // position 3, so two characters are taken from position 1, giving "12".
        for (const std::string& line : quarnel::test::output_lines(report))
            if (line.starts_with("["))
                indexes += (indexes.empty() ? "" : " ") + line.substr(1, line.find(']') - 1);
        EXPECT_EQ(indexes, lines[at + 1]);
        EXPECT_NE(report.find("] id="), std::string::npos);

        JsonQueryArgs nested = json_query_args(JsonQueryOp::Filter);
        nested.field = "meta.owner";
        nested.equals = "bob";
        const std::string owners = run(path, nested);
        // The prefix "owner bob: " is 11 characters long, so the rest of the line is the bare
        // count.
        EXPECT_NE(owners.find("matched: " + lines[at + 2].substr(11) + "/300"), std::string::npos) << owners;
    }
}

TEST_F(JsonQuery, SchemaListsPathsTypesAndExamples)
{
    // Paths come out in byte order, where the dot sorts before letters, so a.x precedes ab. The
    // fraction is records holding the path over records scanned: a.x is an object in one and a
    // number in the other, hence both types and 2/2. Three names are the deepest path listed, so z
    // under a.x.y does not appear. The string "null" in the first ab is passed over as an example
    // in favour of "later".
    const fs::path path = file("s.jsonl", "{\"b\":null,\"a\":{\"x\":{\"y\":{\"z\":1}}},\"ab\":\"null\"}\n"
                                          "{\"b\":\"text\",\"a\":{\"x\":2},\"ab\":\"later\",\"arr\":[1,2]}\n");
    EXPECT_EQ(run(path, json_query_args(JsonQueryOp::Schema)),
              "format: jsonl  records_scanned: 2\n"
              "  a: object (2/2)\n"
              "  a.x: number|object (2/2)  e.g. 2\n"
              "  a.x.y: object (1/2)\n"
              "  ab: string (2/2)  e.g. later\n"
              "  arr: array (1/2)\n"
              "  b: null|string (2/2)  e.g. text\n");
    JsonQueryArgs one = json_query_args(JsonQueryOp::Schema);
    // A limit of 0 still scans one record.
    one.limit = 0;
    EXPECT_TRUE(run(path, one).starts_with("format: jsonl  records_scanned: 1\n"));
    // Blank content says nothing about the format, so here it follows the extension: .txt reports
    // json-object and .jsonl reports jsonl. Having no records is not an error.
    EXPECT_EQ(run(file("blank.txt", "  \n\n"), json_query_args(JsonQueryOp::Schema)),
              "format: json-object  records_scanned: 0\n(no fields found)\n");
    EXPECT_EQ(run(file("blank.jsonl", "  \n\n"), json_query_args(JsonQueryOp::Schema)),
              "format: jsonl  records_scanned: 0\n(no fields found)\n");
}

TEST_F(JsonQuery, SourcesAndSamples)
{
    // The opening bracket outweighs the .jsonl name. The reader accepts the absent comma between
    // the first two values and the extra one before the closing bracket. A run of blanks shrinks
    // to one space, and a string is shown decoded and without quotes, with a real tab.
    const fs::path spaced = file("a.jsonl", "[ {\"a\": 1}  {\"a\":  2} ,\n \"x\\ty\" ,]");
    EXPECT_EQ(run(spaced, json_query_args(JsonQueryOp::Sample)),
              "format: json-array  shown: 3 (offset 0, scanned 3)\n[0] {\"a\": 1}\n[1] {\"a\": 2}\n[2] x\ty\n");
    const fs::path pretty = file("one.json", "{\n  \"a\": 1,\n  \"b\": [1, 2]\n}\n");
    EXPECT_EQ(run(pretty, json_query_args(JsonQueryOp::Sample)),
              "format: json-object  shown: 1 (offset 0, scanned 1)\n[0] { \"a\": 1, \"b\": [1, 2] }\n");
    // An offset past the last record gives an empty listing, not an error, and the record skipped
    // still counts as scanned.
    JsonQueryArgs skip = json_query_args(JsonQueryOp::Sample);
    skip.offset = 1;
    EXPECT_EQ(run(pretty, skip), "format: json-object  shown: 0 (offset 1, scanned 1)\n");
    // The blank line takes no index. With a limit of 2 the scan ends after the second record, so
    // the line that is not JSON does not affect the report.
    const fs::path lines = file("lines.txt", "{\"a\":1}\n\n{\"a\":2}\nnot json\n");
    JsonQueryArgs two = json_query_args(JsonQueryOp::Sample);
    two.limit = 2;
    EXPECT_EQ(run(lines, two), "format: jsonl  shown: 2 (offset 0, scanned 2)\n[0] {\"a\":1}\n[1] {\"a\":2}\n");
}

// A JSON Lines file whose first record is an array is still read line by line; one array on a
// line of its own, with nothing after it, stays an array.
TEST_F(JsonQuery, LinesThatOpenWithAnArray)
{
    // The array has no field called name and is counted under <missing>. All three counts are 1,
    // and ties go by the bytes of the value, which puts "<" before the letters.
    const fs::path path = file("rows.jsonl", "[\"id\",\"name\"]\n{\"id\":1,\"name\":\"ann\"}\n{\"id\":2,\"name\":\"bob\"}\n");
    JsonQueryArgs count = json_query_args(JsonQueryOp::CountBy);
    count.field = "name";
    EXPECT_EQ(run(path, count), "format: jsonl  records: 3  unique `name`: 3\n"
                                "        1  <missing>\n"
                                "        1  ann\n"
                                "        1  bob\n");
    EXPECT_EQ(run(file("one.jsonl", "[{\"a\":1},{\"a\":2}]\n"), json_query_args(JsonQueryOp::Sample)),
              "format: json-array  shown: 2 (offset 0, scanned 2)\n[0] {\"a\":1}\n[1] {\"a\":2}\n");
}

// A value nested past the reader's bound ends the record's schema there: the keys inside it are
// never counted as the record's own.
TEST_F(JsonQuery, SchemaStopsAtTooDeepAValue)
{
    std::string deep;
    for (int i = 0; i < 130; ++i)
        deep += "{\"a\":";
    deep += "1" + std::string(130, '}');
    // The value of c is the one nested too deep. The keys a and a.b are met before it and counted,
    // but c and the k that follows it are lost, so k stands at 1/2 with its example from the
    // second record.
    const fs::path path = file("deep.jsonl", "{\"a\":{\"b\":{\"c\":" + deep + "}},\"k\":1}\n{\"k\":2}\n");
    EXPECT_EQ(run(path, json_query_args(JsonQueryOp::Schema)),
              "format: jsonl  records_scanned: 2\n"
              "  a: object (1/2)\n"
              "  a.b: object (1/2)\n"
              "  k: number (1/2)  e.g. 2\n");
}

TEST_F(JsonQuery, CountByKeysNumbersAndStringsAlike)
{
    // The string "42" and the number 42 share the key 42, which gives it a count of 2. With
    // <missing>, a and b that makes four distinct values, and a limit of 2 leaves two for the
    // closing line.
    const fs::path path = file("c.jsonl", "{\"k\":\"42\"}\n{\"k\":42}\n{\"j\":1}\n{\"k\":\"b\"}\n{\"k\":\"a\"}\n");
    JsonQueryArgs count = json_query_args(JsonQueryOp::CountBy);
    count.field = " k ";
    count.field = "k";
    count.limit = 2;
    EXPECT_EQ(run(path, count), "format: jsonl  records: 5  unique `k`: 4\n"
                                "        2  42\n"
                                "        1  <missing>\n"
                                "… (2 more distinct values)\n");
    JsonQueryArgs empty = json_query_args(JsonQueryOp::Filter);
    empty.field = "k";
    empty.equals = "";
    EXPECT_EQ(run(path, empty), "format: jsonl  matched: 0/5  shown: 0\n");
}

TEST_F(JsonQuery, LongValuesCompareCut)
{
    // Filtering compares the shortened form of a value, its first 160 characters and an ellipsis.
    // The full 200 characters therefore match nothing, while the shortened text finds the record.
    const std::string long_value(200, 'v');
    const fs::path path = file("l.jsonl", "{\"k\":\"" + long_value + "\"}\n{\"k\":1}\n");
    JsonQueryArgs filter = json_query_args(JsonQueryOp::Filter);
    filter.field = "k";
    filter.equals = long_value;
    EXPECT_EQ(run(path, filter), "format: jsonl  matched: 0/2  shown: 0\n");
    filter.equals = std::string(160, 'v') + "…";
    // The header line is 38 bytes long with its newline, so the record line after it is left out
    // of the comparison.
    EXPECT_EQ(run(path, filter).substr(0, 38), "format: jsonl  matched: 1/2  shown: 1\n");
}

TEST_F(JsonQuery, ErrorsAndClipping)
{
    const fs::path open_only = file("open.json", "[");
    EXPECT_EQ(run(open_only, json_query_args(JsonQueryOp::Sample)), "ERROR json_query: parse error at 1");
    EXPECT_EQ(run(file("bad.json", "[1, }"), json_query_args(JsonQueryOp::Sample)),
              "ERROR json_query: value error at 5");
    EXPECT_EQ(run(dir.path(), json_query_args(JsonQueryOp::Sample)),
              "ERROR json_query: " + dir.path().string() + " is a directory");
    // The operation is checked before the file is opened: the path does not exist, yet the message
    // is about op.
    EXPECT_EQ(run(dir / "none.json", json_query_args(JsonQueryOp::Invalid)),
              "ERROR json_query: op must be one of schema, sample, count_by, filter");
    const fs::path ok = file("ok.jsonl", "{\"a\":1}\n{\"a\":2}\n");
    EXPECT_EQ(run(ok, json_query_args(JsonQueryOp::CountBy)), "ERROR json_query: count_by requires `field`");
    JsonQueryArgs filter = json_query_args(JsonQueryOp::Filter);
    EXPECT_EQ(run(ok, filter), "ERROR json_query: filter requires `field`");
    filter.field = "a";
    EXPECT_EQ(run(ok, filter), "ERROR json_query: filter requires `equals` or `contains`");
    // The bytes ff and fe cannot occur in UTF-8. One bad line fails the whole query, even though
    // the record before it is sound.
    EXPECT_EQ(run(file("bad.jsonl", "{\"a\":1}\n\xff\xfe\n"), json_query_args(JsonQueryOp::Sample)),
              "ERROR json_query: stream did not contain valid UTF-8");

    std::string many;
    for (int i = 0; i < 100; ++i)
        many += "{\"a\":" + std::to_string(i) + "}\n";
    const fs::path big = file("big.jsonl", many);
    JsonQueryArgs sample = json_query_args(JsonQueryOp::Sample);
    sample.limit = 50;
    // The cap counts bytes and includes the closing line, which takes 20 of them because the
    // ellipsis is three bytes in UTF-8. A cap of 100 leaves 80 for the report, while a cap of 10
    // cannot hold even that line and gives an empty string.
    const std::string clipped = run(big, sample, 100);
    EXPECT_EQ(clipped.size(), 100u);
    EXPECT_TRUE(clipped.ends_with("\n… output clipped\n"));
    EXPECT_EQ(run(big, sample, 10), "");
    // Blanks around the name are dropped, but upper and lower case are told apart.
    EXPECT_EQ(json_query_op(" schema "), JsonQueryOp::Schema);
    EXPECT_EQ(json_query_op("Schema"), JsonQueryOp::Invalid);
}

} // namespace
} // namespace quarnel::tools
