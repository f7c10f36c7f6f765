// What the exchange's cache report tells besides its reason: the calls a build-time fold cleared,
// told once at the next exchange, and the held cache-break marks of a body that no longer matched.
#include "agent/cache_report_items.h"
#include "agent/turn_event.h"

#include "agent/agent_session.h"
#include "agent/agent_state.h"
#include "agent/context/history_fold.h"
#include "agent/conversation_switch.h"
#include "agent/request_body.h"
#include "agent/request_prepare.h"
#include "agent/step_helpers.h"

#include "state/hash/fnv.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

using namespace std::chrono_literals;
using ai::ChatMessage;
using ai::Role;

// The prefix hashes the checks left to be taken, taken as a later check would take them: of the
// slot's own kept bytes, or of the other slot's bytes it is a prefix of.
void take_hash(CacheBreakValues& values, bool& unhashed, std::string_view own, std::string_view other)
{
    if (!unhashed)
        return;
    values.prefix_hash =
        state::fnv1a_64(own.size() == values.prefix_length ? own : other.substr(0, values.prefix_length));
    unhashed = false;
}

void cache_break_hashes_take(CacheBreakTracking& tracking)
{
    take_hash(tracking.previous, tracking.previous_unhashed, tracking.previous_prefix.bytes(),
              tracking.current_prefix.bytes());
    take_hash(tracking.current, tracking.current_unhashed, tracking.current_prefix.bytes(),
              tracking.previous_prefix.bytes());
}

// A conversation of `rounds` read calls with results of `bytes` bytes, ending in an answer.
std::vector<ChatMessage> cleared_items_history(size_t rounds, size_t bytes)
{
    std::vector<ChatMessage> history = {{Role::User, {ai::TextBlock{"fix the build"}}}};
    for (size_t i = 0; i < rounds; ++i) {
        const std::string id = "call_" + std::to_string(i);
        history.push_back({Role::Assistant, {ai::ToolUseBlock{id, "read", "{\"path\":\"f" + std::to_string(i) + ".rs\"}", ""}}});
        history.push_back({Role::User, {ai::ToolResultBlock{id, std::string(bytes, 'r'), false}}});
    }
    history.push_back({Role::Assistant, {ai::TextBlock{"done"}}});
    return history;
}

struct ClearedItemsListener final : TurnListener {
    std::vector<TurnEventKind> kinds;
    std::vector<std::string> items;
    std::optional<std::array<uint64_t, 2>> held;
    void on_event(const TurnEvent& event) override
    {
        kinds.push_back(event.kind);
        if (const auto* cleared = std::get_if<ClearedItemsPayload>(&event.payload))
            items = cleared->items;
        if (const auto* report = std::get_if<PendingCacheReportPayload>(&event.payload))
            held = report->words;
    }
};

TEST(CacheReportItems, AFoldNamesTheCallsItClearedAtTheNextExchangeOnly)
{
    RequestAssemblyState state;
    state.fold_setting = 1000;
    std::vector<ChatMessage> history = cleared_items_history(12, 800);
    std::vector<std::string> notices;
    const BuildFoldInputs in{.provider = "google", .dialect = ai::WireDialect::GeminiGenerateContent};
    const HistoryFoldOutcome folded = request_build_time_fold(state, history, in, notices);
    ASSERT_EQ(folded.cleared_results, 4u);
    EXPECT_TRUE(state.history_cleared);
    const std::vector<std::string> items = {"read f0.rs", "read f1.rs", "read f2.rs", "read f3.rs"};
    EXPECT_EQ(state.cleared_items, items);

    const PromptCacheProfile profile = prompt_cache_profile("google", 2, "m", false);
    const auto start = std::chrono::system_clock::time_point(1'700'000'000s);
    ClearedItemsListener told;
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, start), told);
    EXPECT_EQ(told.items, items);
    EXPECT_EQ(told.kinds, (std::vector<TurnEventKind>{TurnEventKind::CacheReason, TurnEventKind::ClearedItems,
                                                      TurnEventKind::CacheStats}));
    EXPECT_FALSE(state.history_cleared);
    EXPECT_TRUE(state.cleared_items.empty());

    // Below the threshold nothing is cleared and nothing is told.
    RequestAssemblyState quiet;
    quiet.fold_setting = 1000000;
    std::vector<ChatMessage> small = cleared_items_history(3, 800);
    request_build_time_fold(quiet, small, in, notices);
    EXPECT_FALSE(quiet.history_cleared);
    EXPECT_TRUE(quiet.cleared_items.empty());
}

