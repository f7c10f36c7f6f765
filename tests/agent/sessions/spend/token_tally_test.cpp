// The daily token summary's journal reader and builder over small hand-written journals: what a
// line counts for, the low-hit and prefix-drop judgements, the window, the files it reads.
#include "agent/sessions/spend/token_tally.h"
#include "agent/sessions/spend/tokens_daily.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace quarnel::agent {
namespace {

namespace fs = std::filesystem;

// Owns one scratch directory for the length of a test. The destructor deletes the whole tree, so a
// path from write() must not outlive the object. remove_all() deletes a symlink itself and does
// not follow it.
struct TempDir {
    fs::path dir;
    TempDir()
    {
        // mkdtemp() replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/token_tally.XXXXXX";
        dir = ::mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(dir); }
    fs::path write(const fs::path& name, const std::string& text) const
    {
        const fs::path path = dir / name;
        // Makes the project directory that a name such as "p1/a.jsonl" needs, and is content when
        // it already exists.
        fs::create_directories(path.parent_path());
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a test reads it. Binary mode keeps every byte as given, which the case
        // with \xff relies on.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// Writes the journal as proj/s1.jsonl, which is where the session id "s1" comes from, and reads it
// with the window starting at 1000. A line with time 2000 is thus inside and one with time 10 is
// outside.
TokenDaySummary tally(const std::string& journal, uint64_t window = 1000)
{
    TempDir temp;
    const fs::path path = temp.write("proj/s1.jsonl", journal);
    TokenDaySummary summary;
    std::string line;
    journal_token_tally(path, window, line, summary);
    return summary;
}

// Builds one message line. `extra` lands after the usage object but inside the outer one, so it
// has to begin with a comma, as in `,"why":"clear"`.
std::string request(uint64_t time, uint64_t in, uint64_t cache_read, std::string extra = "")
{
    return R"({"kind":"message","time":)" + std::to_string(time) + R"(,"usage":{"in":)" + std::to_string(in) +
           R"(,"cr":)" + std::to_string(cache_read) + "}" + extra + "}\n";
}

TEST(TokenTally, LowHitAndPrefixDropJudgements)
{
    struct Case {
        const char* what;
        std::string journal;
        uint64_t requests, low_hit, drops;
    };
    // The first two low-hit rows differ in their reason. Reading 3000 of 8000 is a 37.5% hit after
    // a larger input. Reading 9000 of 10000 is a 90% hit, yet the cache read fell from 20000 to
    // 9000, so it is a drop and low as well. The same 9000 after a read of 0 is neither.
    const Case cases[] = {
        {"low hit after a larger input", request(2000, 10000, 0) + request(2000, 8000, 3000), 2, 1, 0},
        {"a prefix drop counts as low hit", request(2000, 30000, 20000) + request(2000, 10000, 9000), 2, 1, 1},
        {"a good hit is not low", request(2000, 10000, 0) + request(2000, 10000, 9000), 2, 0, 0},
        {"a head between the two forgets the previous",
         request(2000, 10000, 0) + R"({"kind":"head","time":2000})" "\n" + request(2000, 8000, 3000), 2, 0, 0},
        {"a clear request is never low hit", request(2000, 10000, 0) + request(2000, 8000, 3000, R"(,"why":"clear")"), 2,
         0, 0},
        {"the previous request may lie before the window", request(10, 10000, 0) + request(2000, 8000, 3000), 1, 1, 0},
        {"no time is 1970, before the window", R"({"kind":"message","usage":{"in":5}})" "\n", 0, 0, 0},
        {"a broken line counts nothing, not even its first keys",
         R"({"kind":"message","time":2000,"usage":{"in":5},"why":)" "\n" + request(2000, 7, 0), 1, 0, 0},
        {"a value of the wrong type drops the line", R"({"kind":"message","time":"2000","usage":{"in":5}})" "\n", 0, 0,
         0},
        {"a line that is not UTF-8 ends the file", request(2000, 7, 0) + "{\"kind\":\"x\xff\"}\n" + request(2000, 7, 0), 1,
         0, 0},
    };
    for (const Case& c : cases) {
        const TokenDaySummary s = tally(c.journal);
        EXPECT_EQ(s.requests, c.requests) << c.what;
        EXPECT_EQ(s.normal_low_hit_reqs, c.low_hit) << c.what;
        EXPECT_EQ(s.prefix_drops, c.drops) << c.what;
        // A journal in which no request was counted does not add a session either.
        EXPECT_EQ(s.sessions, c.requests > 0 ? 1u : 0u) << c.what;
    }
}

TEST(TokenTally, ModelsProjectsToolsAndPromptChanges)
{
    // The meta and model lines carry time 1, before the window, and still set the project and the
    // model of the requests that follow them. The project is the last part of a backslash path,
    // with the trailing separator ignored.
    const TokenDaySummary s = tally(
        R"({"kind":"meta","time":1,"cwd":"C:\\work\\demo\\","model":"k"})" "\n" +
        request(2000, 100, 0, R"(,"sys_hash":"a1","blocks":[{"t":"tool_use","name":"bash"},{"t":"tool_use"}])") +
        R"({"kind":"model","time":1,"model":"m","account":"a"})" "\n" +
        request(2000, 100, 0,
                R"(,"sys_hash":"b2","prefix_ok":false,"message":{"blocks":[{"t":"tool_use","name":"read"},{"t":"tool_use","name":"bash"}]})") +
        request(2000, 50, 0, R"(,"why":"cold","wait_ms":-4)"));
    ASSERT_EQ(s.session_rows.size(), 1u);
    EXPECT_EQ(s.session_rows[0].project, "demo");
    EXPECT_EQ(s.session_rows[0].id, "s1");
    EXPECT_EQ(s.session_rows[0].cold_reqs, 1u);
    ASSERT_EQ(s.by_model.size(), 2u);
    EXPECT_EQ(s.by_model.at("k").requests, 1u);
    // The account joins the model in the key, so both requests after the model line fall under
    // "m@a".
    EXPECT_EQ(s.by_model.at("m@a").requests, 2u);
    EXPECT_EQ(s.solo_tool_reqs, 1u); // one named call and one unnamed
    EXPECT_EQ(s.solo_tools.at("bash").requests, 1u);
    // The second request keeps its blocks under "message", the first at the top of the line; both
    // places are read.
    EXPECT_EQ(s.multi_tool_reqs, 1u);
    // a1 to b2 is the one change. The third request has no hash and does not count as another.
    EXPECT_EQ(s.sys_prompt_changes, 1u);
    EXPECT_EQ(s.prefix_breaks, 1u);
    EXPECT_EQ(s.by_why.at("normal").requests, 2u);
    EXPECT_EQ(s.by_why.at("cold").requests, 1u);
    // The negative wait adds nothing; put into an unsigned sum it would have become a huge number.
    EXPECT_EQ(s.wait_ms, 0u);
}

TEST(TokenTally, TheBuilderReadsOnlyTheWindowsJournals)
{
    TempDir temp;
    const uint64_t now = uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    const uint64_t window = now - 60'000;
    temp.write("p1/a.jsonl", request(now, 10, 0));
    temp.write("p2/b.jsonl", request(now, 10, 0));
    const fs::path old = temp.write("p2/yesterday.jsonl", request(now, 10, 0));
    // The line inside is as fresh as the others, so only the age of the file, 30 hours, keeps this
    // journal out.
    fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(30));
    // The extension has to match in case and come last, and a name that is nothing but the
    // extension is no journal.
    for (const char* skipped : {"p1/c.JSONL", "p1/d.jsonl.bak", "p1/.jsonl"})
        temp.write(skipped, request(now, 10, 0));
    temp.write("loose.jsonl", request(now, 10, 0));
    // Followed, this link would bring a.jsonl in a second time and make three sessions of two.
    fs::create_directory_symlink(temp.dir / "p1", temp.dir / "linked");

    const TokensReport all = token_summary_build(temp.dir, {window, 15, 0, true});
    EXPECT_EQ(all.sessions, 2u);
    ASSERT_EQ(all.top_sessions.size(), 2u);
    EXPECT_EQ(all.top_sessions[0].id, "a"); // equal spend: by id
    EXPECT_EQ(all.top_sessions[1].id, "b");
    // With the last flag false the directory given is itself the project, so only b.jsonl counts
    // here.
    const TokensReport one = token_summary_build(temp.dir / "p2", {window, 15, 0, false});
    EXPECT_EQ(one.requests, 1u);
    EXPECT_EQ(token_summary_build(temp.dir / "missing", {window, 15, 0, true}).requests, 0u);
}

} // namespace
} // namespace quarnel::agent
