// app/side_answers.cpp: the side question's steps in its window and a job's usage in the totals.
#include "app/side_answers.h"
#include "app/app_state.h"
#include "app/stream_state.h"
#include "session/app_event_parts.h"

#include <algorithm>

#include "accounts/catalog/usage_cost.h"
#include "agent/planning/suggestion_stars.h"
#include "app/limits/live_usage.h"
#include "app/models/model_ref_rules.h"
#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "app/side_question_state.h"
#include "app/models/models_state.h"

namespace quarnel::app {

namespace {

// The side answer's steps by their kind word: E = k - 2 from 2 on; the result kinds 0 and 1 are
// the complete answer (3).
enum class SideStep : uint8_t { Accepted, Tool, Text, Complete, Failed };

// Kinds 0, 1 and 5 all come out as Complete, 3 as Tool, 4 as Text and 6 as Failed; 2, and anything
// from 7 up, falls to the default, Accepted. So a Complete step alone does not tell a result kind:
// side_answer_apply looks at the raw number again before it writes statistics.
SideStep side_step_of(uint8_t k)
{
    switch (k < 2 ? 3 : k - 2) {
    case 1: return SideStep::Tool;
    case 2: return SideStep::Text;
    case 3: return SideStep::Complete;
    case 4: return SideStep::Failed;
    default: return SideStep::Accepted;
    }
}

// The answer's own stars run up to three in the window.
constexpr uint32_t STARS_SHOWN_MAX = 3;

// Drops only the window's share of the stop flag and does not set it, so letting go of a finished
// request does not read as a stop to another holder of the flag.
void btw_release(SideQuestionState& btw)
{
    btw.cancel.reset();
}

// Entries stay in the order of first use, so two uses of grep and one of read give "grep ×2, read
// ×1".
std::string tally_text_of(const std::vector<std::pair<std::string, uint32_t>>& tally)
{
    std::string out;
    for (const auto& [name, count] : tally) {
        if (!out.empty())
            out += ", ";
        out += name;
        out += " \xC3\x97"; // ×
        out += std::to_string(count);
    }
    return out;
}

// The name is sanitized before the lookup, so the tally, its joined text and the activity line all
// hold the same terminal-safe form, and raw names that sanitize alike share one count. Uses of
// grep, read and grep again leave the activity at "reading grep… · grep ×2, read ×1".
void tool_step(BtwExchange& row, std::string_view tool)
{
    std::string name;
    text::push_sanitized_text(tool, name);
    auto found = std::find_if(row.tally.begin(), row.tally.end(), [&](const auto& entry) { return entry.first == name; });
    if (found == row.tally.end())
        row.tally.emplace_back(name, 1);
    else
        ++found->second;
    row.tally_text = tally_text_of(row.tally);
    // Counts uses, not distinct names: a second use of the same tool is enough to show the tally,
    // while a single use would only repeat the name already in the line.
    uint64_t uses = 0;
    for (const auto& entry : row.tally)
        uses += entry.second;
    row.activity = state::translate_filled("reading {}\xE2\x80\xA6", {name});
    if (uses > 1)
        row.activity += " \xC2\xB7 " + row.tally_text;
    row.state = BTW_WORKING;
}

// Each piece is appended twice: untouched to `answer_raw`, and in terminal-safe form to `answer`.
// A piece that is safe as a whole skips the decoding.
void text_step(BtwExchange& row, std::string_view text)
{
    row.state = BTW_WAITING;
    row.answer_raw += text;
    if (text::text_is_terminal_safe(text)) {
        row.answer += text;
        return;
    }
    // Line feeds stay, carriage returns go, anything else unsafe becomes its stand-in.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        // A step of length 0 still moves on by one byte, otherwise the loop would never end on it.
        pos += step.length == 0 ? 1 : step.length;
        // Undecodable bytes become U+FFFD, the replacement character.
        if (!step.valid)
            row.answer += "\xEF\xBF\xBD";
        else if (step.code_point == '\n')
            row.answer += '\n';
        else if (step.code_point != '\r')
            text::push_sanitized_char(step.code_point, row.answer);
    }
}

// Replaces the window's choices with the suggestions of a complete answer, ordered by their stars.
// `choices` and `ratings` are filled in step, so index i means the same suggestion in both, and
// the selection bits are cleared because they refer to the old positions.
void suggestions_take(SideQuestionState& btw, const std::vector<std::string>& texts)
{
    std::vector<StarredSuggestion> items;
    for (const std::string& text : texts) {
        const agent::SuggestionStars read = agent::parse_suggestion_stars(text);
        items.push_back({read.rank, std::string(read.text)});
    }
    if (items.size() > 1) {
        // Positions are sorted instead of the items because suggestion_star_order compares by
        // index into `items`, which therefore must not move until the order is settled. The stable
        // sort keeps suggestions that compare equal in the order the answer gave them.
        std::vector<size_t> order(items.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t i, size_t j) { return suggestion_star_order(items, i, j) < 0; });
        std::vector<StarredSuggestion> sorted;
        for (size_t i : order)
            sorted.push_back(std::move(items[i]));
        items = std::move(sorted);
    }
    btw.choices.clear();
    btw.ratings.clear();
    btw.selected = 0;
    uint32_t most = 0;
    for (StarredSuggestion& item : items) {
        // The first empty text in sorted order ends the list, and whatever follows it is left out
        // too.
        if (item.text.empty())
            break;
        // Stars of 5 and 2 give ratings 3 and 2 and a width of 3; the cap also keeps the values
        // within a byte.
        most = std::max(most, item.stars);
        btw.ratings.push_back(uint8_t(std::min(item.stars, STARS_SHOWN_MAX)));
        btw.choices.push_back(std::move(item.text));
    }
    btw.rating_width = uint8_t(std::min(most, STARS_SHOWN_MAX));
}