TEST(CacheReportItems, ResultsRemovedWithTheirCallsCountAsClearedAndStandingOnesDoNot)
{
    std::vector<ChatMessage> history = cleared_items_history(3, 10);
    history.push_back({Role::Assistant, {ai::ToolUseBlock{"call_b", "bash", "{\"command\":\"ls -la\"}", ""}}});
    history.push_back({Role::User, {ai::ToolResultBlock{"call_b", "listing", false}}});
    const std::vector<ClearableCall> before = clearable_calls_take(history, 0);
    ASSERT_EQ(before.size(), 4u);
    EXPECT_EQ(before[3].name, "bash");
    // A result cleared before is not taken again.
    std::get<ai::ToolResultBlock>(history[2].blocks[0]).content = CLEARED_RESULT_TEXT;
    EXPECT_EQ(clearable_calls_take(history, 0).size(), 3u);
    EXPECT_EQ(clearable_calls_take(history, 4).size(), 3u) << "results from the given message on, their calls before";

    // call_0 cleared, call_1's pair removed, call_2 and the bash call standing.
    history.erase(history.begin() + 3, history.begin() + 5);
    EXPECT_EQ(cleared_items_after_fold(history, before), (std::vector<std::string>{"read f0.rs", "read f1.rs"}));
}

TEST(CacheReportItems, AMismatchedBodyHoldsItsBreakMarksOnce)
{
    CacheBreakTracking tracking;
    std::optional<std::array<uint64_t, 2>> held;
    const BodyMarks marks{4, 12, 0};
    cache_break_detect(tracking, "HEADconv-one|TOOLS", marks);
    cache_break_report_hold(tracking, held);
    EXPECT_FALSE(held) << "nothing to compare the first body with";
    cache_break_request_sent(tracking);

    // The conversation grew: still a match.
    cache_break_detect(tracking, "HEADconv-one-two|TOOLS", {4, 16, 0});
    cache_break_report_hold(tracking, held);
    EXPECT_FALSE(held);
    cache_break_request_sent(tracking);

    // An account change and an edited earlier message: the marks and the old prefix length.
    tracking.cause |= 0x10;
    cache_break_detect(tracking, "HEADconv-ONE-two|TOOLS", {4, 16, 0});
    ASSERT_EQ(tracking.verdict, CACHE_VERDICT_MISMATCH);
    cache_break_report_hold(tracking, held);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)[0], (uint64_t{0x10} << 16) | CACHE_BREAK_PREFIX_DIVERGED);
    EXPECT_EQ((*held)[1], 16u);
    EXPECT_EQ(tracking.cause, 0);
    EXPECT_EQ(tracking.prefix_flags, 0);

    // The exchange takes it and tells it once.
    RequestAssemblyState state;
    state.pending_cache_report = held;
    ClearedItemsListener told;
    const PromptCacheProfile profile = prompt_cache_profile("openai", 4, "m", false);
    exchange_cache_events(exchange_cache_report(state, profile, 0, 0, std::chrono::system_clock::time_point(1s)), told);
    EXPECT_EQ(told.held, held);
    EXPECT_FALSE(state.pending_cache_report);
}

