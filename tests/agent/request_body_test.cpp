// The request body built from the agent's state: the build-time fold weighed against the prompt
// cache, bodies per dialect read back with Python's json module, cache-break detection, the
// server's clearing report and the cache bookkeeping after an exchange.
#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/history_fold.h"
#include "agent/request_body.h"
#include "agent/history_facts.h"
#include "agent/request_buffer.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;
using ai::ChatMessage;
using ai::Role;
using ai::WireDialect;

// A conversation of `rounds` read calls with results of `bytes` bytes, ending in an answer.
std::vector<ChatMessage> body_history(size_t rounds, size_t bytes, std::string_view thinking_provider = "")
{
    // The layout is fixed and the tests below index into it: the question is message 0, call i is
    // message 2i+1, its result is message 2i+2, and the closing answer is message 2*rounds+1.
    // Twelve rounds give 26 messages with results at 2, 4, up to 24, so a keep index of 9 leaves
    // exactly four results in front of it.
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"fix the build"}}}};
    for (size_t i = 0; i < rounds; ++i) {
        // The same id goes into the call and its result, which is what pairs the two. It restarts
        // at call_0 on every call of this helper, so two histories joined together repeat ids.
        const std::string id = "call_" + std::to_string(i);
        ChatMessage call{Role::Assistant, {}};
        // Thinking goes in front of the call in the same message. Without a provider name no such
        // block is made, so a folded call message can end up with no blocks at all.
        if (!thinking_provider.empty())
            call.blocks.push_back(ai::ThinkingBlock{"thought " + std::to_string(i), "", std::string(thinking_provider)});
        call.blocks.push_back(ai::ToolUseBlock{id, "read", "{\"path\":\"f" + std::to_string(i) + ".rs\"}", ""});
        history.push_back(std::move(call));
        history.push_back({Role::User, {ai::ToolResultBlock{id, std::string(bytes, 'r'), false}}});
    }
    history.push_back({Role::Assistant, {ai::TextBlock{"done"}}});
    return history;
}

// Pins the pair that fold_minimum_basis returns. The first number falls in steps, 30000, 15000,
// then 0, as the provider's prompt cache is more likely to be gone; the second differs between
// providers and stays put as the age grows.
TEST(RequestBodyFold, BasisFollowsTheCacheAge)
{
    const PromptCacheProfile anthropic = prompt_cache_profile("anthropic", 0, "", false); // 300 s, long 3600 s
    const PromptCacheProfile claude = prompt_cache_profile("claude-code", 0, "", false); // 3300 s, long 3600 s
    const PromptCacheProfile deepseek = prompt_cache_profile("deepseek", 1, "", false);  // 300 s, 100%
    // An age of nullopt stands for no earlier request, and cold_anyway for a cache that is lost
    // whatever its age: the row at 10 s with it set gets 0 where a warm cache would get 30000. The
    // limits are inclusive for anthropic: 300 s still counts as warm and 301 s does not, 3600 s
    // still gives 15000 and 3601 s gives 0. For claude-code 3500 s, past its 3300 s, still gives
    // the full 30000.
    struct Case {
        const char* what;
        std::optional<std::chrono::nanoseconds> age;
        const PromptCacheProfile& profile;
        const char* provider;
        bool cold_anyway;
        FoldBasis basis;
    } const CASES[] = {
        {"warm", 300s, anthropic, "anthropic", false, {30000, 125}},
        {"cooling", 301s, anthropic, "anthropic", false, {15000, 125}},
        {"within an hour", 3600s, anthropic, "anthropic", false, {15000, 125}},
        {"past an hour", 3601s, anthropic, "anthropic", false, {0, 125}},
        {"no request yet", std::nullopt, anthropic, "anthropic", false, {0, 125}},
        {"tool list changed", 10s, anthropic, "anthropic", true, {0, 125}},
        {"claude-code below its long lifetime", 3500s, claude, "claude-code", false, {30000, 200}},
        {"claude-code at its long lifetime", 3600s, claude, "claude-code", false, {15000, 200}},
        {"a provider without a cache price", 5s, deepseek, "deepseek", false, {30000, 100}},
    };
    // The 90000 is held constant so that a differing result can only come from the age, the
    // profile, the provider or the cold flag of the row.
    for (const Case& c : CASES)
        EXPECT_EQ(fold_minimum_basis(c.age, c.profile, c.provider, 90000, c.cold_anyway), c.basis) << c.what;
}

// One RequestAssemblyState goes through two folds of the same growing conversation, because what
// is checked here is what the first fold leaves behind for the second: the keep index, the list of
// marks, the running totals and whether the person has already been told.
TEST(RequestBodyFold, FoldKeepsItsMarksAndTellsTheFirstClearingOnly)
{
    RequestAssemblyState state;
    // The threshold in tokens, kept far below the history's size: twelve results of 800 bytes are
    // 9600 bytes, enough to go past it at once.
    state.fold_setting = 1000;
    std::vector<ChatMessage> history = body_history(12, 800, "google");
    std::vector<std::string> notices;
    const BuildFoldInputs in{.provider = "google", .dialect = WireDialect::GeminiGenerateContent};
    const HistoryFoldOutcome first = request_build_time_fold(state, history, in, notices);
    // Four results are cleared because those at 2, 4, 6 and 8 stand before the keep index 9; the
    // eight from 10 to 24 stay whole.
    EXPECT_EQ(first.cleared_results, 4u);
    EXPECT_EQ(state.fold.keep_index, 9u);
    EXPECT_EQ(state.fold.marks, std::vector<size_t>{9});
    // This flag is how the fold reaches the cache bookkeeping: exchange_cache_report reads it to
    // give Fold as the reason for a cold cache, and then clears it.
    EXPECT_TRUE(state.cache.history_rewritten_b);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0],
              "4 old tool results (≈1k tokens) were cleared from the context past 1k tokens of input: the model sees "
              "a note of the calls in their place and runs a tool again should it need it — `/context clear off` "
              "stops it");

    // More rounds: the fold moves on silently, and google's thinking leaves the folded part only
    // where no call stays.
    history.pop_back();
    // The numbering goes on from 12 so that the new ids do not collide with call_0 to call_11. The
    // closing answer was popped first, so the new rounds follow directly on the last tool result,
    // as in a turn that is still running.
    for (size_t i = 12; i < 18; ++i) {
        const std::string id = "call_" + std::to_string(i);
        history.push_back({Role::Assistant, {ai::ThinkingBlock{"t", "", "google"}, ai::TextBlock{"note"},
                                             ai::ToolUseBlock{id, "bash", "{}", ""}}});
        history.push_back({Role::User, {ai::ToolResultBlock{id, std::string(800, 'b'), false}}});
    }
    history.push_back({Role::Assistant, {ai::TextBlock{"again"}}});
    // The same state and the same notices vector are passed again. A second notice would make the
    // vector two long, which is how the silence of later folds is seen.
    const HistoryFoldOutcome second = request_build_time_fold(state, history, in, notices);
    EXPECT_GT(second.keep_index, 9u);
    EXPECT_EQ(notices.size(), 1u);
    EXPECT_EQ(state.fold.previous_keep, 9u);
    // Marks pile up in order instead of being replaced, while previous_keep holds only the index
    // before the latest one. The session total likewise adds both folds together.
    EXPECT_EQ(state.fold.marks, (std::vector<size_t>{9, second.keep_index}));
    EXPECT_EQ(state.fold.session_cleared, first.cleared_results + second.cleared_results);

    // Anthropic-native connections clear on the server instead.
    RequestAssemblyState native;
    native.fold_setting = 1000;
    std::vector<ChatMessage> untouched = body_history(12, 800);
    // The copy is compared with the whole history after the calls, so any block touched, not just
    // a cleared result, would show.
    const std::vector<ChatMessage> before = untouched;
    request_build_time_fold(native, untouched, {.provider = "anthropic", .anthropic_native = true}, notices);
    EXPECT_EQ(untouched, before);
    // So do dialects the fold does not serve.
    request_build_time_fold(native, untouched, {.provider = "x", .dialect = WireDialect::DevinConnect}, notices);
    EXPECT_EQ(untouched, before);
}

