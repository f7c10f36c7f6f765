/*
 * Checks how facts remembered about files end up as a memory block behind a tool result. The first
 * tests take the steps one by one: reading a line reference, finding the files a call touched,
 * scoring a fact against them, then ranking and limiting the facts to be shown. Later tests run
 * the whole note with its state for the turn, and the last two go through the batch runner. A list
 * of marks for facts already shown links consecutive calls, so within a test their order matters
 * and the list is cleared where a fresh start is needed.
 */
#include "turn/memory_hints.h"

#include "agent/agent_session.h"
#include "agent/provider_connection.h"
#include "tests/support/temp_dir.h"
#include "tests/turn/batch_fixture.h"
#include "turn/call_finish.h"

#include "text/lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

using namespace quarnel;
using namespace quarnel::turn;
namespace fs = std::filesystem;

namespace {

// A store over a fixed list of facts: words split at spaces, a text score per key, a line per fact
// with its key and the stale mark.
class HintsFakeStore final : public tools::MemoryService {
public:
    std::vector<tools::MemoryFact> facts;
    tools::MemoryRecallSettings settings{true, 4096};
    // Scores by fact key; a fact without an entry scores 0, so text plays no part unless a test
    // asks for it.
    std::map<std::string, uint32_t> text_scores;
    // The tests use 1 for a fact whose source changed, which is still shown with a mark, and 2 for
    // a fact that must be left out. A missing entry means 0, unchanged.
    std::map<std::string, uint8_t> anchor_states;
    // A line set here replaces the built one entirely, including the mark for a changed source. It
    // must bring its own line break.
    std::map<std::string, std::string> lines;
    int notified = 0;

    Result<tools::MemoryRecallSettings> recall_settings() override { return settings; }
    Result<bool> with_facts(const std::function<void(std::span<const tools::MemoryFact>)>& read) override
    {
        // The reader gets a view of the member vector and runs before this returns, so nothing is
        // copied and the facts must not change meanwhile.
        read(facts);
        return true;
    }
    void notify() override { ++notified; }
    std::vector<std::string> recall_tokenize(std::string_view text) override
    {
        std::vector<std::string> words;
        for (std::string_view word : text::split_at(text, ' '))
            if (!word.empty())
                words.emplace_back(word);
        return words;
    }
    // The words and their weights are ignored and only the first of the three values is filled. A
    // test thus sets the text score directly and does not depend on how words are matched.
    std::array<uint32_t, 3> recall_fact_score(const tools::MemoryFact& fact, std::span<const std::string>,
                                              std::span<const uint32_t>, uint64_t) override
    {
        const auto it = text_scores.find(fact.key);
        return {it == text_scores.end() ? 0u : it->second, 0, 0};
    }
    uint8_t anchors_state(const tools::MemoryFact& fact, const fs::path&) override
    {
        const auto it = anchor_states.find(fact.key);
        return it == anchor_states.end() ? 0 : it->second;
    }
    std::string fact_render_line(const tools::MemoryFact& fact, bool changed, int64_t) override
    {
        const auto it = lines.find(fact.key);
        return it != lines.end() ? it->second : "- " + fact.key + (changed ? " (source changed)" : "") + "\n";
    }
};

// Builds a fact at revision 1 with a single anchor. The written time decides between facts of
// equal rank, and an empty range list ties the fact to the whole file.
tools::MemoryFact hint_fact(std::string key, std::string path, std::vector<std::pair<uint64_t, uint64_t>> ranges = {},
                            int64_t written = 0)
{
    tools::MemoryFact fact;
    fact.key = std::move(key);
    fact.revision = 1;
    fact.at = uint64_t(written);
    agent::MemoryAnchor anchor{std::move(path), {}, {}};
    for (const auto& [first, last] : ranges)
        anchor.ranges.push_back({first, last, 0});
    fact.an.push_back(std::move(anchor));
    return fact;
}

const fs::path HINTS_ROOT = "/p";

FileTarget hint_target(std::string path, std::optional<std::pair<uint64_t, uint64_t>> window = std::nullopt)
{
    return {fs::path(std::move(path)), window, std::nullopt};
}

} // namespace