// The body's prefix and the previous body's length of it are hashed in one pass: each hash must
// be the hash of its own bytes, whichever of the two lengths is longer.
TEST(CacheReportItems, ThePrefixHashesAreTheHashesOfTheirBytes)
{
    const std::string_view body = "HEADconv-one-two-three|TOOLS";
    struct Case {
        size_t old_length;  // 0: no earlier body
        bool old_bytes_same; // the earlier body began with this one's bytes
        BodyMarks marks;
        size_t prefix_length;
        bool diverged;
    };
    const Case cases[] = {
        {0, true, {4, 22, 0}, 22, false},
        {12, true, {4, 22, 0}, 22, false},  // the conversation grew
        {12, false, {4, 22, 0}, 22, true},  // and an earlier message changed
        {22, true, {4, 12, 0}, 12, false},  // it shrank: the old length is the longer
        {22, false, {4, 12, 0}, 12, true},
        {22, true, {4, 22, 0}, 22, false},  // the same length
        {22, true, {4, 22, 8}, 8, false},   // a cache point marks the prefix
        {99, true, {4, 22, 0}, 22, true},   // an old length past the body
    };
    for (const Case& c : cases) {
        CacheBreakTracking tracking;
        if (c.old_length != 0) {
            const uint64_t bytes_hash = state::fnv1a_64(body.substr(0, c.old_length));
            tracking.previous.prefix_hash = c.old_bytes_same ? bytes_hash : bytes_hash ^ 1;
            tracking.previous.prefix_length = c.old_length;
        }
        cache_break_detect(tracking, body, c.marks);
        cache_break_hashes_take(tracking);
        EXPECT_EQ(tracking.current.prefix_length, c.prefix_length) << c.old_length;
        EXPECT_EQ(tracking.current.prefix_hash, state::fnv1a_64(body.substr(0, c.prefix_length))) << c.old_length;
        EXPECT_EQ((tracking.prefix_flags & CACHE_BREAK_PREFIX_DIVERGED) != 0, c.diverged) << c.old_length;
    }
}

// A request takes the previous prefix's hash over the bytes it kept of it only while this body
// starts with those very bytes; whatever else happened to them (an earlier message changed, the
// request went out twice, the history was replaced, a shorter body) hashes the prefix whole, so the
// values and the verdict are the ones the whole hash gives.
TEST(CacheReportItems, TheKeptPrefixBytesServeOnlyABodyThatStartsWithThem)
{
    const std::string first = "HEADconv-one|TOOLS";
    const BodyMarks first_marks{4, 12, 0};
    struct Case {
        const char* name;
        std::string body;
        BodyMarks marks;
        bool sent_twice;      // the sender's step ran again before this body
        bool history_replaced; // the conversation was replaced (compaction, rewind, resume)
        bool diverged;
    };
    const Case cases[] = {
        {"grown", "HEADconv-one-two|TOOLS", {4, 16, 0}, false, false, false},
        {"grown with a cache point", "HEADconv-one-two|TOOLS", {4, 16, 12}, false, false, false},
        {"an earlier message changed", "HEADconv-ONE-two|TOOLS", {4, 16, 0}, false, false, true},
        {"the head changed", "HEAPconv-one-two|TOOLS", {4, 16, 0}, false, false, true},
        {"the same body", first, first_marks, false, false, false},
        {"shorter", "HEADconv|TOOLS", {4, 8, 0}, false, false, true},
        {"sent twice", "HEADconv-one-two|TOOLS", {4, 16, 0}, true, false, false},
        {"sent twice, then changed", "HEADconv-ONE-two|TOOLS", {4, 16, 0}, true, false, true},
    };
    for (const Case& c : cases) {
        RequestAssemblyState assembly;
        CacheBreakTracking& tracking = assembly.cache_break;
        cache_break_detect(tracking, first, first_marks);
        cache_break_request_sent(tracking);
        if (c.sent_twice)
            cache_break_request_sent(tracking);
        cache_break_detect(tracking, c.body, c.marks);
        cache_break_hashes_take(tracking);
        const size_t length = c.marks.cache_point != 0 ? c.marks.cache_point : c.marks.conversation_end;
        EXPECT_EQ(tracking.current.prefix_length, length) << c.name;
        EXPECT_EQ(tracking.current.prefix_hash, state::fnv1a_64(std::string_view(c.body).substr(0, length))) << c.name;
        EXPECT_EQ((tracking.prefix_flags & CACHE_BREAK_PREFIX_DIVERGED) != 0, c.diverged) << c.name;
        EXPECT_EQ(tracking.verdict, c.diverged ? CACHE_VERDICT_MISMATCH : CACHE_VERDICT_MATCH) << c.name;
    }
}