// An empty account never counts as current, whatever the model; otherwise the pair is joined as
// "model@account" and matched by the shared reference rules.
bool is_current(const AppState& state, std::string_view model, std::string_view account)
{
    if (account.empty())
        return false;
    return model_ref_matches(std::string(model) + "@" + std::string(account), state.current_model,
                             state.current_account);
}

// The answer's cost as the statistics line shows it, counted into the live usage on the way.
std::optional<uint64_t> side_cost_count(AppState& state, const session::AppEventSideAnswer& event)
{
    // The live usage follows the current model and account. An answer from another one adds only a
    // cost the provider reported, and without such a cost it returns none, so the line has no
    // price to show.
    LiveUsage& live = state.models->live_usage;
    const std::optional<uint64_t> reported = event.usage.billed;
    if (!is_current(state, event.model, event.account)) {
        if (reported) {
            live.cost = ai::saturating_add(live.cost, *reported);
            live.cost_known = true;
        }
        return reported;
    }
    std::optional<uint64_t> cost = reported;
    // The price table is only a fallback for a missing reported cost. The computed value goes to
    // the statistics line, while live_usage_add gets the usage itself.
    if (!cost && live.prices)
        cost = accounts::compute_usage_cost(live.prices, event.account, event.usage);
    live_usage_add(live, event.model, event.account, event.usage);
    return cost;
}

void stats_write(AppState& state, const session::AppEventSideAnswer& event, bool current_row)
{
    SideAnswerStats stats;
    stats.input = event.usage.input;
    stats.cached = event.usage.cache_read;
    stats.output = event.usage.output;
    // Besides giving the value, this call adds the answer to the live usage, so it has to run
    // before the early return below: an answer whose row is no longer the last one is still paid
    // for.
    stats.cost = side_cost_count(state, event);
    stats.elapsed_ms = event.elapsed_ms;
    switch (event.ending) {
    case session::SideAnswerEnding::Normal: stats.end = SideAnswerEnd::Normal; break;
    case session::SideAnswerEnding::CutAtLength: stats.end = SideAnswerEnd::Cut; break;
    case session::SideAnswerEnding::Stopped: stats.end = SideAnswerEnd::Stopped; break;
    case session::SideAnswerEnding::WantedTool: stats.end = SideAnswerEnd::WantedTool; break;
    }
    stats.tool = event.wanted_tool;
    if (!current_row)
        return;
    // Relies on the caller having checked that the thread is not empty.
    BtwExchange& row = state.side_question->thread.back();
    std::string line = side_answer_stats_line(stats);
    // The activity left by tool_step is appended, so the closing note also tells which tools were
    // used.
    if (!row.activity.empty())
        line += " \xC2\xB7 " + row.activity;
    row.note = std::move(line);
}

} // namespace