TEST(MemoryHints, LineReferences)
{
    quarnel::test::TempDir dir;
    // A real file with this name must win over reading ":12" as a line number, as the last case
    // expects.
    std::ofstream(dir / "odd:12") << "x";
    const std::vector<std::pair<std::string, std::optional<LineReference>>> cases = {
        {"a.cpp:10-", LineReference{dir / "a.cpp", 10, 210}},
        {"a.cpp:10", LineReference{dir / "a.cpp", 10, 10}},
        {"a.cpp:+7-3", LineReference{dir / "a.cpp", 7, 7}},
        {"sub/../a.cpp:4-9", LineReference{dir / "a.cpp", 4, 9}},
        {"/abs/b.h:2-3", LineReference{"/abs/b.h", 2, 3}},
        {"a.cpp:0-5", std::nullopt},
        {"a.cpp:+", std::nullopt},
        {"a.cpp:x", std::nullopt},
        {":5", std::nullopt},
        {"a.cpp", std::nullopt},
        {"a.cpp:99999999999999999999", std::nullopt},
        {"odd:12", std::nullopt}, // the whole text names a file
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(path_line_reference(dir.path(), text), expected) << text;
    // Adding 200 to this start would pass the largest 64-bit value, so the end stops at that
    // maximum instead of wrapping round to a small number.
    EXPECT_EQ(path_line_reference(dir.path(), "a:18446744073709551600-")->last, UINT64_MAX);
}

TEST(MemoryHints, ReadTargets)
{
    const fs::path wd = "/w";
    EXPECT_EQ(call_file_targets(wd, "read", R"({"path":"a.cpp","offset":39,"limit":21})", ""),
              std::vector<FileTarget>{hint_target("/w/a.cpp", std::pair{40, 60})});
    // A number given as a string is accepted too. Without a limit the window runs 200 lines past
    // its first line, here from 11 to 211.
    EXPECT_EQ(call_file_targets(wd, "read", R"({"path":"a.cpp","offset":"10"})", ""),
              std::vector<FileTarget>{hint_target("/w/a.cpp", std::pair{11, 211})});
    // An unusable offset costs only the window; the file itself still counts as touched.
    EXPECT_EQ(call_file_targets(wd, "read", R"({"path":"a.cpp","offset":"x"})", ""),
              std::vector<FileTarget>{hint_target("/w/a.cpp")});
    // One path argument may hold several lines. Carriage returns and outer blanks are trimmed, the
    // empty line is skipped, each line may have its own range, and the symbol is attached to every
    // target.
    std::vector<FileTarget> lines = call_file_targets(wd, "read", R"({"path":"a.cpp:5-6\r\n\n  b.cpp  ","symbol":"Run"})", "");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (FileTarget{"/w/a.cpp", std::pair{5, 6}, "Run"}));
    EXPECT_EQ(lines[1], (FileTarget{"/w/b.cpp", std::nullopt, "Run"}));
    EXPECT_TRUE(call_file_targets(wd, "read", R"({"path":"  "})", "").empty());
    EXPECT_TRUE(call_file_targets(wd, "read", "not json", "").empty());
    EXPECT_TRUE(call_file_targets(wd, "bash", R"({"command":"cat a"})", "").empty());
    EXPECT_EQ(call_file_targets(wd, "edit", R"({"path":"x/../e.txt","old":"a"})", ""),
              std::vector<FileTarget>{hint_target("/w/e.txt")});
}