// Through a conversation's requests, each body growing from the one before, the bytes kept for the
// next request are always this body's prefix (taken over from the previous ones and grown by what
// was added), also when a body is checked again before it goes out or one changes an earlier byte.
TEST(CacheReportItems, TheKeptPrefixBytesFollowEveryRequestOfAConversation)
{
    struct Step {
        const char* name;
        std::string body;
        BodyMarks marks;
        bool checked_again; // built and checked once more before it went out
        bool diverged;
    };
    const Step steps[] = {
        {"the first request", "HEADa|TOOLS", {4, 5, 0}, false, false},
        {"grown", "HEADab|TOOLS", {4, 6, 0}, false, false},
        {"grown, checked again", "HEADabc|TOOLS", {4, 7, 0}, true, false},
        {"grown after a second check", "HEADabcd|TOOLS", {4, 8, 0}, false, false},
        {"grown up to a cache point", "HEADabcdef|TOOLS", {4, 10, 9}, false, false},
        {"an earlier byte changed", "HEADaXcdefg|TOOLS", {4, 11, 0}, false, true},
        {"grown again", "HEADaXcdefgh|TOOLS", {4, 12, 0}, true, false},
        {"the same body", "HEADaXcdefgh|TOOLS", {4, 12, 0}, false, false},
        {"shorter", "HEADaXc|TOOLS", {4, 7, 0}, false, true},
    };
    CacheBreakTracking tracking;
    for (const Step& step : steps) {
        tracking.prefix_flags = 0;
        const size_t length = step.marks.cache_point != 0 ? step.marks.cache_point : step.marks.conversation_end;
        const std::string_view prefix = std::string_view(step.body).substr(0, length);
        for (int check = 0; check < (step.checked_again ? 2 : 1); ++check) {
            cache_break_detect(tracking, step.body, step.marks);
            EXPECT_EQ(tracking.current.prefix_length, length) << step.name;
            // Taken in a copy, so that the run goes on with the hashes its checks left for later.
            CacheBreakTracking taken = tracking;
            cache_break_hashes_take(taken);
            EXPECT_EQ(taken.current.prefix_hash, state::fnv1a_64(prefix)) << step.name;
            EXPECT_EQ(tracking.current_prefix, prefix) << step.name << ", check " << check;
            EXPECT_EQ((tracking.prefix_flags & CACHE_BREAK_PREFIX_DIVERGED) != 0, step.diverged) << step.name;
        }
        cache_break_request_sent(tracking);
        EXPECT_EQ(tracking.previous_prefix, prefix) << step.name;
        EXPECT_TRUE(tracking.current_prefix.empty()) << step.name;
    }
}