// The conversation is folded as a plain history is, and changed only by a fold carried out: past
// the threshold, a history without a tool result (nothing a fold could clear or shorten) keeps
// every reader's mark, so no kept scan of it is read again.
TEST(RequestBodyFold, TheConversationIsChangedOnlyByAFoldCarriedOut)
{
    // The same inputs serve both halves: first a history that is over the threshold but gives a
    // fold nothing to do, then one where the fold is carried out on a ConversationHistory and on a
    // plain vector.
    const BuildFoldInputs in{.provider = "google", .dialect = WireDialect::GeminiGenerateContent};
    std::vector<std::string> notices;
    {
        RequestAssemblyState state;
        state.fold_setting = 1000;
        ConversationHistory history;
        // Forty pairs of 400-byte texts make 32000 bytes, well past the threshold of 1000 tokens,
        // so the size alone would call for a fold. Only the lack of tool results stops it.
        for (int i = 0; i < 40; ++i) {
            history.push_back({Role::User, {ai::TextBlock{std::string(400, 'q')}}});
            history.push_back({Role::Assistant, {ai::TextBlock{std::string(400, 'a')}}});
        }
        // The mark is taken after the history is filled, so that the appends above do not count as
        // changes. Taken earlier, it could not tell an untouched history from one the fold had
        // opened for editing.
        const HistoryMark mark = history.mark(HistoryReader::PersonClock);
        const ConversationHistory before = history;
        EXPECT_EQ(request_build_time_fold(state, history, in, notices), (HistoryFoldOutcome{0, 0, 0, 0}));
        EXPECT_EQ(history, before);
        // Equal content is not enough here. A fold that took mutable access and wrote nothing
        // would pass the comparison above and still cost the readers their kept scans, and this
        // check would catch it.
        EXPECT_EQ(history.changed_from(mark), ConversationHistory::UNTOUCHED);
        EXPECT_EQ(state.size_scan.results, 0u);
    }
    // Two separate states are needed because a fold records its marks and totals in the state it
    // is given; with a shared one the second fold would start from the first one's keep index.
    RequestAssemblyState conversation_state;
    RequestAssemblyState plain_state;
    conversation_state.fold_setting = plain_state.fold_setting = 1000;
    ConversationHistory conversation = body_history(12, 800, "google");
    std::vector<ChatMessage> plain = body_history(12, 800, "google");
    const HistoryMark mark = conversation.mark(HistoryReader::PersonClock);
    const HistoryFoldOutcome folded = request_build_time_fold(conversation_state, conversation, in, notices);
    EXPECT_EQ(folded, request_build_time_fold(plain_state, plain, in, notices));
    EXPECT_EQ(folded.cleared_results, 4u);
    EXPECT_EQ(conversation, plain);
    // The change is reported from message 0 although the first tool result stands at index 2: a
    // fold that is carried out gives up the reader's mark for the whole history, not just from the
    // first cleared result on.
    EXPECT_EQ(conversation.changed_from(mark), 0u);
}

// What Python reads of a body: per message its role and how many content parts it holds.
std::vector<std::string> body_message_shapes(const std::string& body, WireDialect dialect)
{
    // The body is read back by another JSON parser, so malformed output fails here as well as
    // wrong content. Each message becomes a line such as "user 1", and callers look for lines
    // ending in " 0".
    std::string script = "import json,sys\nd=json.loads(sys.stdin.read())\n";
    switch (dialect) {
    case WireDialect::AnthropicMessages:
        script += "for m in d['messages']:\n    print(m['role'], len(m['content']))\n";
        break;
    // Chat Completions content may be a list, a string or absent, and calls stand beside it in
    // tool_calls. An assistant message with null content and one call therefore counts 0 + 1 and
    // prints "assistant 1", which is a valid message, not an empty one.
    case WireDialect::ChatCompletions:
        script += "for m in d['messages']:\n"
                  "    c=m.get('content')\n"
                  "    n=(len(c) if isinstance(c,list) else (1 if c else 0))+len(m.get('tool_calls') or [])\n"
                  "    print(m['role'], n)\n";
        break;
    case WireDialect::GeminiGenerateContent:
        script += "for m in d['contents']:\n    print(m['role'], len(m['parts']))\n";
        break;
    default:
        // Items of the input list need not have a role or content. Those without a role are
        // printed under their type, and those without content count as 1, since such an item
        // carries its data in other fields.
        script += "for m in d['input']:\n"
                  "    print(m.get('role', m.get('type')), len(m['content']) if 'content' in m else 1)\n";
        break;
    }
    const auto read = quarnel::test::run_python(script, body);
    // EXPECT is used because ASSERT needs a function returning void. When Python fails, the lines
    // come back empty or short, and the caller's check that there are any stops the test.
    EXPECT_EQ(read.exit_code, 0) << read.err << "\n" << body;
    return quarnel::test::output_lines(read.out);
}

TEST(RequestBodyWrite, FoldedHistoryGoesOutWithoutEmptyMessagesInEveryDialect)
{
    std::vector<ChatMessage> history = body_history(12, 800);
    // An estimate equal to the threshold is already enough to fold, as the next assertion shows.
    // The fold is called directly, without the agent's state, because only the history it leaves
    // behind matters here.
    fold_history_for_request(history, {.estimate_tokens = 1000, .threshold = 1000});
    // Message 1 is the first call. If the fold stopped leaving it empty, the checks below would
    // pass without testing anything, so the test stops here instead.
    ASSERT_TRUE(history[1].blocks.empty()) << "the fold left empty messages behind";
    RequestParts parts;
    parts.model = "m";
    parts.provider = "p";
    parts.system_prompt = "be brief";
    parts.history = history;
    for (const WireDialect dialect : {WireDialect::AnthropicMessages, WireDialect::ChatCompletions,
                                      WireDialect::GeminiGenerateContent, WireDialect::OpenAiResponses}) {
        SCOPED_TRACE(static_cast<int>(dialect));
        const std::optional<WrittenBody> written = request_body_write(parts, dialect);
        ASSERT_TRUE(written.has_value());
        const std::vector<std::string> shapes = body_message_shapes(written->body, dialect);
        ASSERT_FALSE(shapes.empty());
        // The space in " 0" matters: without it a message of ten parts, "user 10", would be taken
        // for an empty one.
        for (const std::string& shape : shapes)
            EXPECT_FALSE(shape.ends_with(" 0")) << shape << "\n" << written->body;
        // The marks are offsets into the written body, with the end of the head before the end of
        // the conversation. Cache-break detection is handed them together with the body, so it
        // relies on this order.
        EXPECT_GT(written->marks.conversation_end, written->marks.head_end);
    }
    EXPECT_FALSE(request_body_write(parts, WireDialect::OptionPicker).has_value());
}