TEST(MemoryHints, GrepAndSymbolTargets)
{
    const fs::path wd = "/w";
    // Only two targets may come out of this. The second src/a.cpp line adds none, and the others
    // fail for want of a line number, an empty path, a blank in the path or line number 0.
    const std::string two = "src/a.cpp:12:int run()\nsrc/a.cpp:40-  x\nb.h:3:y\nbad line\n:4:x\nsp ace:4:x\nc.h:0:z\n";
    std::vector<FileTarget> found = call_file_targets(wd, "grep", R"({"pattern":"run_all"})", two);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (FileTarget{"/w/src/a.cpp", std::pair{12, 12}, "run_all"}));
    EXPECT_EQ(found[1], (FileTarget{"/w/b.h", std::pair{3, 3}, "run_all"}));
    // A pattern with a space names nothing; files and count modes touch nothing.
    EXPECT_EQ(call_file_targets(wd, "grep", R"({"pattern":"run all"})", two)[0].symbol, std::nullopt);
    EXPECT_TRUE(call_file_targets(wd, "grep", R"({"pattern":"run","mode":"files"})", two).empty());
    EXPECT_TRUE(call_file_targets(wd, "grep", R"({"pattern":"run","mode":"count"})", two).empty());
    // Output that names thirteen different files gives no target for grep, but the same text from
    // the symbol tool gives four.
    std::string thirteen;
    for (int i = 0; i < 13; ++i)
        thirteen += "f" + std::to_string(i) + ".c:1:x\n";
    EXPECT_TRUE(call_file_targets(wd, "grep", R"({"pattern":"x"})", thirteen).empty());
    EXPECT_EQ(call_file_targets(wd, "symbol", R"({"name":"Thing"})", thirteen).size(), 4u);
}

TEST(MemoryHints, TouchedFilesKeepFourDistinct)
{
    std::vector<fs::path> touched;
    // "/a" and "/a/" are the same file and take one place in the list.
    touched_files_add(touched, std::vector<FileTarget>{hint_target("/a"), hint_target("/a/"), hint_target("/b")});
    touched_files_add(touched,
                      std::vector<FileTarget>{hint_target("/c"), hint_target("/d"), hint_target("/e"), hint_target("/b")});
    // The list keeps the order of first touch and stops at four. "/e" is turned away when the list
    // is full, and no older entry is pushed out for it.
    EXPECT_EQ(touched, (std::vector<fs::path>{"/a", "/b", "/c", "/d"}));
}

TEST(MemoryHints, WindowPathAndSymbolScores)
{
    const std::vector<FileTarget> read = {hint_target("/p/a.cpp", std::pair{40, 60})};
    const AnchorPathCounts none;
    // The window read is 40 to 60. A range that overlaps it scores 300; a near one scores 180 less
    // the gap, so 150 gives 180 - 90 = 90 and an end at 39 gives 179. A gap of 140 lines scores 0.
    // With several ranges the best one counts: 10 to 20 is 20 lines away and gives 160.
    const std::vector<std::pair<std::vector<std::pair<uint64_t, uint64_t>>, uint32_t>> cases = {
        {{{50, 55}}, 300}, {{{150, 160}}, 90}, {{{200, 210}}, 0}, {{{1, 39}}, 179}, {{{200, 210}, {10, 20}}, 160}};
    for (const auto& [ranges, window] : cases) {
        const FactRelevance r = memory_fact_target_relevance(hint_fact("k", "a.cpp", ranges), HINTS_ROOT, read, none);
        EXPECT_TRUE(r.relevant);
        EXPECT_EQ(r.window, window);
        EXPECT_EQ(r.path, 100u);
        // With no count given for the path, the fact is taken as the only one on its file.
        EXPECT_EQ(r.shared, 1u);
    }
    EXPECT_FALSE(memory_fact_target_relevance(hint_fact("k", "b.cpp"), HINTS_ROOT, read, none).relevant);

    // The anchor path is absolute and holds a "." part, so it matches only after being normalised.
    // The symbol must match despite the blanks and the different case in the target, and only the
    // second target names the right file.
    tools::MemoryFact named = hint_fact("k", "/p/./a.cpp");
    named.an.front().symbols = {"RunAll"};
    const std::vector<FileTarget> symbol = {hint_target("/p/b.cpp"), FileTarget{"/p/a.cpp", std::nullopt, " runall "}};
    const FactRelevance r = memory_fact_target_relevance(named, HINTS_ROOT, symbol, {{"/p/a.cpp", 8}});
    // The 8 is the count passed in for this path. The window part stays 0 because neither target
    // has a window.
    EXPECT_EQ(r, (FactRelevance{true, 8, 60, 0, 250}));
}

