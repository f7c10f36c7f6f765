// Auditing the Lean of session journals: which blocks are found and numbered, how verdicts
// become records, the selections, and the two report forms.
#include "lean/audit.h"
#include "lean/audit_report.h"
#include "lean/audit_select.h"

#include "agent/journal/session_record.h"
#include "json/writer.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::lean {
namespace audit_tests {

// Gives one finished journal line. The body writer adds its members to the object already open
// here, so `id` and `time` must be written before it and the object closed after it. No `parent`
// is written, so these records carry no place in the tree; tests that need one use tree_line.
std::string message_line(uint32_t id, ai::Role role, std::vector<ai::ContentBlock> blocks)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, id);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    agent::session_record_write_body(agent::session_record_message(ai::ChatMessage{role, std::move(blocks)}), w);
    json::jsonw_end_object(w);
    return w.buffer + "\n";
}

// The arguments are raw JSON text and are not parsed or checked here, which lets a test pass a
// repeated key or a source that will not parse. Every call shares the id `call_1`.
ai::ContentBlock lean_call(std::string arguments)
{
    return ai::ToolUseBlock{"call_1", "lean_check", std::move(arguments), ""};
}

TEST(LeanAudit, BlocksOfAnswersAndCallsAreNumberedInOrder)
{
    test::TempDir dir;
    const std::filesystem::path journal = dir.path() / "s1.jsonl";
    // The stream is a temporary, so the file is flushed and closed when this statement ends and
    // the audit below reads it whole. The user's own fence comes first to show that it takes no
    // number: block 1 is theorem `a` of the assistant's answer.
    std::ofstream(journal, std::ios::binary)
        << message_line(1, ai::Role::User, {ai::TextBlock{"```lean\ntheorem mine : 1 = 1 := rfl\n```\n"}})
        << message_line(2, ai::Role::Assistant,
                        {ai::TextBlock{"Here:\n```lean\ntheorem a : 1 = 1 := rfl\n```\nand\n```lean4\ntheorem b : 1 = 2 := rfl\n```\n"}})
        << "not a journal line ```lean\n"
        << message_line(3, ai::Role::Assistant,
                        {lean_call(R"({"path":"proof.lean"})"), lean_call(R"({"code":"theorem c : True := by trivial","code":"x"})"),
                         lean_call(R"( {"code":"theorem d"})")});
    // Numbers run on across records. The two fences of record 2 are blocks 1 and 2; the line that
    // is not JSON is passed over without ending the audit; the call with only a `path` takes no
    // number. The next call is block 3 and is read by its first `code` member, since theorem `c`
    // is found and not `x`. The last call is block 4.
    auto audit = lean_audit_session("s1", journal, {});
    ASSERT_TRUE(audit) << audit.error();
    EXPECT_EQ(audit->blocks, 4u);
    std::vector<std::string> seen;
    for (const AuditDecl& d : audit->declarations)
        seen.push_back(std::to_string(d.block) + " " + d.kind + " " + d.name + " " + std::to_string(d.line) + " " +
                       std::string(decl_status_word(d.status)));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 theorem a 1 ok", "2 theorem b 1 fail", "3 theorem c 1 ok", "4 parse block#4 0 fail"}));
    // The parse failure counts as a failure like a rejected theorem: `b` and block 4 make the 2.
    EXPECT_EQ((std::array<uint64_t, 4>{audit->ok, audit->sorry, audit->custom_axiom, audit->fail}), (std::array<uint64_t, 4>{2, 0, 0, 2}));
}

// A record placed in the journal's tree; `extra` is written as further members.
std::string tree_line(uint32_t id, uint32_t parent, ai::Role role, std::string text, std::string_view extra = {})
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, id);
    json::jsonw_key(w, "parent");
    json::jsonw_u64(w, parent);
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, 1);
    agent::session_record_write_body(agent::session_record_message(ai::ChatMessage{role, {ai::TextBlock{std::move(text)}}}), w);
    json::jsonw_end_object(w);
    std::string line = w.buffer;
    // The object is already closed, so the extra members go in just before its final brace, with
    // the comma that parts them from the body. This has to happen before the newline is added,
    // while the brace is still the last character.
    if (!extra.empty())
        line.insert(line.size() - 1, "," + std::string(extra));
    return line + "\n";
}

