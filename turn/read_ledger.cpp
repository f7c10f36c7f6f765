/*
 * Finds out whether a new file read repeats text the model can still see earlier in the
 * conversation, and cuts out the repeated part. The ledger keeps past reads with the ids of their
 * tool calls, newest at the back. The caller first estimates how close the history is to being
 * cleared or folded; that pressure then decides which old results still count as visible. A read
 * that is wholly covered yields the turn where it was shown, while a partly covered one is
 * rewritten with a one-line marker in place of the known lines. Reads are matched only when path
 * and content hash agree.
 */
#include "turn/read_ledger.h"

#include "agent/agent_session.h"
#include "agent/context/history_fold.h"
#include "agent/context/history_size.h"
#include "agent/request_assembly.h"
#include "agent/run/harness_reads.h"
#include "turn/batch_checks.h"

#include <algorithm>
#include <filesystem>

namespace quarnel::turn {

namespace {

// Paths are compared component by component, so "a//b" equals "a/b", but nothing is resolved:
// "./a" and "a" differ. The hash ensures that a file changed since the earlier read never counts
// as already seen.
bool same_version(const tools::ReadRecord& a, const tools::ReadRecord& b)
{
    const std::filesystem::path pa(a.path), pb(b.path);
    return a.raw_hash == b.raw_hash && std::equal(pa.begin(), pa.end(), pb.begin(), pb.end());
}

// Tool results also travel in messages with the user role, so the role alone would count them as
// turns.
bool is_person_turn(const ai::ChatMessage& message)
{
    if (message.role != ai::Role::User)
        return false;
    for (const ai::ContentBlock& block : message.blocks)
        if (std::holds_alternative<ai::ToolResultBlock>(block))
            return false;
    return agent::person_words_of(message).has_value();
}


} // namespace

ViewPressure view_pressure(agent::AgentState& agent)
{
    const agent::RequestAssemblyState& assembly = agent::agent_turn_scratch(agent).assembly;
    const uint64_t threshold = agent::fold_threshold_tokens(assembly.fold_setting, agent.context_gate.window_known,
                                                            agent.context_gate.window,
                                                            agent::account_provider(agent.account_text));
    // A threshold of zero means no pressure, whatever the size of the history.
    if (threshold == 0)
        return ViewPressure::None;
    const std::vector<ai::ChatMessage>& history = agent.history;
    // The last reported input size is preferred; when it is absent or zero, the size is estimated
    // from the history.
    const uint64_t used = assembly.last_input_tokens.value_or(0) != 0 ? *assembly.last_input_tokens
                                                                      : agent::history_token_estimate(history);
    if (agent::turn_provider_is_anthropic_native(assembly.not_anthropic_native, agent.account_text,
                                                 assembly.identity_has_anthropic_native_rows)) {
        // Pressure starts at three quarters of the threshold, 75000 tokens for 100000. Once the
        // server has cleared something it stays on even if usage has dropped.
        if (assembly.fold.server_cleared == 0 && used < threshold - threshold / 4)
            return ViewPressure::None;
        return ViewPressure::AnthropicNative;
    }
    // Here it starts at seven eighths: 87500 for a threshold of 100000.
    if (used < threshold - threshold / 8)
        return ViewPressure::None;
    // The estimate is raised to at least the threshold, so the plan is worked out as if the fold
    // were already due. If there is still nothing to fold, results are not at risk.
    const agent::FoldInputs fold{.estimate_tokens = std::max(used, threshold),
                                 .threshold = threshold,
                                 .basis = threshold / 3,
                                 .start = assembly.fold.keep_index,
                                 .write_percent = 125};
    return agent::fold_plan_compute(history, fold) ? ViewPressure::Fold : ViewPressure::None;
}

// Walks from the newest block to the oldest, so the running counts at the match are the results
// and messages that came after it. The walk goes on to the start of the history to detect a second
// result with the same id.
std::optional<uint64_t> result_in_view_turn(const std::vector<ai::ChatMessage>& history, std::string_view id,
                                            ViewPressure pressure)
{
    std::optional<size_t> found_message;
    const ai::ToolResultBlock* found = nullptr;
    // The results newer than the found one, and the messages holding them.
    uint64_t newer_results = 0;
    uint64_t newer_messages = 0;
    uint64_t results_so_far = 0;
    uint64_t messages_so_far = 0;
    for (size_t m = history.size(); m-- > 0;) {
        bool holds_result = false;
        for (size_t b = history[m].blocks.size(); b-- > 0;) {
            const auto* result = std::get_if<ai::ToolResultBlock>(&history[m].blocks[b]);
            if (!result)
                continue;
            if (result->tool_use_id == id) {
                if (found)
                    return std::nullopt; // two results for one call: neither counts
                found = result;
                found_message = m;
                // Copied before this result is counted itself. Later results in the same message
                // are included here, but that message is not among the newer messages.
                newer_results = results_so_far;
                newer_messages = messages_so_far;
            }
            ++results_so_far;
            holds_result = true;
        }
        if (holds_result)
            ++messages_so_far;
    }
    // A result whose text has been replaced by the cleared marker can no longer be referred to.
    if (!found || found->content == TEXT_CLEARED_RESULT)
        return std::nullopt;
    switch (pressure) {
    case ViewPressure::None: break;
    case ViewPressure::AnthropicNative: {
        // Calls in the last message will bring further results, and at least one is assumed. One
        // call and one newer result make 2, which is still in view; a second newer result makes 3
        // and is not.
        uint64_t calls = 0;
        for (const ai::ContentBlock& block : history.back().blocks)
            calls += std::holds_alternative<ai::ToolUseBlock>(block) ? 1 : 0;
        if (std::max<uint64_t>(calls, 1) + newer_results > 2)
            return std::nullopt;
        break;
    }
    case ViewPressure::Fold:
        // Counts messages, not results, so a batch of parallel results in one message weighs as
        // one.
        if (newer_messages > 6)
            return std::nullopt;
        break;
    }
    // Turns are counted from 1: a result after the first person message and before the second
    // belongs to turn 1.
    uint64_t turn = 0;
    for (size_t m = 0; m < *found_message; ++m)
        if (is_person_turn(history[m]))
            ++turn;
    return turn;
}

std::vector<VisibleWindow> visible_read_windows(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                                const tools::ReadRecord& record, std::string_view id,
                                                ViewPressure pressure)
{
    std::vector<VisibleWindow> windows;
    for (const ReadLedgerEntry& entry : ledger) {
        // The read being judged may already be in the ledger and must not count as its own earlier
        // copy.
        if (entry.id == id || !same_version(entry.record, record))
            continue;
        const std::optional<uint64_t> turn = result_in_view_turn(history, entry.id, pressure);
        if (!turn)
            continue;
        for (const auto& [first, last] : entry.record.ranges)
            windows.push_back({first, last, *turn});
    }
    // The single merging pass below relies on this order.
    std::sort(windows.begin(), windows.end(), [](const VisibleWindow& a, const VisibleWindow& b) {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    });
    std::vector<VisibleWindow> merged;
    for (const VisibleWindow& w : windows) {
        if (!merged.empty()) {
            VisibleWindow& previous = merged.back();
            // Touching windows join as well: 1–10 and 11–20 become 1–20. An end of UINT64_MAX is
            // kept as it is, because adding one would wrap to 0.
            const uint64_t next = previous.last == UINT64_MAX ? UINT64_MAX : previous.last + 1;
            if (w.first <= next) {
                // The maximum matters when the window lies inside the previous one: 5–10 after
                // 1–100 must not shorten it. The later turn wins, since only by then had the whole
                // merged window been shown.
                previous.last = std::max(previous.last, w.last);
                previous.turn = std::max(previous.turn, w.turn);
                continue;
            }
        }
        merged.push_back(w);
    }
    return merged;
}

// Looks first for one earlier read that holds all the ranges, newest first, and then for several
// reads that hold them together. Reads of 1–20 in turn 2 and 21–40 in turn 4 cover 1–40 with turn
// 4.
std::optional<uint64_t> earlier_read_cover(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                           const tools::ReadRecord& record, std::string_view id, ViewPressure pressure)
{
    auto inside = [](const std::pair<uint64_t, uint64_t>& w, uint64_t first, uint64_t last) {
        return first <= w.first && w.second <= last;
    };
    for (auto it = ledger.rbegin(); it != ledger.rend(); ++it) {
        if (it->id == id || !same_version(it->record, record))
            continue;
        // A record without ranges passes this test for any read of the same version; the combined
        // search below rejects it.
        const bool covers = std::all_of(record.ranges.begin(), record.ranges.end(), [&](const auto& w) {
            return std::any_of(it->record.ranges.begin(), it->record.ranges.end(),
                               [&](const auto& e) { return inside(w, e.first, e.second); });
        });
        if (!covers)
            continue;
        // If the covering read is out of view, older ones are still tried.
        if (const std::optional<uint64_t> turn = result_in_view_turn(history, it->id, pressure))
            return turn;
    }
    const std::vector<VisibleWindow> visible = visible_read_windows(ledger, history, record, id, pressure);
    if (visible.empty() || record.ranges.empty())
        return std::nullopt;
    uint64_t turn = 0;
    for (const auto& w : record.ranges) {
        const auto cover = std::find_if(visible.begin(), visible.end(),
                                        [&](const VisibleWindow& v) { return inside(w, v.first, v.last); });
        if (cover == visible.end())
            return std::nullopt;
        turn = std::max(turn, cover->turn);
    }
    return turn;
}

std::optional<ElidedRead> read_overlap_elide(const ReadLedger& ledger, const std::vector<ai::ChatMessage>& history,
                                             const tools::ReadRecord& record, std::string_view id,
                                             std::string_view text, ViewPressure pressure)
{
    // Only a single range of at least two lines is handled, because the text is mapped to file
    // lines by counting from its start.
    if (record.ranges.size() != 1 || record.ranges[0].first >= record.ranges[0].second)
        return std::nullopt;
    const uint64_t lo = record.ranges[0].first, hi = record.ranges[0].second;
    const uint64_t n = hi - lo + 1;
    std::optional<VisibleWindow> best;
    uint64_t best_overlap = 0;
    for (const VisibleWindow& v : visible_read_windows(ledger, history, record, id, pressure)) {
        // Skips windows that do not touch the range and those that hold all of it, so a chosen
        // window always leaves some lines to show.
        if (v.last < lo || v.first > hi || (v.first <= lo && hi <= v.last))
            continue;
        const uint64_t l = std::max(lo, v.first), m = std::min(hi, v.last);
        if (m - l + 1 > best_overlap) {
            best_overlap = m - l + 1;
            best = VisibleWindow{l, m, v.turn};
        }
    }
    // The overlap must be at least 20 lines and 30 percent of the read. For 100 lines, 25 known
    // ones are not enough and 30 are.
    if (!best || best_overlap < 20 || best_overlap * 100 < n * 30)
        return std::nullopt;
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t end = text.find('\n', start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    const bool ends_with_newline = text.ends_with('\n');
    // A closing newline leaves an empty last piece that is not a line; it is dropped here and the
    // newline put back at the end.
    if (ends_with_newline)
        pieces.pop_back();
    // With fewer pieces than lines the text does not match its range, and the indexing below would
    // run past the end.
    if (pieces.size() < n)
        return std::nullopt;
    const uint64_t l = best->first, m = best->last;
    ElidedRead out;
    auto join = [&](uint64_t from, uint64_t to) { // file lines, inclusive
        for (uint64_t line = from; line <= to; ++line) {
            if (!out.text.empty())
                out.text += '\n';
            out.text += pieces[line - lo];
        }
    };
    if (lo < l)
        join(lo, l - 1);
    if (!out.text.empty())
        out.text += '\n';
    out.text += "[lines " + std::to_string(l) + "–" + std::to_string(m) + " unchanged since turn "
        + std::to_string(best->turn) + ": it is above]";
    if (m < hi)
        join(m + 1, hi);
    // Whatever follows the file lines in the text is kept after them.
    for (size_t i = n; i < pieces.size(); ++i) {
        out.text += '\n';
        out.text += pieces[i];
    }
    if (ends_with_newline)
        out.text += '\n';
    // The windows name only the lines still present, 1–39 and 81–100 in that example, so a record
    // made from them does not claim the elided ones.
    if (lo < l)
        out.windows.emplace_back(lo, l - 1);
    if (m < hi)
        out.windows.emplace_back(m + 1, hi);
    return out;
}

void read_ledger_push(ReadLedger& ledger, tools::ReadRecord record, std::string id)
{
    // The oldest read is dropped when the ledger is full, so later reads are no longer compared
    // with it.
    if (ledger.size() >= READ_LEDGER_MAX)
        ledger.pop_front();
    ledger.push_back({std::move(record), std::move(id)});
}

// Only a suffix of digits, or two digit groups around a dash, is removed: "a.cpp:12-30" becomes
// "a.cpp", while "C:\a.txt" stays whole. Just the last colon is looked at, so "a.cpp:12:5" becomes
// "a.cpp:12".
std::string_view path_strip_line_suffix(std::string_view text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return text;
    const std::string_view rest = text.substr(colon + 1);
    const size_t dash = rest.find('-');
    const bool reference = dash == std::string_view::npos
        ? ascii_digits_only(rest)
        : ascii_digits_only(rest.substr(0, dash)) && ascii_digits_only(rest.substr(dash + 1));
    return reference ? text.substr(0, colon) : text;
}

// Windows 1 to 39 and 81 to 100 give "1–39, 81–100"; an empty list gives an empty string.
std::string windows_text(const std::vector<std::pair<uint64_t, uint64_t>>& windows)
{
    std::string out;
    for (const auto& [first, last] : windows) {
        if (!out.empty())
            out += ", ";
        out += std::to_string(first) + "–" + std::to_string(last);
    }
    return out;
}

} // namespace quarnel::turn