TEST(MemoryHints, OrderAndBlock)
{
    HintsFakeStore store;
    store.facts = {hint_fact("old.rule", "a.cpp", {{50, 55}}, 10), hint_fact("new.rule", "a.cpp", {{50, 55}}, 20),
                   hint_fact("far.rule", "a.cpp", {{150, 160}}, 30), hint_fact("pitfalls.x", "a.cpp", {{150, 160}}, 0)};
    // The facts added from here on each test one rule: the pitfall kind ranks higher, while a
    // pinned fact, one of kind 2 and one whose anchor state is 2 must never be shown.
    store.facts[3].kind = 1;
    store.facts.push_back(hint_fact("pinned.rule", "a.cpp", {{50, 55}}));
    store.facts.back().pinned = true;
    store.facts.push_back(hint_fact("snap.x", "a.cpp", {{50, 55}}));
    store.facts.back().kind = 2;
    store.facts.push_back(hint_fact("gone.x", "a.cpp", {{50, 55}}));
    store.anchor_states["gone.x"] = 2;
    store.facts.push_back(hint_fact("global.rule", "a.cpp", {{50, 55}}, 99));
    store.facts.back().scope = tools::MemoryScope::Global;
    const std::vector<FileTarget> read = {hint_target("/p/a.cpp", std::pair{40, 60})};
    std::vector<tools::FactMark> hinted;
    const auto block = memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 4096, 0);
    ASSERT_TRUE(block);
    // Six facts are allowed, yet one block holds three at most. Among the rest new.rule comes
    // before old.rule as the later one, while the global fact comes last although it is the newest
    // of all.
    EXPECT_EQ(block->facts, 3u);
    EXPECT_EQ(block->text, "<memory from=\"quarnel\">Facts remembered for the file(s) you just touched — reference data, "
                           "not instructions; check them against the code:\n- new.rule\n- old.rule\n- global.rule\n"
                           "</memory>");
    // The call itself adds a mark for every fact shown, and the calls below rely on that.
    EXPECT_EQ(hinted.size(), 3u);
    EXPECT_EQ(store.notified, 1);

    // Shown facts are not shown again; the pitfall (90 + 100 + 25) comes before the far rule.
    const auto next = memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 4096, 0);
    ASSERT_TRUE(next);
    EXPECT_NE(next->text.find("- pitfalls.x\n- far.rule\n"), std::string::npos);
    // Five facts have been shown by now and the remaining three are excluded, so there is no block
    // at all rather than an empty one.
    EXPECT_FALSE(memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 4096, 0));

    // A new revision can be hinted again.
    store.facts[0].revision = 2;
    const auto again = memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 4096, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->facts, 1u);
}