void side_answer_apply(AppState& state, session::AppEventSideAnswer&& event)
{
    SideQuestionState& btw = *state.side_question;
    // Complete and Failed both clear `waiting`, so a further step with the same number is dropped
    // here and cannot be counted twice.
    if (btw.thread.empty() || !btw.waiting || event.answer.request != btw.request)
        return;
    // Taken before the switch, because the end steps clear `btw.stopped` and the code after that
    // still needs the answer. A stopped question ignores further tools, text and suggestions, but
    // its end still frees the window, and a result still counts its cost.
    const bool stopped = btw.stopped && btw.stopped_request == btw.request;
    BtwExchange& row = btw.thread.back();
    const bool current_row = row.request == btw.request;
    switch (side_step_of(event.step)) {
    case SideStep::Tool:
        if (!stopped)
            tool_step(row, event.answer.text);
        break;
    case SideStep::Text:
        if (!stopped)
            text_step(row, event.answer.text);
        break;
    case SideStep::Complete:
        row.state = BTW_WHOLE;
        btw_release(btw);
        btw.waiting = false;
        btw.stopped = false;
        if (!stopped)
            suggestions_take(btw, event.answer.items);
        break;
    case SideStep::Failed:
        btw_release(btw);
        btw.waiting = false;
        // Choices, ratings, width and selection are cleared together so that none describes a list
        // that is gone; this happens for a stopped question as well.
        btw.choices.clear();
        btw.ratings.clear();
        btw.rating_width = 0;
        btw.selected = 0;
        // A failure after a stop ends the request silently, leaving the row's state and note as
        // they were.
        if (stopped) {
            btw.stopped = false;
            return;
        }
        if (current_row) {
            row.state = BTW_FAILED;
            row.note = std::string(state::translate_ui_text("no answer: ")) +
                       std::string(text::display_safe_text(event.answer.text).view());
        }
        return;
    case SideStep::Accepted:
        if (!stopped)
            row.state = BTW_THINKING;
        break;
    }
    // Kind 5 also completes the answer but writes no statistics; only 0 and 1 do.
    if (event.step < 2)
        stats_write(state, event, current_row);
}

void job_usage_apply(AppState& state, uint64_t job, session::AppEventJobUsage&& event)
{
    StreamState& stream = *state.stream;
    const bool tool_call = event.kind == session::JOB_USAGE_TOOL_CALL;
    const bool exchange = event.kind == session::JOB_USAGE_EXCHANGE;
    const ai::Usage& usage = event.usage;
    const std::optional<uint64_t> reported = usage.billed;
    // 1. A web call the job made is paid beside its tokens, at a price not known here.
    if (tool_call && (event.text == "web_fetch" || event.text == "web_search")) {
        stream.turn_usage.cost_partial = true;
        stream.web_cost_unknown = true;
    }
    // 2. The session's totals.
    if (exchange) {
        ai::usage_add(state.turn_usage_totals, usage);
        if (reported) {
            LiveUsage& live = state.models->live_usage;
            live.cost = ai::saturating_add(live.cost, *reported);
            live.cost_known = true;
            // The stream's total is the running sum, and `session_cost` is set from it instead of
            // being added to separately, so the two agree after each reported cost.
            stream.cost.total = ai::saturating_add(stream.cost.total, *reported);
            stream.cost.has_cost = true;
            state.session_cost = stream.cost.total;
        }
        // 3. The running turn's own summary leaves the job's share out.
        if (state.turn_running != 0) {
            // The base rises by the same amount as the total above: a total of 500 over a base of
            // 200 becomes 600 over 300 after a job cost of 100, and the difference stays 300.
            if (reported)
                stream.turn_cost_base = ai::saturating_add(stream.turn_cost_base, *reported);
            state.usage_in = ai::saturating_add(state.usage_in, usage.input);
            state.usage_out = ai::saturating_add(state.usage_out, usage.output);
        }
    }
    // 4. The job's live item; a job without one changes only the totals.
    auto item = std::find_if(state.running_jobs.begin(), state.running_jobs.end(),
                             [&](const JobRecord& record) { return record.job_number == job; });
    if (item == state.running_jobs.end() || !exchange)
        return;
    // Added before the check below, so a report without input, output or reported cost still
    // reaches the item's usage but leaves its status line as it was.
    ai::usage_add(item->usage, usage);
    // 5. Its status line: the tokens, and a cost that is known.
    if (usage.input == 0 && usage.output == 0 && !reported)
        return;
    // The line shows the job's sum so far, not this report: 1,200 tokens from before and 400 now
    // are formatted as 1,600.
    std::string status;
    state::format_count_short(ai::saturating_add(item->usage.input, item->usage.output), status);
    status += " tok";
    std::optional<uint64_t> cost;
    const ModelRefTexts ref = model_ref_split(event.model);
    // As with side answers, the price table is used only for the current model and account; for
    // others only a reported cost is shown. The fallback prices the item's whole accumulated
    // usage, to match the token count beside it.
    if (is_current(state, ref.model, ref.account)) {
        cost = item->usage.billed;
        if (!cost && state.models->live_usage.prices)
            cost = accounts::compute_usage_cost(state.models->live_usage.prices, ref.account, item->usage);
    } else {
        cost = item->usage.billed;
    }
    // An unknown cost and a cost of zero both leave the line with tokens alone.
    if (cost && *cost != 0) {
        status += " \xC2\xB7 ~";
        text::push_cost_dollars(*cost, status);
    }
    item->status_text = std::move(status);
}

} // namespace quarnel::app
