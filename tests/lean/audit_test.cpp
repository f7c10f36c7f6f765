// Auditing the Lean of session journals: which blocks are found and numbered, how verdicts
// become records, the selections, and the two report forms.
#include "lean/audit.h"
#include "lean/audit_report.h"

#include "agent/journal/session_record.h"
#include "json/writer.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace quarnel::lean {
namespace audit_tests {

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

ai::ContentBlock lean_call(std::string arguments)
{
    return ai::ToolUseBlock{"call_1", "lean_check", std::move(arguments), ""};
}

TEST(LeanAudit, BlocksOfAnswersAndCallsAreNumberedInOrder)
{
    test::TempDir dir;
    const std::filesystem::path journal = dir.path() / "s1.jsonl";
    std::ofstream(journal, std::ios::binary)
        << message_line(1, ai::Role::User, {ai::TextBlock{"```lean\ntheorem mine : 1 = 1 := rfl\n```\n"}})
        << message_line(2, ai::Role::Assistant,
                        {ai::TextBlock{"Here:\n```lean\ntheorem a : 1 = 1 := rfl\n```\nand\n```lean4\ntheorem b : 1 = 2 := rfl\n```\n"}})
        << "not a journal line ```lean\n"
        << message_line(3, ai::Role::Assistant,
                        {lean_call(R"({"path":"proof.lean"})"), lean_call(R"({"code":"theorem c : True := by trivial","code":"x"})"),
                         lean_call(R"( {"code":"theorem d"})")});
    auto audit = lean_audit_session("s1", journal, {});
    ASSERT_TRUE(audit) << audit.error();
    EXPECT_EQ(audit->blocks, 4u);
    std::vector<std::string> seen;
    for (const AuditDecl& d : audit->declarations)
        seen.push_back(std::to_string(d.block) + " " + d.kind + " " + d.name + " " + std::to_string(d.line) + " " +
                       std::string(decl_status_word(d.status)));
    EXPECT_EQ(seen, (std::vector<std::string>{"1 theorem a 1 ok", "2 theorem b 1 fail", "3 theorem c 1 ok", "4 parse block#4 0 fail"}));
    EXPECT_EQ((std::array<uint64_t, 4>{audit->ok, audit->sorry, audit->custom_axiom, audit->fail}), (std::array<uint64_t, 4>{2, 0, 0, 2}));
}

TEST(LeanAudit, SelectionsAndReadFailures)
{
    test::TempDir dir;
    std::ofstream(dir.path() / "a.jsonl") << message_line(1, ai::Role::Assistant, {ai::TextBlock{"```lean\ntheorem t : 1 = 1 := sorry\n```"}});
    std::ofstream(dir.path() / "b.jsonl") << message_line(1, ai::Role::Assistant, {ai::TextBlock{"no lean here"}});
    auto all = lean_audit_run(dir.path(), AuditAll{}, std::nullopt);
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, "b"); // names highest first
    EXPECT_EQ((*all)[1].sorry, 1u);
    EXPECT_FALSE(lean_audit_passed(*all));

    auto none = lean_audit_run(dir.path(), AuditLastN{0}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(lean_audit_passed(*none));

    EXPECT_EQ(lean_audit_run(dir.path(), AuditSessionId{"zz"}, std::nullopt).error(), "session not found: zz");
    auto missing = lean_audit_run(dir.path(), AuditJournalPath{dir.path() / "gone.jsonl"}, std::nullopt);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("cannot read " + (dir.path() / "gone.jsonl").string() + ": ")) << missing.error();

    EXPECT_EQ(lean_audit_label("/x/abc.jsonl"), "abc");
    EXPECT_EQ(lean_audit_label("/x/noext"), "noext");
    EXPECT_EQ(lean_audit_label("/x/"), "session");
}

TEST(LeanAuditReport, TextAndJsonForms)
{
    EXPECT_EQ(lean_audit_report_render({}), "Lean 4 session audit: 0 session(s), 0 block(s) — ok=0, sorry=0, axiom=0, fail=0\n"
                                            "No ```lean blocks found in the selected session(s).\n");
    EXPECT_EQ(lean_audit_report_json({}),
              "{\"passed\":true,\"sessions_count\":0,\"blocks\":0,\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"sessions\":[]}");

    SessionAudit empty{"e", "/e.jsonl", {}, 0, 0, 0, 0, 0};
    SessionAudit one{"s", "/s.jsonl", {{"theorem", "foo", {"propext"}, std::string("boom"), 1, 2, DeclStatus::Fail},
                                       {"axiom", "ax", {}, std::nullopt, 1, 3, DeclStatus::Axiom}},
                     1, 0, 0, 1, 1};
    EXPECT_EQ(lean_audit_report_render({empty, one}),
              "Lean 4 session audit: 2 session(s), 1 block(s) — ok=0, sorry=0, axiom=1, fail=1\n"
              "\n[s] blocks=1 ok=0 sorry=0 axiom=1 fail=1\n"
              "  [fail] theorem foo (axioms: propext) — boom\n"
              "  [axiom] axiom ax\n");
    EXPECT_EQ(lean_audit_report_json({empty, one}),
              "{\"passed\":false,\"sessions_count\":2,\"blocks\":1,\"ok\":0,\"sorry\":0,\"custom_axiom\":1,\"fail\":1,\"sessions\":["
              "{\"id\":\"e\",\"passed\":true,\"blocks\":0,\"ok\":0,\"sorry\":0,\"custom_axiom\":0,\"fail\":0,\"theorems\":[]},"
              "{\"id\":\"s\",\"passed\":false,\"blocks\":1,\"ok\":0,\"sorry\":0,\"custom_axiom\":1,\"fail\":1,\"theorems\":["
              "{\"block\":1,\"line\":2,\"kind\":\"theorem\",\"name\":\"foo\",\"status\":\"fail\",\"axioms\":[\"propext\"],\"detail\":\"boom\"},"
              "{\"block\":1,\"line\":3,\"kind\":\"axiom\",\"name\":\"ax\",\"status\":\"axiom\"}]}]}");
}

} // namespace audit_tests
} // namespace quarnel::lean