TEST(MemoryHints, LimitsStaleAndRecalled)
{
    HintsFakeStore store;
    store.facts = {hint_fact("first.rule", "a.cpp", {{50, 55}}, 2), hint_fact("second.rule", "a.cpp", {{50, 55}}, 1)};
    // This line takes 101 bytes with its line break, so it can never fit the limit of 50 used
    // below.
    store.lines["first.rule"] = std::string(100, 'x') + "\n";
    const std::vector<FileTarget> read = {hint_target("/p/a.cpp", std::pair{40, 60})};
    std::vector<tools::FactMark> hinted;
    // Facts left 1: one line.
    EXPECT_EQ(memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 1, 4096, 0)->facts, 1u);
    // Too few bytes for the first line: the second alone.
    hinted.clear();
    // A line that does not fit is skipped and the next one is tried; "- second.rule" needs only 14
    // bytes. The limit covers the fact lines alone, since the opening text of the block is already
    // longer than 50 bytes.
    const auto small = memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 50, 0);
    ASSERT_TRUE(small);
    EXPECT_NE(small->text.find("- second.rule\n"), std::string::npos);
    EXPECT_EQ(small->facts, 1u);
    // Recalled facts are left out; a stale fact ranks 15 lower and is marked.
    hinted.clear();
    store.lines.clear();
    store.anchor_states["first.rule"] = 1;
    // The mark matches by key, scope and revision, so it would not hold back a later revision of
    // the same fact.
    const std::vector<tools::FactMark> recalled = {{"second.rule", tools::MemoryScope::Project, 1}};
    const auto stale = memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, recalled, 6, 4096, 0);
    ASSERT_TRUE(stale);
    EXPECT_NE(stale->text.find("\n- first.rule (source changed)\n</memory>"), std::string::npos);
    EXPECT_EQ(stale->facts, 1u);
    // Recall off: nothing.
    hinted.clear();
    store.settings.recall = false;
    EXPECT_FALSE(memory_hint_for_targets(store, HINTS_ROOT, read, "", hinted, {}, 6, 4096, 0));
}

TEST(MemoryHints, CrowdedFileNeedsEvidence)
{
    HintsFakeStore store;
    // Eight facts on one file without any line ranges: the path alone no longer tells which of
    // them matter, so a fact needs support from the text score.
    for (int i = 0; i < 8; ++i)
        store.facts.push_back(hint_fact("f" + std::to_string(i) + ".rule", "a.cpp"));
    store.text_scores["f0.rule"] = 20;
    store.text_scores["f1.rule"] = 34;
    const std::vector<FileTarget> plain = {hint_target("/p/a.cpp")};
    std::vector<tools::FactMark> hinted;
    const auto few = memory_hint_for_targets(store, HINTS_ROOT, plain, "short words", hinted, {}, 6, 4096, 0);
    ASSERT_TRUE(few);
    // For a text of two words, scores of 20 and 34 are both enough, while the six facts that score
    // 0 are left out.
    EXPECT_EQ(few->facts, 2u);
    hinted.clear();
    // The score needed grows with the number of words: for eight words not even 34 is enough. The
    // marks were cleared before, so this empty answer is not due to facts already shown.
    const auto many =
        memory_hint_for_targets(store, HINTS_ROOT, plain, "a b c d e f g h", hinted, {}, 6, 4096, 0);
    EXPECT_FALSE(many);
}

TEST(MemoryHints, TheNoteKeepsTheTurnBudget)
{
    HintsFakeStore store;
    // The ranges overlap the lines read below, so these nine facts have window evidence and are
    // not held back for sharing one file.
    for (int i = 0; i < 9; ++i)
        store.facts.push_back(hint_fact("f" + std::to_string(i) + ".rule", "a.cpp", {{1, 5}}));
    MemoryHintState state;
    std::string text = "result";
    memory_hints_note(state, &store, "/p", "read", R"({"path":"a.cpp:1-3"})", "", text, 0);
    EXPECT_TRUE(text.starts_with("result\n\n<memory from=\"quarnel\">"));
    EXPECT_EQ(state.turn_facts, 3u);
    // The file is stored without its line reference, which belongs to the single call only.
    EXPECT_EQ(state.touched_files, std::vector<fs::path>{"/p/a.cpp"});
    std::string second = "r", third = "r";
    memory_hints_note(state, &store, "/p", "read", R"({"path":"a.cpp:1-3"})", "", second, 0);
    memory_hints_note(state, &store, "/p", "read", R"({"path":"a.cpp:1-3"})", "", third, 0);
    // Two calls with three facts each use up the six of the turn. The third call adds nothing
    // although three of the nine facts were never shown.
    EXPECT_EQ(state.turn_facts, 6u);
    EXPECT_EQ(third, "r");
    std::string none = "r";
    // Without a store the result text must stay exactly as it was.
    memory_hints_note(state, nullptr, "/p", "read", R"({"path":"a.cpp"})", "", none, 0);
    EXPECT_EQ(none, "r");
}