// A record of kind `lean` hung below an answer. It carries a failure count of its own, but no case
// expects an additional block or declaration from it.
std::string lean_record_line(uint32_t id, uint32_t parent)
{
    return "{\"id\":" + std::to_string(id) + ",\"parent\":" + std::to_string(parent) +
           ",\"time\":1,\"kind\":\"lean\",\"lean\":{\"origin\":\"answer\",\"fail\":1}}\n";
}

// Answer text journaled as it was shown (whole copies beside the finished answer, or pieces that
// go on from each other) is left aside: each answer counts once, as the conversation reads it.
TEST(LeanAudit, ShownAnswerTextTheFinishedAnswerReplacedIsAuditedOnce)
{
    const std::string bad = "Proof:\n```lean\ntheorem bad : 1 = 2 := rfl\n```\n";
    const std::string good = "```lean\ntheorem good : 1 = 1 := rfl\n```\n";
    // `seen` lists "block kind name status" for each declaration in order. Its size is also
    // compared with the block count, so every block in a case must hold exactly one declaration.
    struct Case {
        const char* name;
        std::string journal;
        std::vector<std::string> seen;
    };
    // In the first case records 2, 3 and 4 are all children of 1, and 4 is the one that record 5
    // goes on from; the cut-off fence of 2 and the copy in 3 add nothing, so `bad` is listed once.
    // In the second, 3 goes on from 2 and record 4 holds both texts, giving blocks 1 and 2 where a
    // plain scan of the records would count four.
    const std::vector<Case> cases = {
        {"copies beside the answer",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 1, ai::Role::Assistant, "Proof:\n```lean\n") +
             tree_line(3, 1, ai::Role::Assistant, bad) + tree_line(4, 1, ai::Role::Assistant, bad) + lean_record_line(5, 4),
         {"1 theorem bad fail"}},
        {"pieces beside the answer",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 1, ai::Role::Assistant, bad) +
             tree_line(3, 2, ai::Role::Assistant, good, R"("continues":true)") +
             tree_line(4, 1, ai::Role::Assistant, bad + good) + lean_record_line(5, 4),
         {"1 theorem bad fail", "2 theorem good ok"}},
        // A damaged journal whose records are their own parents ends the search.
        {"a loop of parents",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 2, ai::Role::Assistant, bad) +
             tree_line(3, 2, ai::Role::Assistant, bad),
         {"1 theorem bad fail", "2 theorem bad fail"}},
        {"the finished answer alone",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 1, ai::Role::Assistant, bad), {"1 theorem bad fail"}},
        {"two exchanges, each with a copy",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 1, ai::Role::Assistant, bad) +
             tree_line(3, 1, ai::Role::Assistant, bad) + tree_line(4, 3, ai::Role::User, "again") +
             tree_line(5, 4, ai::Role::Assistant, good) + tree_line(6, 4, ai::Role::Assistant, good),
         {"1 theorem bad fail", "2 theorem good ok"}},
        // An answer the conversation went on from stays, even when another answer stands beside it.
        {"an answer a branch went on from",
         tree_line(1, 0, ai::Role::User, "prove it") + tree_line(2, 1, ai::Role::Assistant, bad) +
             tree_line(3, 2, ai::Role::User, "why?") + tree_line(4, 1, ai::Role::Assistant, good),
         {"1 theorem bad fail", "2 theorem good ok"}},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the journals, which share one file name, never meet.
        test::TempDir dir;
        const std::filesystem::path journal = dir.path() / "s.jsonl";
        std::ofstream(journal, std::ios::binary) << c.journal;
        auto audit = lean_audit_session("s", journal, {});
        ASSERT_TRUE(audit) << c.name << ": " << audit.error();
        std::vector<std::string> seen;
        for (const AuditDecl& d : audit->declarations)
            seen.push_back(std::to_string(d.block) + " " + d.kind + " " + d.name + " " + std::string(decl_status_word(d.status)));
        EXPECT_EQ(seen, c.seen) << c.name;
        EXPECT_EQ(audit->blocks, c.seen.size()) << c.name;
    }
}