// Runs one tracking object through four requests: a first one, one that only grows, one with an
// early message edited and one with another system prompt. Each check compares with the last
// request marked as sent, so the write, the check and cache_break_request_sent have to alternate.
TEST(RequestBodyWrite, CacheBreakDetectionTellsAppendedFromEdited)
{
    std::vector<ChatMessage> history = body_history(3, 50);
    const std::vector<ai::OfferedToolRow> tools = {{"read", "reads a file", "{\"type\":\"object\"}"}};
    RequestParts parts;
    parts.model = "m";
    parts.provider = "p";
    parts.system_prompt = "be brief";
    parts.tools = tools;
    // The lambda captures parts by reference, so a later change of the system prompt goes into the
    // next body without being passed. An ASSERT that fails inside leaves only the lambda, not the
    // test.
    const auto write = [&](const std::vector<ChatMessage>& messages, CacheBreakTracking& tracking) {
        parts.history = messages;
        const std::optional<WrittenBody> written = request_body_write(parts, WireDialect::AnthropicMessages);
        ASSERT_TRUE(written.has_value());
        cache_break_detect(tracking, written->body, written->marks);
    };
    for (const WireDialect dialect : {WireDialect::AnthropicMessages, WireDialect::ChatCompletions,
                                      WireDialect::GeminiGenerateContent, WireDialect::OpenAiResponses})
        EXPECT_TRUE(cache_break_tracked(dialect));
    EXPECT_FALSE(cache_break_tracked(WireDialect::DevinConnect));

    CacheBreakTracking tracking;
    write(history, tracking);
    // With no request sent before there is nothing to compare with, and the verdict says so
    // instead of claiming a match.
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_NOTHING);
    // Makes the body just checked the one the next check compares with. Left out, the next check
    // would have no sent request to compare against.
    cache_break_request_sent(tracking);

    std::vector<ChatMessage> grown = history;
    grown.push_back({Role::User, {ai::TextBlock{"and the tests"}}});
    write(grown, tracking);
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
    // Either kind of flag would be a break, so the two are joined and must be zero together.
    EXPECT_EQ(tracking.stable_flags | tracking.prefix_flags, 0);
    cache_break_request_sent(tracking);

    // An edit and an append in one step: the new message at the end must not hide that message 0
    // has changed. The system prompt and the tools are the same, so only the prefix flag is raised
    // and the stable one stays 0.
    std::vector<ChatMessage> edited = grown;
    edited[0].blocks[0] = ai::TextBlock{"fix the build now"};
    edited.push_back({Role::Assistant, {ai::TextBlock{"ok"}}});
    write(edited, tracking);
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MISMATCH);
    EXPECT_EQ(tracking.prefix_flags, CACHE_BREAK_PREFIX_DIVERGED);
    EXPECT_EQ(tracking.stable_flags, 0);
    cache_break_request_sent(tracking);

    // Now the messages only grow and the system prompt changes, which raises the stable flag. This
    // is the reverse of the step before, and together they show that the two flags tell the causes
    // apart.
    parts.system_prompt = "be very brief";
    edited.push_back({Role::User, {ai::TextBlock{"more"}}});
    write(edited, tracking);
    EXPECT_EQ(tracking.stable_flags, CACHE_BREAK_STABLE_CHANGED);
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MISMATCH);
}

// Goes through the reasons exchange_cache_report can give, in one sequence on one state. Each call
// also stores its time and uses up the marks it reported, so the steps depend on each other:
// moving or removing one changes the elapsed time seen by the next.
TEST(RequestBodyCache, ReportGivesTheReasonThenResetsTheMarks)
{
    const PromptCacheProfile profile = prompt_cache_profile("anthropic", 0, "", false);
    // A fixed time passed in as an argument lets the test step over hours without waiting and
    // makes the elapsed values exact.
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
    RequestAssemblyState state;
    // The first exchange has no earlier one to measure from, so the elapsed time is absent rather
    // than zero. The call still stores the start time for the next report.
    CacheReport first = exchange_cache_report(state, profile, 0, 0, start);
    EXPECT_EQ(first.reason, CacheReason::First);
    EXPECT_FALSE(first.elapsed_ms.has_value());
    EXPECT_EQ(state.cache.last_request_at, start);

    EXPECT_EQ(exchange_cache_report(state, profile, 0, 0, start + 10s).reason, std::nullopt) << "warm";
    state.cache.history_rewritten_b = true;
    const CacheReport folded = exchange_cache_report(state, profile, 0, 0, start + 10s + 1h);
    EXPECT_EQ(folded.reason, CacheReason::Fold) << "a fold wins over an hour of silence";
    // The time is counted from the previous report at start + 10 s, not from the first one, which
    // gives exactly one hour, 3600 * 1000 ms.
    EXPECT_EQ(folded.elapsed_ms, 3'600'000u);
    EXPECT_FALSE(state.cache.history_rewritten_b);
    // The previous report was at start + 1 h 10 s, so 3590 s have passed, far beyond the 300 s the
    // cache lives. A nonzero clearing count still gives Clear and not Cold.
    EXPECT_EQ(exchange_cache_report(state, profile, 3, 0, start + 2h).reason, CacheReason::Clear);
    // Only 301 s after the previous report, one second past the lifetime of 300 s, and with no
    // other mark set, so age alone decides.
    EXPECT_EQ(exchange_cache_report(state, profile, 0, 0, start + 2h + 301s).reason, CacheReason::Cold);
    state.cache.prefix_changed = true;
    EXPECT_EQ(exchange_cache_report(state, profile, 0, 0, start + 2h + 302s).reason, CacheReason::Switch);
    // Differing fingerprints give Switch as well, one second after the last report and without
    // prefix_changed being set again. The prefix mark records where the reason came from.
    state.request_fingerprint = 7;
    state.previous_fingerprint = 8;
    const CacheReport prefix = exchange_cache_report(state, profile, 0, 0, start + 2h + 303s);
    EXPECT_EQ(prefix.reason, CacheReason::Switch);
    EXPECT_EQ(prefix.marks & CACHE_MARK_PREFIX, CACHE_MARK_PREFIX);
    // The report moves the current fingerprint into the previous one, so the next exchange is
    // compared with this request and the same switch is not reported twice.
    EXPECT_EQ(state.previous_fingerprint, 7u);
}

// The totals of client folds and server clearing are summed, and the notice is given once per
// state. The order of calls matters: an empty report comes first, then one that is told, then one
// that stays silent.
TEST(RequestBodyCache, ServerClearingIsToldOnceAndJoinsTheTotals)
{
    RequestAssemblyState state;
    state.fold.running_cleared = 2;
    state.fold.running_saved = 1000;
    std::vector<std::string> notices;
    // A count of zero says nothing and does not use up the single notice, since the next call
    // still gives it.
    server_clearing_report(state, 0, 0, notices);
    EXPECT_TRUE(notices.empty());
    server_clearing_report(state, 5, 12001, notices);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0], "the server cleared 5 old tool results (≈13k tokens) out of the request: the model sees a "
                          "placeholder in their place and reads a file again should it need it — `/context` shows "
                          "the rest, `/context clear off` stops it");
    // The session totals are the running ones from folds plus what the server reports: 2 + 5 = 7
    // results and 1000 + 12001 = 13001 saved. The notice names the server's 5 alone.
    EXPECT_EQ(state.fold.session_cleared, 7u);
    EXPECT_EQ(state.fold.session_saved, 13001u);
    server_clearing_report(state, 6, 14000, notices);
    EXPECT_EQ(notices.size(), 1u);
}