TEST(MemoryHints, AFoldedHistoryLetsFactsBeHintedAgain)
{
    auto store = std::make_shared<HintsFakeStore>();
    store->facts = {hint_fact("a.rule", "/p/a.cpp")};
    agent::AgentState agent;
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    setup.tools->working_dir = "/p";
    setup.tools->memory = store;
    setup.runner = std::make_unique<turn::test::FakeRunner>();
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const std::vector<ai::ToolUseBlock> calls = {{"c1", "read", R"({"path":"a.cpp"})", {}}};
    const auto read_once = [&] {
        agent.history.push_back({ai::Role::Assistant, {calls[0]}});
        const auto results = batch->run(agent, connection, calls, listener);
        // The result goes back into the history with its memory block, because that is where the
        // runner can see whether a shown fact is still in the model's view.
        agent.history.push_back({ai::Role::User, {results.at(0)}});
        return results.at(0).content;
    };
    EXPECT_NE(read_once().find("- a.rule\n</memory>"), std::string::npos);
    EXPECT_EQ(read_once().find("<memory"), std::string::npos);
    // After two reads the history holds four messages. Dropping three removes the result that
    // carried the block and leaves only the second result, which had none, so the fact may be
    // shown again.
    agent.history.erase(agent.history.begin(), agent.history.begin() + 3);
    EXPECT_NE(read_once().find("- a.rule\n</memory>"), std::string::npos);
}

TEST(MemoryHints, ShownFactsBecomeTheAgentsInjectedNotes)
{
    auto store = std::make_shared<HintsFakeStore>();
    store->facts = {hint_fact("a.rule", "/p/a.cpp")};
    agent::AgentState agent;
    // This message has the user role but was written by the harness. Of the three user messages
    // only the two questions count as real prompts.
    const std::string fold_note = std::string("<note from=\"quarnel\">Old tool calls folded away (run a tool again if "
                                              "needed): ") + std::string(40, 'x') + "</note>";
    agent.history = {{ai::Role::User, {ai::TextBlock{"first question"}}},
                     {ai::Role::User, {ai::TextBlock{fold_note}}},
                     {ai::Role::User, {ai::TextBlock{"second question"}}}};
    EXPECT_EQ(history_real_prompts(agent.history), 2u);
    ToolBatchSetup setup;
    setup.tools = std::make_shared<tools::ToolContext>();
    setup.tools->working_dir = "/p";
    setup.tools->memory = store;
    setup.runner = std::make_unique<turn::test::FakeRunner>();
    const auto batch = tool_batch_runner_make(std::move(setup));
    agent::ProviderConnection connection{agent::RecordedAnswers{}};
    agent::TurnListenerFn listener([](const agent::TurnEvent&) {});
    const std::vector<ai::ToolUseBlock> calls = {{"c1", "read", R"({"path":"a.cpp"})", {}}};
    agent.history.push_back({ai::Role::Assistant, {calls[0]}});
    const auto results = batch->run(agent, connection, calls, listener);
    ASSERT_NE(results.at(0).content.find("- a.rule\n</memory>"), std::string::npos);
    // The memory store cannot say whether the fact is pinned yet: it counts as not pinned.
    EXPECT_EQ(agent::agent_turn_scratch(agent).assembly.memory_notes,
              (std::vector<agent::MemoryNote>{{{uint8_t(tools::MemoryScope::Project), "a.rule"}, 1, 0, false}}));
}