TEST(LeanAudit, SelectionsAndReadFailures)
{
    test::TempDir dir;
    // The closing fence is the last thing in the text, with no newline after it, and still ends
    // the block.
    std::ofstream(dir.path() / "a.jsonl") << message_line(1, ai::Role::Assistant, {ai::TextBlock{"```lean\ntheorem t : 1 = 1 := sorry\n```"}});
    std::ofstream(dir.path() / "b.jsonl") << message_line(1, ai::Role::Assistant, {ai::TextBlock{"no lean here"}});
    auto all = lean_audit_run(dir.path(), AuditAll{}, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    // A session without Lean is still listed, with zero counts, which is why two audits come back.
    EXPECT_EQ((*all)[0].id, "b"); // names highest first
    EXPECT_EQ((*all)[1].sorry, 1u);
    // The one `sorry` is enough to fail the whole run, as nothing else here was found wanting.
    EXPECT_FALSE(lean_audit_passed(*all));

    // Choosing zero sessions is a success with an empty list, and an empty list passes.
    auto none = lean_audit_run(dir.path(), AuditLastN{0}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(lean_audit_passed(*none));

    // An id that matches nothing is an error of the run, unlike an empty selection. The same holds
    // below for a journal path that does not exist, whose message names the path and the reason.
    EXPECT_EQ(lean_audit_run(dir.path(), AuditSessionId{"zz"}, std::nullopt).error(), "session not found: zz");
    auto missing = lean_audit_run(dir.path(), AuditJournalPath{dir.path() / "gone.jsonl"}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "cannot read " + (dir.path() / "gone.jsonl").string() + ": no such file");

    // The label is the file name without its extension. A path ending in a slash has no file name,
    // so the fixed word `session` stands in.
    EXPECT_EQ(lean_audit_label("/x/abc.jsonl"), "abc");
    EXPECT_EQ(lean_audit_label("/x/noext"), "noext");
    EXPECT_EQ(lean_audit_label("/x/"), "session");
}

TEST(LeanAudit, SessionFoundByWholeNameOrOneUniquePrefix)
{
    test::TempDir dir;
    // The lookup goes by file name, so an empty object is content enough. `note.txt` is there to
    // show that only `.jsonl` names are candidates: the id `note` finds nothing.
    for (const char* name : {"abc.jsonl", "abcd.jsonl", "xyz-1.jsonl", "note.txt"})
        std::ofstream(dir.path() / name) << "{}\n";
    struct Case {
        const char* id;
        // Empty where the lookup must find nothing, whether because no name fits or because
        // several do.
        std::optional<std::string> found;
    } cases[] = {
        {"abc.jsonl", "abc.jsonl"}, {"abc", std::nullopt}, // two names begin with abc: ambiguous
        {"abcd", "abcd.jsonl"},     {"xyz", "xyz-1.jsonl"}, {"note", std::nullopt}, {"", std::nullopt},
    };
    // The whole file name settles what the prefix cannot: `abc.jsonl` is found, while `abc` also
    // begins `abcd.jsonl` and gets no preference for being the full stem of one file. The empty id
    // is a prefix of every name and so finds nothing either.
    for (const Case& c : cases) {
        const auto found = session_find_by_id(dir.path(), c.id);
        EXPECT_EQ(found ? std::optional<std::string>(found->filename().string()) : std::nullopt, c.found) << c.id;
    }
    // An ambiguous id is reported in the same words as an unknown one.
    EXPECT_EQ(lean_audit_run(dir.path(), AuditSessionId{"abc"}, std::nullopt).error(), "session not found: abc");
}

TEST(LeanAudit, AllProjectsNewestFirstThenByLabel)
{
    test::TempDir root;
    // The time is set after the writing, because writing would move it to the present. from_sys
    // turns Unix seconds into the file clock, whose epoch may differ; only the order of the times
    // matters to the test.
    auto journal = [&](const char* project, const char* name, int64_t seconds, const char* lean) {
        std::filesystem::create_directories(root.path() / project);
        const std::filesystem::path path = root.path() / project / name;
        std::ofstream(path) << message_line(1, ai::Role::Assistant, {ai::TextBlock{lean}});
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                                   std::chrono::sys_seconds(std::chrono::seconds(seconds))));
    };
    // Times 1000 and 3000 fix the ends of the list, and the two journals at 2000 leave their order
    // to the label.
    journal("p1", "old.jsonl", 1000, "none");
    journal("p1", "same.jsonl", 2000, "```lean\ntheorem t : 1 = 1 := rfl\n```");
    journal("p2", "same.jsonl", 2000, "none");
    journal("p2", "new.jsonl", 3000, "none");
    // Followed, this link would list the journals of `p1` a second time as `zlink/old` and
    // `zlink/same`. The stray journal beside the projects belongs to none of them. Neither appears
    // in the result below.
    std::filesystem::create_directory_symlink(root.path() / "p1", root.path() / "zlink");
    std::ofstream(root.path() / "stray.jsonl") << "{}\n";

    auto ids = [](const std::vector<SessionAudit>& audits) {
        std::vector<std::string> out;
        for (const SessionAudit& a : audits)
            out.push_back(a.id);
        return out;
    };
    // With the flag false the 0 sets no limit; with it true, below, the number is how many of the
    // newest to keep. The tie at 2000 goes to the higher label, so `p2/same` precedes `p1/same`,
    // and a limit of 2 cuts between them.
    auto all = lean_audit_all_projects(root.path(), false, 0, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(ids(*all), (std::vector<std::string>{"p2/new", "p2/same", "p1/same", "p1/old"}));
    // Index 2 is `p1/same`, the one journal with a Lean block, so this shows that the counts stay
    // with their label after sorting.
    EXPECT_EQ((*all)[2].ok, 1u);
    auto latest = lean_audit_all_projects(root.path(), true, 2, std::nullopt);
    ASSERT_TRUE(latest);
    EXPECT_EQ(ids(*latest), (std::vector<std::string>{"p2/new", "p2/same"}));
    // A root that does not exist means no sessions, not an error.
    auto nothing = lean_audit_all_projects(root.path() / "missing", false, 0, std::nullopt);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

TEST(LeanAuditReport, TextAndJsonForms)
{
    EXPECT_EQ(lean_audit_report_render({}), "Lean 4 session audit: 0 session(s), 0 block(s) — ok=0, sorry=0, axiom=0, fail=0\n"
                                            "No ```lean blocks found in the selected session(s).\n");
    EXPECT_EQ(lean_audit_report_json({}),
              "{\"passed\":true,\"sessions_count\":0,\"blocks\":0,\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"sessions\":[]}");

    // The five numbers at the end are the blocks followed by the ok, sorry, axiom and fail counts.
    // In `one`, the failure has both an axiom and a detail and the axiom has neither, so each
    // optional part is seen present and absent.
    SessionAudit empty{"e", "/e.jsonl", {}, 0, 0, 0, 0, 0};
    SessionAudit one{"s", "/s.jsonl", {{"theorem", "foo", {"propext"}, std::string("boom"), 1, 2, DeclStatus::Fail},
                                       {"axiom", "ax", {}, std::nullopt, 1, 3, DeclStatus::Axiom}},
                     1, 0, 0, 1, 1};
    // The session without blocks gets no section of its own, yet the heading still counts it: 2
    // sessions, 1 block.
    EXPECT_EQ(lean_audit_report_render({empty, one}),
              "Lean 4 session audit: 2 session(s), 1 block(s) — ok=0, sorry=0, axiom=1, fail=1\n"
              "\n[s] blocks=1 ok=0 sorry=0 axiom=1 fail=1\n"
              "  [fail] theorem foo (axioms: propext) — boom\n"
              "  [axiom] axiom ax\n");
    // Here the empty session does stay, with an empty `theorems` list and its own `passed`.
    // `axioms` and `detail` are left out when there is nothing to put in them, as for `ax`.
    EXPECT_EQ(lean_audit_report_json({empty, one}),
              "{\"passed\":false,\"sessions_count\":2,\"blocks\":1,\"ok\":0,\"sorry\":0,\"custom_axiom\":1,\"fail\":1,\"sessions\":["
              "{\"id\":\"e\",\"passed\":true,\"blocks\":0,\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"theorems\":[]},"
              "{\"id\":\"s\",\"passed\":false,\"blocks\":1,\"ok\":0,\"sorry\":0,\"custom_axiom\":1,\"fail\":1,\"theorems\":["
              "{\"block\":1,\"line\":2,\"kind\":\"theorem\",\"name\":\"foo\",\"status\":\"fail\",\"axioms\":[\"propext\"],\"detail\":\"boom\"},"
              "{\"block\":1,\"line\":3,\"kind\":\"axiom\",\"name\":\"ax\",\"status\":\"axiom\"}]}]}");
}

} // namespace audit_tests
} // namespace quarnel::lean