// Builds the same agent's body twice, first as a preview and then for real. The first must leave
// no trace in the history, the fingerprint or the cache-break values; the second must change all
// three, which shows that the setup really does call for a fold.
TEST(RequestBodyBuild, PreviewNeitherFoldsNorTracks)
{
    AgentState agent;
    agent.account_text = "deepseek";
    agent.model = "deepseek-flash";
    agent.history = body_history(12, 800);
    agent_turn_scratch(agent).assembly.fold_setting = 1000;
    const std::vector<ChatMessage> before = agent.history;

    const std::optional<BuiltRequest> preview = request_body_build(agent, WireDialect::ChatCompletions, true, true);
    ASSERT_TRUE(preview.has_value());
    EXPECT_EQ(agent.history, before);
    EXPECT_FALSE(agent_turn_scratch(agent).assembly.request_fingerprint.has_value());
    // Compared with default values: a preview that was tracked would become the body the next real
    // request is checked against, although it never went out.
    EXPECT_EQ(agent_turn_scratch(agent).assembly.cache_break.current, CacheBreakValues{});

    const std::optional<BuiltRequest> built = request_body_build(agent, WireDialect::ChatCompletions, false, false);
    ASSERT_TRUE(built.has_value());
    // Unlike request_body_write, this call folds the agent's own history in place, and the change
    // stays after the request.
    EXPECT_NE(agent.history, before);
    EXPECT_EQ(agent_turn_scratch(agent).assembly.fold.keep_index, 9u);
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.request_fingerprint.has_value());
    EXPECT_TRUE(agent_turn_scratch(agent).assembly.cache_break.current.stable_hash.has_value());
    // Through the agent the fold's notice is queued in the run's pending notices instead of a
    // vector passed by the caller.
    EXPECT_EQ(agent_turn_scratch(agent).run.pending_notices.size(), 1u);
    EXPECT_FALSE(request_body_build(agent, WireDialect::OptionPicker, false, false).has_value());
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// The client leaves the history alone and sends the clearing rule in the body. With a context_gate
// of 200000 the rule goes out as trigger 120000, keep 3 and clear at least 30000.
TEST(RequestBodyBuild, AnthropicNativeRequestsAskTheServerToClear)
{
    AgentState agent;
    agent.account_text = "anthropic";
    agent.model = "claude-sonnet-5";
    agent.context_gate = {true, 200000, 0};
    agent.history = body_history(12, 800);
    const std::vector<ChatMessage> before = agent.history;
    const std::optional<BuiltRequest> built = request_body_build(agent, WireDialect::AnthropicMessages, false, false);
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(agent.history, before) << "no fold on the client for an Anthropic-native connection";
    ASSERT_TRUE(built->controls.context_management);
    // Only the first entry of the edits list is read, so the clearing rule has to stay first
    // there. A missing field raises a KeyError in Python and shows up as a nonzero exit code.
    const auto read = quarnel::test::run_python(
        "import json,sys\nd=json.loads(sys.stdin.read())\ne=d['context_management']['edits'][0]\n"
        "print(e['trigger']['value'], e['keep']['value'], e['clear_at_least']['value'])",
        std::string(built->body));
    ASSERT_EQ(read.exit_code, 0) << read.err;
    EXPECT_EQ(quarnel::test::output_lines(read.out), std::vector<std::string>{"120000 3 30000"});
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// The agent's Devin conversation keeps the two context identifiers of its first request; a
// one-off body makes its own.
TEST(RequestBodyBuild, DevinRequestsKeepTheirContextIdentifiers)
{
    AgentState agent;
    agent.account_text = "devin";
    agent.model = "swe-2";
    agent.history = {{Role::User, {ai::TextBlock{"fix the build"}}}};
    const std::optional<BuiltRequest> first = request_body_build(agent, WireDialect::DevinConnect, false, false);
    ASSERT_TRUE(first.has_value());
    // A reference into the agent's state, so after the second build it shows whatever that build
    // left there. The values to compare with therefore have to be copied out, as is done below;
    // comparing through the reference alone would compare the record with itself.
    const std::optional<DevinSessionRecord>& record = agent_turn_scratch(agent).assembly.devin_session;
    ASSERT_TRUE(record.has_value());
    // Thirty-six characters is the length of a UUID in text form, 32 hex digits and 4 hyphens.
    ASSERT_EQ(record->first_context_id.size(), 36u);
    ASSERT_EQ(record->second_context_id.size(), 36u);
    EXPECT_NE(record->first_context_id, record->second_context_id);
    const DevinSessionRecord kept = *record;
    // The next build writes over the same kept writer.
    const std::string first_body(first->body);
    agent.history.push_back({Role::Assistant, {ai::TextBlock{"on it"}}});
    agent.history.push_back({Role::User, {ai::TextBlock{"and the docs"}}});
    const std::optional<BuiltRequest> second = request_body_build(agent, WireDialect::DevinConnect, false, false);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(record->first_context_id, kept.first_context_id);
    EXPECT_EQ(record->second_context_id, kept.second_context_id);
    // The identifiers are searched for in the body as plain text, because finding them in the
    // state alone would not prove that they were sent.
    for (const std::string_view body : {std::string_view(first_body), second->body}) {
        EXPECT_NE(body.find(kept.first_context_id), std::string::npos);
        EXPECT_NE(body.find(kept.second_context_id), std::string::npos);
    }

    // These parts are filled by hand and carry no Devin record, so the writer has no kept
    // identifiers to use even though the history is the agent's own.
    RequestParts parts;
    parts.model = "swe-2";
    parts.provider = "devin";
    parts.history = agent.history;
    const std::optional<WrittenBody> one_off = request_body_write(parts, WireDialect::DevinConnect);
    ASSERT_TRUE(one_off.has_value());
    EXPECT_EQ(one_off->body.find(kept.first_context_id), std::string::npos);
}

// Folding and thinning leave messages without content, or with nothing a provider takes back (an
// empty text, another provider's thinking); no dialect that refuses empty content gets one.
TEST(RequestBodyWrite, MessagesLeftWithoutContentNeverGoOutEmpty)
{
    std::vector<ChatMessage> history = body_history(6, 800, "anthropic");
    // The rounds carry anthropic thinking while the parts below name google, so a folded call
    // message may still hold a block that cannot go out. This is a different case from a message
    // with no blocks at all.
    fold_history_for_request(history, {.estimate_tokens = 1000, .threshold = 1000});
    history.push_back({Role::User, {ai::TextBlock{"and now?"}}});
    // From here on come the ways a message can end up empty: no blocks, an empty text, blank text
    // from the person, and another provider's thinking beside a lone newline. Real texts stand
    // between them, so a writer that drops too much or too little meets both kinds next to each
    // other.
    history.push_back({Role::Assistant, {}});
    history.push_back({Role::Assistant, {ai::TextBlock{""}}});
    history.push_back({Role::User, {ai::TextBlock{"go on"}}});
    history.push_back({Role::User, {ai::TextBlock{" \n\t"}}});
    history.push_back({Role::Assistant, {ai::ThinkingBlock{"my own", "", "openai"}, ai::TextBlock{"\n"}}});
    history.push_back({Role::User, {ai::TextBlock{"well?"}}});
    RequestParts parts;
    parts.model = "m";
    parts.provider = "google";
    parts.system_prompt = "be brief";
    parts.history = history;
    // What Python reads: per message its role and how many parts carry something.
    const std::string gemini_like =
        "def n(parts):\n"
        "    return sum(1 for p in parts if any(v not in ('', None, {}, []) for v in p.values()))\n";
    // Each dialect brings its own script because emptiness looks different in each. The scripts
    // count only parts that carry something, so a text part holding an empty string counts 0 and
    // fails, where counting list entries would have passed it.
    struct Case {
        WireDialect dialect;
        std::string script;
    };
    const Case cases[] = {
        {WireDialect::AnthropicMessages,
         "for m in d['messages']:\n"
         "    c=m['content']\n"
         "    print(m['role'], sum(1 for p in c if p.get('type')!='text' or p.get('text')))\n"},
        {WireDialect::ChatCompletions,
         "for m in d['messages']:\n"
         "    c=m.get('content')\n"
         "    t=(sum(1 for p in c if p.get('text') or p.get('type')!='text') if isinstance(c,list) else (1 if c else 0))\n"
         "    print(m['role'], t+len(m.get('tool_calls') or []))\n"},
        {WireDialect::GeminiGenerateContent, gemini_like + "for m in d['contents']:\n    print(m['role'], n(m['parts']))\n"},
        {WireDialect::GeminiInteractions,
         gemini_like + "for m in d['input']:\n"
                       "    c=m.get('content')\n"
                       "    print(m.get('role', m.get('type')), n(c) if isinstance(c,list) else (1 if c or 'content' not in m else 0))\n"},
        {WireDialect::OpenAiResponses,
         "for m in d['input']:\n"
         "    c=m.get('content')\n"
         "    print(m.get('role', m.get('type')), (sum(1 for p in c if p.get('text') or 'text' not in p) if isinstance(c,list) else (1 if c or 'content' not in m else 0)))\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.dialect));
        const std::optional<WrittenBody> written = request_body_write(parts, c.dialect);
        ASSERT_TRUE(written.has_value());
        const auto read =
            quarnel::test::run_python("import json,sys\nd=json.loads(sys.stdin.read())\n" + c.script, written->body);
        ASSERT_EQ(read.exit_code, 0) << read.err << "\n" << written->body;
        const std::vector<std::string> shapes = quarnel::test::output_lines(read.out);
        ASSERT_FALSE(shapes.empty()) << written->body;
        for (const std::string& shape : shapes)
            EXPECT_FALSE(shape.ends_with(" 0")) << shape << "\n" << written->body;
    }
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// The conversation's thread id goes out as the prompt cache key; without one, none does.
// The output limit goes out with resolved controls in every dialect; without them (a connection
// that gives no capability record) only Anthropic Messages states it.
TEST(RequestBodyBuild, WithoutResolvedControlsOnlyAnthropicMessagesStatesTheOutputLimit)
{
    // The expected value is what Python prints, so "None" means that none of the limit fields was
    // in the body.
    struct Case {
        WireDialect dialect;
        bool resolved;
        std::string expected;
    };
    // Anthropic's Messages API requires max_tokens in a request, which is why that dialect states
    // the limit even without resolved controls. The others may leave it out and do so.
    const Case cases[] = {
        {WireDialect::AnthropicMessages, false, "5000"}, {WireDialect::ChatCompletions, false, "None"},
        {WireDialect::OpenAiResponses, false, "None"},   {WireDialect::GeminiGenerateContent, false, "None"},
        {WireDialect::AnthropicMessages, true, "5000"},  {WireDialect::ChatCompletions, true, "5000"},
        {WireDialect::OpenAiResponses, true, "5000"},    {WireDialect::GeminiGenerateContent, true, "5000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.dialect)) + (c.resolved ? " resolved" : " default"));
        // A new agent for each row, so that controls resolved in one row cannot reach the next.
        // The limit of 5000 comes from the model record in both cases; only whether a request
        // capability exists differs.
        AgentState agent;
        agent.account_text = "custom";
        agent.model = "m1";
        agent.model_record.output_limit = 5000;
        agent.history = {{Role::User, {ai::TextBlock{"hi"}}}};
        // A default-made request capability is enough: its presence makes the controls count as
        // resolved, without any value being set in it.
        if (c.resolved)
            agent.observations.request.emplace();
        const std::optional<BuiltRequest> built = request_body_build(agent, c.dialect, false, false);
        ASSERT_TRUE(built.has_value());
        // The dialects name the field differently: max_tokens, max_output_tokens, or
        // maxOutputTokens inside generationConfig. The chain of `or` takes whichever is there, so
        // one script serves every row.
        const auto read = quarnel::test::run_python(
            "import json,sys\nb = json.loads(sys.stdin.read())\n"
            "print(b.get('max_tokens') or b.get('max_output_tokens') or (b.get('generationConfig') or {}).get('maxOutputTokens'))",
            std::string(built->body));
        EXPECT_EQ(read.exit_code, 0) << read.err;
        EXPECT_EQ(read.out, c.expected + "\n") << built->body;
    }
}

TEST(RequestBodyBuild, TheThreadIdIsThePromptCacheKey)
{
    // The lambda returns a value, so it can only use EXPECT. If no body was built, Python is given
    // an empty object, and the failure is reported without reading an empty optional.
    const auto key_of = [](AgentState& agent) {
        const std::optional<BuiltRequest> built = request_body_build(agent, WireDialect::OpenAiResponses, false, false);
        EXPECT_TRUE(built.has_value());
        const auto read = quarnel::test::run_python(
            "import json,sys\nprint(json.loads(sys.stdin.read()).get('prompt_cache_key'))", built ? std::string(built->body) : std::string("{}"));
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    };
    AgentState agent;
    agent.account_text = "openai";
    agent.model = "gpt-6";
    agent.history = {{Role::User, {ai::TextBlock{"hi"}}}};
    EXPECT_EQ(key_of(agent), "None\n");
    // The same agent is used again with only the id set, so the key can come from nowhere else.
    agent.thread_id = "quarnel-1-2-3";
    EXPECT_EQ(key_of(agent), "quarnel-1-2-3\n");
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// An agent's request asks for prompt caching; on Anthropic's own form the switch alone places the marks.
TEST(RequestBodyWrite, PromptCachingMarksFollowTheSwitch)
{
    const std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"hi"}}},
                                              {Role::Assistant, {ai::TextBlock{"hello"}}},
                                              {Role::User, {ai::TextBlock{"go on"}}}};
    // Returns Python's view of where the marks stand: first whether the first system block has
    // one, then a list per message with an entry for each content block. The controls live in the
    // lambda and parts points to them, so they have to outlive the write.
    const auto marks = [&](bool caching, bool allowed) {
        ai::RequestControls controls;
        controls.cache_control_allowed = allowed;
        RequestParts parts;
        parts.model = "claude-sonnet-5";
        parts.provider = "anthropic";
        parts.system_prompt = "be brief";
        parts.history = history;
        parts.controls = &controls;
        parts.prompt_caching = caching;
        const std::optional<WrittenBody> written = request_body_write(parts, WireDialect::AnthropicMessages);
        EXPECT_TRUE(written.has_value());
        const auto read = quarnel::test::run_python(
            "import json,sys\nd=json.loads(sys.stdin.read())\n"
            "print(['cache_control' in d['system'][0]] + [['cache_control' in b for b in m['content']] "
            "for m in d['messages']])",
            written ? written->body : "{}");
        EXPECT_EQ(read.exit_code, 0) << read.err;
        return read.out;
    };
    // With caching on, the system prompt and the last message carry a mark and the two messages
    // between them carry none.
    EXPECT_EQ(marks(true, true), "[True, [False], [False], [True]]\n");
    // The connection's caching switch decides, whatever the controls say.
    EXPECT_EQ(marks(true, false), "[True, [False], [False], [True]]\n");
    EXPECT_EQ(marks(false, true), "[False, [False], [False], [False]]\n");
}

} // namespace
} // namespace quarnel::agent