// The check that reads the kept bytes where a large body stands (a small one's are copied) gives
// what the copying one gives at every request (values, flags, verdicts and kept bytes, also for a
// second check or a request sent twice), as long as the bytes are kept before the buffer changes:
// taken with the large buffer, which its writer gets back new and empty with the room asked for.
TEST(CacheReportItems, ReadingTheKeptBytesInTheBodysBufferKeepsWhatACopyWould)
{
    constexpr size_t TAKE_ABOVE = 100;
    constexpr size_t FRESH_ROOM = 40;
    struct Step {
        const char* name;
        std::string conversation;
        size_t cache_back;  // the cache point this many bytes before the conversation's end; 0: none
        bool checked_again; // built and checked once more before it went out
        bool sent_twice;
        bool large_buffer;  // the buffer grew past TAKE_ABOVE
    };
    const Step steps[] = {
        {"the first request", "one-two-three", 0, false, false, false},
        {"grown", "one-two-three-four", 0, false, false, true},
        {"grown, checked again", "one-two-three-four-five", 0, true, false, false},
        {"grown up to a cache point", "one-two-three-four-five-six", 5, false, false, true},
        {"an earlier byte changed", "one-TWO-three-four-five-six", 0, false, false, false},
        {"grown, sent twice", "one-TWO-three-four-five-six-seven", 0, false, true, true},
        {"the same body", "one-TWO-three-four-five-six-seven", 0, false, false, false},
        {"shorter", "one-TWO", 0, true, false, true},
        {"grown again", "one-TWO-three", 0, false, false, false},
    };
    CacheBreakTracking copied;
    CacheBreakTracking in_place;
    std::string buffer; // the writer's
    for (const Step& step : steps) {
        const std::string body = "HEAD{\"messages\":[" + step.conversation + "]|TOOLS";
        const size_t conversation_end = body.size() - std::string_view("|TOOLS").size();
        const BodyMarks marks{4, conversation_end, step.cache_back != 0 ? conversation_end - step.cache_back : 0};
        for (int check = 0; check < (step.checked_again ? 2 : 1); ++check) {
            cache_break_detect(copied, body, marks);
            const bool read_there = in_place.previous_prefix.borrows(buffer) || in_place.current_prefix.borrows(buffer);
            cache_break_bytes_keep(in_place, buffer, TAKE_ABOVE, FRESH_ROOM);
            if (read_there) {
                EXPECT_LE(buffer.capacity(), TAKE_ABOVE) << step.name << ": a large buffer is taken, a new one given";
            }
            buffer.clear();
            if (step.large_buffer)
                buffer.reserve(2 * TAKE_ABOVE);
            buffer.append(body);
            const char* written = buffer.data();
            cache_break_detect_in_place(in_place, buffer, marks, TAKE_ABOVE);
            EXPECT_EQ(buffer.data(), written) << step.name << ": the body stays where it was written";
            EXPECT_EQ(buffer, body) << step.name;
            EXPECT_EQ(in_place.current, copied.current) << step.name;
            EXPECT_EQ(in_place.current_prefix, copied.current_prefix.bytes()) << step.name;
            EXPECT_EQ(in_place.previous_prefix, copied.previous_prefix.bytes()) << step.name;
            EXPECT_EQ(in_place.current_unhashed, copied.current_unhashed) << step.name;
            EXPECT_EQ(in_place.verdict, copied.verdict) << step.name;
            EXPECT_EQ(in_place.stable_flags, copied.stable_flags) << step.name;
            EXPECT_EQ(in_place.prefix_flags, copied.prefix_flags) << step.name;
            CacheBreakTracking hashed_copied = copied;
            CacheBreakTracking hashed_in_place = in_place;
            cache_break_hashes_take(hashed_copied);
            cache_break_hashes_take(hashed_in_place);
            EXPECT_EQ(hashed_in_place.current, hashed_copied.current) << step.name;
            EXPECT_EQ(hashed_in_place.previous, hashed_copied.previous) << step.name;
        }
        for (int sent = 0; sent < (step.sent_twice ? 2 : 1); ++sent) {
            cache_break_request_sent(copied);
            cache_break_request_sent(in_place);
        }
        EXPECT_EQ(in_place.previous, copied.previous) << step.name;
        EXPECT_EQ(in_place.previous_prefix, copied.previous_prefix.bytes()) << step.name;
        EXPECT_TRUE(in_place.current_prefix.empty()) << step.name;
    }
    // Kept before the buffer went to another use, the bytes are the tracking's own.
    const std::string kept(in_place.previous_prefix.bytes());
    cache_break_bytes_keep(in_place, buffer, TAKE_ABOVE, FRESH_ROOM);
    buffer.assign(buffer.size(), '#');
    EXPECT_EQ(in_place.previous_prefix, kept);

    // Bytes kept with a whole buffer taken serve a body that starts with them like any others.
    CacheBreakTracking tracking;
    std::string large;
    large.reserve(2 * TAKE_ABOVE);
    large = "HEAD{\"messages\":[one-two]|TOOLS";
    const size_t first_end = large.size() - std::string_view("|TOOLS").size();
    cache_break_detect_in_place(tracking, large, {4, first_end, 0}, TAKE_ABOVE);
    cache_break_request_sent(tracking);
    cache_break_bytes_keep(tracking, large, TAKE_ABOVE, FRESH_ROOM);
    const std::string grown = "HEAD{\"messages\":[one-two]-three]|TOOLS";
    const size_t grown_end = grown.size() - std::string_view("|TOOLS").size();
    cache_break_detect(tracking, grown, {4, grown_end, 0});
    EXPECT_EQ(tracking.verdict, CACHE_VERDICT_MATCH);
    EXPECT_EQ(tracking.current_prefix, std::string_view(grown).substr(0, grown_end));
}