namespace quarnel::agent {
namespace {

// The agent's body writer is kept from request to request: the body stands in it, a smaller body
// reuses its buffer, and a buffer an earlier body grew past 1 MiB is shrunk to 64 KiB first.
TEST(RequestBodyWriterReuse, KeptEmptiedAndShrunkPastOneMebibyte)
{
    AgentState agent;
    agent.account_text = "deepseek";
    agent.model = "deepseek-flash";
    // A single text of 3 MiB pushes the buffer well over the 1 MiB above which it is trimmed. The
    // fold setting of 0 below keeps the history as it is.
    agent.history = {{Role::User, {ai::TextBlock{std::string(3 * 1024 * 1024, 'x')}}}};
    agent_turn_scratch(agent).assembly.fold_setting = 0;
    // Held by reference to watch the same writer from build to build; its capacity and address are
    // what the test is about.
    const json::JsonWriter& writer = agent_turn_scratch(agent).assembly.body_writer;

    std::optional<BuiltRequest> big = request_body_build(agent, WireDialect::ChatCompletions, false, false);
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(big->body.data(), writer.buffer.data()) << "the body stands in the agent's writer";
    EXPECT_GT(writer.buffer.capacity(), 3u * 1024 * 1024);
    EXPECT_NE(writer.messages_end, 0u);

    agent.history = {{Role::User, {ai::TextBlock{"short"}}}};
    // This build writes into the same writer, so the view held in `big` must not be read from here
    // on. What is still needed of an earlier body has to be copied out first.
    std::optional<BuiltRequest> small = request_body_build(agent, WireDialect::ChatCompletions, false, false);
    ASSERT_TRUE(small.has_value());
    // Exact equality shows that the large buffer was really given back: clearing a string alone
    // leaves its capacity as it was.
    EXPECT_EQ(writer.buffer.capacity(), json::JSONW_TRIM_TO) << "shrunk to 64 KiB before the next body";
    EXPECT_EQ(small->body.data(), writer.buffer.data());
    EXPECT_TRUE(small->body.starts_with("{")) << "emptied, not appended to";
    EXPECT_NE(small->body.find("short"), std::string_view::npos);
    EXPECT_EQ(small->body.find("xxxx"), std::string_view::npos);

    // Below the mark the buffer is reused as it is.
    const char* kept = writer.buffer.data();
    agent.history.push_back({Role::Assistant, {ai::TextBlock{"ok"}}});
    agent.history.push_back({Role::User, {ai::TextBlock{"again"}}});
    std::optional<BuiltRequest> next = request_body_build(agent, WireDialect::ChatCompletions, false, false);
    ASSERT_TRUE(next.has_value());
    // The same address and the same capacity mean that no allocation took place. Both are checked
    // because a new buffer could have the same size.
    EXPECT_EQ(writer.buffer.data(), kept);
    EXPECT_EQ(writer.buffer.capacity(), json::JSONW_TRIM_TO);
    EXPECT_NE(next->body.find("again"), std::string_view::npos);

    // A dialect that writes no body here leaves the writer empty.
    EXPECT_FALSE(request_body_build(agent, WireDialect::OptionPicker, false, false).has_value());
    // The writer is emptied even when the dialect yields no body, so bytes and offsets of the
    // earlier request cannot be mistaken for this one's.
    EXPECT_TRUE(writer.buffer.empty());
    EXPECT_EQ(writer.messages_start, 0u);
}

// A long body's buffer, given up by the cache-break bytes once the next body is checked, serves the
// body after it, so a growing conversation's requests do not take fresh megabytes each time. What
// it holds never leaks into a body, whatever happened to the history in between: each body and its
// cache-break report are those of an agent whose buffers are all new, and a change of an earlier
// message is reported as the cache break it is.
TEST(RequestBodyWriterReuse, ALongBodysBufferServesTheNextButOneWhateverTheHistoryDid)
{
    using Change = void (*)(ConversationHistory&);
    struct Case {
        const char* name;
        Change change;
        bool breaks; // the earlier bytes changed: a cache break is reported
    };
    // The rows fall into two kinds. Those that only add, or add nothing that is written, must not
    // report a break; those that edit, remove or replace an earlier message must. Halving still
    // leaves 150 results of 9000 bytes, about 1.35 million, so the body stays above the trim mark
    // that each request expects to pass.
    const Case CASES[] = {
        {"a message added", [](ConversationHistory& h) { h.push_back({Role::User, {ai::TextBlock{"next"}}}); },
         false},
        {"nothing changed", [](ConversationHistory&) {}, false},
        {"an early message edited",
         [](ConversationHistory& h) { std::get<ai::TextBlock>(h[0].blocks[0]).text = "fix the tests"; }, true},
        {"an early result cleared",
         [](ConversationHistory& h) { std::get<ai::ToolResultBlock>(h[2].blocks[0]).content = "[cleared]"; },
         true},
        {"a message taken out", [](ConversationHistory& h) { h.erase(h.begin() + 3, h.begin() + 5); }, true},
        {"rewound to its first half", [](ConversationHistory& h) { h.resize(h.size() / 2); }, true},
        {"replaced by another",
         [](ConversationHistory& h) {
             // The same shape and nearly the same size as before, with another first text. The old
             // bytes left in the spare buffer resemble the new ones closely, so only the changed
             // start gives the break away.
             h = body_history(300, 9000);
             std::get<ai::TextBlock>(h[0].blocks[0]).text = "another task";
         },
         true},
        {"grown past the buffer's room",
         [](ConversationHistory& h) {
             // Another 150 rounds add about 1.35 million bytes to the 2.7 million there, so the
             // body cannot fit in the reused buffer and it has to grow. As the earlier messages
             // are untouched, this is no break.
             for (const ChatMessage& message : body_history(150, 9000))
                 h.push_back(message);
         },
         false},
        {"a blank text added", [](ConversationHistory& h) { h.push_back({Role::User, {ai::TextBlock{" \n"}}}); },
         false},
    };
    for (const Case& c : CASES) {
        // `kept` keeps the spare buffer; `fresh` has it dropped before every request.
        AgentState kept;
        AgentState fresh;
        for (AgentState* agent : {&kept, &fresh}) {
            agent->account_text = "deepseek";
            agent->model = "deepseek-flash";
            agent->thread_id = "thread";
            agent->history = body_history(300, 9000); // a body of about 2.7 MiB
            agent_turn_scratch(*agent).assembly.fold_setting = 0;
        }
        RequestAssemblyState& kept_assembly = agent_turn_scratch(kept).assembly;
        RequestAssemblyState& fresh_assembly = agent_turn_scratch(fresh).assembly;
        std::vector<const char*> buffers;
        // Builds the same request for both agents and compares the bytes, the verdict and the
        // pending report. The agent without a spare buffer serves as the reference: any difference
        // can only come from what the reused buffer held.
        const auto request = [&](std::string_view step) {
            fresh_assembly.body_spare = std::string();
            const std::optional<BuiltRequest> a = request_body_build(kept, WireDialect::ChatCompletions, false, false);
            const std::optional<BuiltRequest> b = request_body_build(fresh, WireDialect::ChatCompletions, false, false);
            ASSERT_TRUE(a && b) << c.name << ", " << step;
            EXPECT_GT(a->body.size(), json::JSONW_TRIM_ABOVE) << c.name << ", " << step;
            EXPECT_EQ(a->body, b->body) << c.name << ", " << step;
            EXPECT_EQ(kept_assembly.cache_break.verdict, fresh_assembly.cache_break.verdict) << c.name << ", " << step;
            EXPECT_EQ(kept_assembly.pending_cache_report, fresh_assembly.pending_cache_report)
                << c.name << ", " << step;
            // Only the address is kept, to be compared later; the bytes behind it are overwritten
            // by a later request.
            buffers.push_back(a->body.data());
            cache_break_request_sent(kept_assembly.cache_break);
            cache_break_request_sent(fresh_assembly.cache_break);
        };
        const auto grow = [&] {
            for (AgentState* agent : {&kept, &fresh})
                agent->history.push_back({Role::User, {ai::TextBlock{"go on"}}});
        };
        request("the first request");
        grow();
        request("the second request");
        grow();
        request("the third request");
        // Two buffers take turns. While the second body is checked, the first is still held as the
        // bytes to compare with; after that it is free and the third body is written into it. The
        // reuse therefore shows two requests later, not one.
        EXPECT_EQ(buffers[2], buffers[0]) << c.name << ": the first body's buffer serves the third";
        EXPECT_FALSE(kept_assembly.pending_cache_report.has_value()) << c.name;
        c.change(kept.history);
        c.change(fresh.history);
        request("after the change");
        EXPECT_EQ(kept_assembly.pending_cache_report.has_value(), c.breaks) << c.name;
        // A pending report stays until someone takes it. Without the reset, the check at the end
        // would see the break of the changed request and not the state of the last one.
        kept_assembly.pending_cache_report.reset();
        fresh_assembly.pending_cache_report.reset();
        grow();
        request("the request after");
        grow();
        request("and the next");
        EXPECT_FALSE(kept_assembly.pending_cache_report.has_value()) << c.name << ": the conversation grows again";
    }
}

// The check of a request whose earlier messages are untouched since the previous request's body
// was written takes them as the same without comparing them; every other change of the history,
// whatever access made it, is compared, and reported as a break when the bytes changed. In every
// dialect the check compares and the proof stands (the test builds compare every proof too).
// A resumed long history's first body is written into the buffer made ahead for it: the same
// bytes as a body written without one, and the made buffer is the writer's (its room, larger than
// the one the body asks, is what the writer holds after). A short history gets none made, nor one
// whose counted bytes are those of results it holds cleared.
TEST(BodyRoomAhead, ALongHistorysFirstBodyIsWrittenInTheBufferMadeForIt)
{
    // Builds agents that differ in nothing but the buffer made ahead, so that equal bodies prove
    // the buffer has no effect on the bytes.
    const auto agent_with = [](std::vector<ChatMessage> history) {
        auto agent = std::make_unique<AgentState>();
        agent->account_text = "deepseek";
        agent->model = "deepseek-flash";
        agent->thread_id = "thread";
        agent->history = std::move(history);
        agent_turn_scratch(*agent).assembly.fold_setting = 0;
        return agent;
    };
    // Fifteen is the room a libstdc++ string has inside itself, so a capacity of at most 15 means
    // that no buffer was allocated.
    EXPECT_LE(body_room_ahead_start(body_history(20, 500)).take().capacity(), 15u) << "a short history";

    const std::vector<ChatMessage> long_history = body_history(300, 9000); // a body of about 2.7 MiB
    // The capacity is measured on a separate buffer made for the same history. It later serves as
    // a fingerprint: an agent's writer with exactly this capacity must have taken the buffer made
    // ahead.
    const size_t made_room = body_room_ahead_start(long_history).take().capacity();
    ASSERT_GT(made_room, json::JSONW_TRIM_ABOVE);
    std::unique_ptr<AgentState> ahead = agent_with(long_history);
    std::unique_ptr<AgentState> plain = agent_with(long_history);
    // The buffer has to be in place before the first build, since that is when the writer takes
    // it.
    agent_turn_scratch(*ahead).assembly.body_ahead = body_room_ahead_start(ahead->history.messages());
    const std::optional<BuiltRequest> with = request_body_build(*ahead, WireDialect::ChatCompletions, false, false);
    const std::optional<BuiltRequest> without = request_body_build(*plain, WireDialect::ChatCompletions, false, false);
    ASSERT_TRUE(with && without);
    EXPECT_EQ(with->body, without->body);
    EXPECT_EQ(agent_turn_scratch(*ahead).assembly.body_writer.buffer.capacity(), made_room);
    // The buffer made ahead is larger than what a body written without it ends up with. Were the
    // two equal, the check above could not tell whether the made buffer had been used.
    EXPECT_LT(agent_turn_scratch(*plain).assembly.body_writer.buffer.capacity(), made_room);

    // One dropped untaken waits for its thread.
    { BodyRoomAhead dropped = body_room_ahead_start(long_history); }

    // A checkpoint's counts of the whole history size it as a reading does; counts of another
    // number of messages are passed over.
    const HistoryCounts whole = history_counts_read(long_history, {});
    EXPECT_EQ(body_room_ahead_start(long_history, &whole).take().capacity(), made_room);
    // Counts that say zero bytes contradict the long history given with them. That no buffer is
    // made shows the counts were believed and the history was not read again.
    HistoryCounts told_small = whole;
    told_small.body_bytes = 0;
    EXPECT_LE(body_room_ahead_start(long_history, &told_small).take().capacity(), 15u) << "the counts are read";
    // Starts from the false zero count on purpose. One message fewer makes the counts belong to
    // another history; were they used anyway, no buffer would be made, so getting the full room
    // proves that the history itself was read.
    HistoryCounts of_fewer = told_small;
    --of_fewer.messages;
    EXPECT_EQ(body_room_ahead_start(long_history, &of_fewer).take().capacity(), made_room);
    // What they count of results the history holds cleared is not counted: told all of it, the
    // history needs no buffer made ahead.
    EXPECT_LE(body_room_ahead_start(long_history, &whole, whole.body_bytes).take().capacity(), 15u);
}

// The buffer is handed over while its pages are still being brought in: whatever is written into
// it meanwhile stays as written (from its front, as a body is, while the thread comes down from
// its end to meet it).
TEST(BodyRoomAhead, ABufferTakenWhileItsPagesComeInKeepsWhatIsWrittenInIt)
{
    // The history is tiny and only the byte count is raised, which gives a buffer of 67,108,864
    // bytes without building a conversation of that size. The message count stays true, as counts
    // of another number of messages would be ignored.
    const std::vector<ChatMessage> history = body_history(2, 100);
    HistoryCounts counts = history_counts_read(history, {});
    counts.body_bytes = size_t{64} << 20; // told of a long history: a 64 MiB buffer
    BodyRoomAhead ahead = body_room_ahead_start(history, &counts);
    std::string buffer = ahead.take();
    ASSERT_GE(buffer.capacity(), size_t{64} << 20);
    EXPECT_TRUE(ahead.take().empty()) << "taken once";
    // Kept to show at the end that the string never moved. If it had been reallocated, the test
    // would have checked memory the thread was not working on.
    const char* const kept = buffer.data();
    // Fills the string exactly to its capacity and never past it: the last piece is cut to what
    // remains, since one byte more would allocate a new buffer. Small steps keep the writing going
    // while the thread is at work.
    while (buffer.size() < buffer.capacity())
        buffer.append(std::min<size_t>(4096, buffer.capacity() - buffer.size()), 'q');
    // The wait has to come before the final look at the bytes. Read earlier, the buffer could
    // still be changed by the thread after it had been found intact.
    ahead = BodyRoomAhead(); // waits for the thread
    EXPECT_EQ(buffer.data(), kept) << "the buffer written is the one made";
    EXPECT_EQ(buffer.find_first_not_of('q'), std::string::npos) << "a byte written was changed";
}

// Tells apart two things a check can yield: the verdict, whether the earlier bytes are the same,
// and proven_checks, how often that was known without comparing. Many edits here lose the proof
// and still match.
TEST(RequestPrefixProof, UntouchedMessagesAreKnownAndEveryChangeIsCompared)
{
    using Change = void (*)(ConversationHistory&);
    // The breaks field speaks of the bytes only. Whether the proof survives is decided separately
    // further down, from the name of the row.
    struct Case {
        const char* name;
        Change change;
        bool breaks; // the earlier bytes changed: a cache break is reported
    };
    // Several rows change nothing in the bytes but go through mutable access: the whole history
    // opened for editing, an equal copy, one cleared and rebuilt. They must be compared and must
    // match. Editing or removing the last message of the previous body is compared as well, yet
    // does not count as a break.
    const Case CASES[] = {
        {"messages appended", [](ConversationHistory& h) { h.push_back({Role::Assistant, {ai::TextBlock{"ok"}}}); },
         false},
        {"the newest message streamed into",
         [](ConversationHistory& h) {
             // The new message is appended and then written into, as streaming does. It was not in
             // the previous body, so changing it leaves the proof for the earlier messages
             // standing.
             h.push_back({Role::Assistant, {ai::TextBlock{"o"}}});
             std::get<ai::TextBlock>(h.back().blocks[0]).text += "k";
         },
         false},
        {"an early text edited in place, same size",
         [](ConversationHistory& h) { std::get<ai::TextBlock>(h[0].blocks[0]).text[0] = 'F'; }, true},
        {"an early result edited through at()",
         [](ConversationHistory& h) { std::get<ai::ToolResultBlock>(h.at(2).blocks[0]).content[1] = 'x'; }, true},
        {"the last message of the previous body edited",
         [](ConversationHistory& h) { std::get<ai::TextBlock>(h.back().blocks[0]).text[0] = 'G'; }, false},
        {"the whole history edited, nothing changed", [](ConversationHistory& h) { (void)h.edit_all(); }, false},
        {"the whole history edited in place",
         [](ConversationHistory& h) {
             for (ChatMessage& message : h.edit_all())
                 if (auto* result = std::get_if<ai::ToolResultBlock>(&message.blocks.front()))
                     result->content[0] = 'R';
         },
         true},
        {"an early message taken out", [](ConversationHistory& h) { h.erase(h.begin() + 1, h.begin() + 3); }, true},
        {"a message put in early",
         [](ConversationHistory& h) { h.insert(h.begin() + 1, {Role::User, {ai::TextBlock{"note"}}}); }, true},
        {"cleared and built again alike",
         [](ConversationHistory& h) {
             // The copy is made before clearing, and the messages go back in one by one. The
             // content ends up equal, but the history has been emptied in between, so it can no
             // longer be known as untouched.
             const std::vector<ChatMessage> same = h;
             h.clear();
             for (const ChatMessage& message : same)
                 h.push_back(message);
         },
         false},
        {"replaced by an equal copy", [](ConversationHistory& h) { h = std::vector<ChatMessage>(h); }, false},
        {"folded", [](ConversationHistory& h) { fold_history_for_request(h.edit_all(), {.estimate_tokens = 9000, .threshold = 1000}); },
         true},
        {"the newest message taken out", [](ConversationHistory& h) { h.pop_back(); }, false},
    };
    for (const WireDialect dialect : {WireDialect::AnthropicMessages, WireDialect::ChatCompletions,
                                      WireDialect::GeminiGenerateContent, WireDialect::OpenAiResponses})
        for (const Case& c : CASES) {
            SCOPED_TRACE(std::string(c.name) + ", dialect " + std::to_string(static_cast<int>(dialect)));
            // Each pairing of dialect and row gets a new agent, so the count of proven checks
            // starts from zero and the expected numbers below are absolute.
            AgentState agent;
            agent.account_text = "deepseek";
            agent.model = "deepseek-flash";
            agent.thread_id = "thread";
            agent.history = body_history(12, 800);
            agent.history.push_back({Role::User, {ai::TextBlock{"go on"}}});
            RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
            assembly.fold_setting = 0;
            CacheBreakTracking& tracking = assembly.cache_break;
            // The pending report is dropped before the build so that whatever stands there
            // afterwards belongs to this request.
            const auto request = [&] {
                assembly.pending_cache_report.reset();
                ASSERT_TRUE(request_body_build(agent, dialect, false, false).has_value());
                cache_break_request_sent(tracking);
            };
            request();
            agent.history.push_back({Role::Assistant, {ai::TextBlock{"reading"}}});
            agent.history.push_back({Role::User, {ai::TextBlock{"and the tests"}}});
            request();
            EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
            // Two requests have been made. The first had nothing to compare with and adds no
            // proof, the second only appended, so the count is 1.
            EXPECT_EQ(tracking.proven_checks, 1u) << "an appended history is known without a comparison";

            c.change(agent.history);
            agent.history.push_back({Role::User, {ai::TextBlock{"next"}}});
            request();
            // The expected proof is chosen by the start of the row's name, so renaming the first
            // two rows, or starting another one the same way, changes what is expected here.
            const bool appended = std::string_view(c.name).starts_with("messages appended")
                                  || std::string_view(c.name).starts_with("the newest message streamed");
            // Starting from 1, an append brings the count to 2; any other row leaves it at 1
            // because its check had to compare.
            EXPECT_EQ(tracking.proven_checks, appended ? 2u : 1u) << "only an append keeps the proof";
            EXPECT_EQ(tracking.verdict, c.breaks ? CACHE_VERDICT_MISMATCH : CACHE_VERDICT_MATCH);
            EXPECT_EQ(assembly.pending_cache_report.has_value(), c.breaks);

            agent.history.push_back({Role::Assistant, {ai::TextBlock{"done"}}});
            agent.history.push_back({Role::User, {ai::TextBlock{"thanks"}}});
            // The count is 1 or 2 at this point, depending on the row, so the last step is
            // measured against the value read here. Losing the proof affects one request only:
            // once that body has been sent, appends are known again.
            const uint64_t before = tracking.proven_checks;
            request();
            EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
            EXPECT_EQ(tracking.proven_checks, before + 1) << "appends after the change are known again";
        }
}

// A request's other inputs change a message's bytes without touching it: a new model, system
// prompt or control is compared, as is a body checked twice before it went out.
TEST(RequestPrefixProof, OtherInputsAndARepeatedCheckAreCompared)
{
    AgentState agent;
    agent.account_text = "deepseek";
    agent.model = "deepseek-flash";
    agent.history = body_history(6, 200);
    agent.history.push_back({Role::User, {ai::TextBlock{"go on"}}});
    RequestAssemblyState& assembly = agent_turn_scratch(agent).assembly;
    assembly.fold_setting = 0;
    CacheBreakTracking& tracking = assembly.cache_break;
    // Appends the same two messages each time, so the history alone would always give a proof.
    // When the count does not rise, the cause is the other input that was changed before the call.
    const auto grow_and_request = [&](WireDialect dialect) {
        agent.history.push_back({Role::Assistant, {ai::TextBlock{"ok"}}});
        agent.history.push_back({Role::User, {ai::TextBlock{"more"}}});
        ASSERT_TRUE(request_body_build(agent, dialect, false, false).has_value());
        cache_break_request_sent(tracking);
    };
    grow_and_request(WireDialect::GeminiGenerateContent);
    grow_and_request(WireDialect::GeminiGenerateContent);
    EXPECT_EQ(tracking.proven_checks, 1u);
    // Gemini's body does not carry the model: its bytes may still depend on it.
    agent.model_record.name = "gemini-other";
    // The history only grew, but the model differs from the one the previous body was written for,
    // so the count stays at 1 and the bytes are compared.
    grow_and_request(WireDialect::GeminiGenerateContent);
    EXPECT_EQ(tracking.proven_checks, 1u) << "another model is compared";
    grow_and_request(WireDialect::AnthropicMessages);
    EXPECT_EQ(tracking.proven_checks, 1u) << "another dialect is compared";
    // Another dialect writes the same messages as different bytes, so this is a real break and not
    // just a lost proof. The next request in that same dialect is proven again and brings the
    // count to 2.
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MISMATCH);
    grow_and_request(WireDialect::AnthropicMessages);
    EXPECT_EQ(tracking.proven_checks, 2u);

    // Checked twice before it goes out: the second check has no proof of its own.
    agent.history.push_back({Role::User, {ai::TextBlock{"again"}}});
    // Built but not marked as sent: this check still has its proof against the last sent request,
    // which raises the count to 3.
    ASSERT_TRUE(request_body_build(agent, WireDialect::AnthropicMessages, false, false).has_value());
    EXPECT_EQ(tracking.proven_checks, 3u);
    // The same body is checked again without a send in between. The proof was used up by the first
    // check, so the bytes are compared; they are equal, which gives a match while the count stays
    // at 3.
    ASSERT_TRUE(request_body_build(agent, WireDialect::AnthropicMessages, false, false).has_value());
    EXPECT_EQ(tracking.proven_checks, 3u);
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
}

} // namespace
} // namespace quarnel::agent