// A conversation's prefix is hashed only once a comparison needs its hash: a first request and
// each request that starts with the previous one's bytes hash none of it, and a body that does
// not (or a second check, or a request sent twice) takes the hashes with the same verdicts.
TEST(CacheReportItems, APrefixIsHashedOnlyWhenAComparisonNeedsIt)
{
    struct Step {
        const char* name;
        std::string body;
        BodyMarks marks;
        bool sent;     // the request went out after the check
        bool unhashed; // the current prefix's hash is still to be taken
        uint8_t verdict;
    };
    const Step steps[] = {
        {"the first request", "HEADa|TOOLS", {4, 5, 0}, true, true, CACHE_VERDICT_NOTHING},
        {"grown", "HEADab|TOOLS", {4, 6, 0}, true, true, CACHE_VERDICT_MATCH},
        {"grown, checked", "HEADabc|TOOLS", {4, 7, 0}, false, true, CACHE_VERDICT_MATCH},
        {"checked again", "HEADabc|TOOLS", {4, 7, 0}, true, false, CACHE_VERDICT_MATCH},
        {"grown from hashed bytes", "HEADabcd|TOOLS", {4, 8, 0}, true, false, CACHE_VERDICT_MATCH},
        {"an earlier byte changed", "HEADXbcde|TOOLS", {4, 9, 0}, true, false, CACHE_VERDICT_MISMATCH},
        {"shorter than the previous", "HEADXb|TOOLS", {4, 6, 0}, true, false, CACHE_VERDICT_MISMATCH},
    };
    CacheBreakTracking tracking;
    for (const Step& step : steps) {
        cache_break_detect(tracking, step.body, step.marks);
        EXPECT_EQ(tracking.current_unhashed, step.unhashed) << step.name;
        EXPECT_EQ(tracking.verdict, step.verdict) << step.name;
        CacheBreakTracking taken = tracking;
        cache_break_hashes_take(taken);
        EXPECT_EQ(taken.current.prefix_hash, state::fnv1a_64(std::string_view(step.body).substr(0, step.marks.conversation_end)))
            << step.name;
        if (step.sent)
            cache_break_request_sent(tracking);
    }
    // Sent twice after a first request: the bytes go, the hash is taken before they do.
    CacheBreakTracking twice;
    cache_break_detect(twice, "HEADa|TOOLS", {4, 5, 0});
    cache_break_request_sent(twice);
    cache_break_request_sent(twice);
    EXPECT_FALSE(twice.previous_unhashed);
    EXPECT_EQ(twice.previous.prefix_hash, state::fnv1a_64("HEADa"));
    cache_break_detect(twice, "HEADab|TOOLS", {4, 6, 0});
    EXPECT_EQ(twice.verdict, CACHE_VERDICT_MATCH);
}

// Replacing the history (compaction, rewind, resume) forgets the kept bytes with the values; a
// switch to another conversation parks them with the conversation and brings them back with it.
TEST(CacheReportItems, TheKeptPrefixBytesGoWithTheHistory)
{
    AgentState agent;
    agent_conversation_switch(agent, {ChatMessage{Role::User, {ai::TextBlock{"look at the parser"}}}}, "main");
    const auto tracking = [&]() -> CacheBreakTracking& { return agent_turn_scratch(agent).assembly.cache_break; };
    cache_break_detect(tracking(), "HEADconv-one|TOOLS", {4, 12, 0});
    cache_break_request_sent(tracking());
    ASSERT_EQ(tracking().previous_prefix, "HEADconv-one");

    agent_conversation_switch(agent, {ChatMessage{Role::User, {ai::TextBlock{"the pair's words"}}}}, "pair");
    EXPECT_TRUE(tracking().previous_prefix.empty()) << "the other conversation starts without them";
    agent_conversation_switch(agent, {ChatMessage{Role::User, {ai::TextBlock{"look at the parser"}}}}, "main");
    EXPECT_EQ(tracking().previous_prefix, "HEADconv-one") << "back with the main conversation";
    EXPECT_TRUE(tracking().previous.prefix_hash.has_value());

    agent_replace_history(agent, {ChatMessage{Role::User, {ai::TextBlock{"a summary"}}}});
    EXPECT_TRUE(tracking().previous_prefix.empty());
    EXPECT_TRUE(tracking().current_prefix.empty());
    EXPECT_FALSE(tracking().previous.prefix_hash.has_value());
}

} // namespace
} // namespace quarnel::agent
