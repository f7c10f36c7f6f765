// transcript/turn_signature_line.cpp: the line is built once into one text reserved at 96 bytes;
// the short form is built only when the long one does not fit.
#include "transcript/turn_signature_line.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "accounts/catalog/usage_cost.h"
#include "agent/turn_signature.h"
#include "app/models/models_state.h"
#include "app/status_facts.h"
#include "app/stream_state.h"
#include "console/width.h"
#include "state/lang/lang.h"
#include "text/number_format.h"
#include "transcript/prompt_echo.h"
#include "transcript/stream_lines.h"
#include "app/session_stats.h"

namespace quarnel::transcript {

namespace {

// A counted word: English words stay the same for every number; Russian ones agree with it (`one`
// keys the Russian singular only, so it may differ from the English word shown).
std::string_view counted(uint64_t n, std::string_view one, std::string_view many)
{
    // In English `one` is ignored, so a count of 1 also takes the `many` form.
    const bool russian = state::lang_translates_now();
    if (!russian)
        return many;
    return state::choose_plural_form(true, n, one, many);
}

std::string_view word(std::string_view english)
{
    return state::translate_message(state::lang_translates_now(), english);
}

// Writes a separator, the number and its word, for example "3 edits". A zero would be written too,
// so callers test the count first.
void push_count_word(std::string& out, uint64_t n, std::string_view one, std::string_view many)
{
    agent::signature_separator(out);
    text::push_decimal(n, out);
    out.push_back(' ');
    out += counted(n, one, many);
}

// Decides whether missing prices matter: usage without any tokens leaves the estimate complete
// even when no price is known. Cost and web searches are not looked at here.
bool tokens_counted(const ai::Usage& usage)
{
    return usage.input != 0 || usage.output != 0 || usage.cache_read != 0 || usage.cache_write != 0 ||
           usage.reasoning != 0;
}

// `has_cost` is set even for a cost of 0, which keeps "known to cost nothing" apart from "no cost
// known". The sum saturates instead of wrapping.
void add_cost(app::CostEstimate& estimate, uint64_t cost)
{
    estimate.has_cost = true;
    estimate.total = ai::saturating_add(estimate.total, cost);
}

// A row is in one of three states. With a price, the usage is costed at once; marked `no_price`,
// its tokens make the estimate partial; with neither, the price is still awaited and the usage is
// gathered in `kept`.
void price_with_row(app::CostEstimate& estimate, app::PriceRow& row, const ai::Usage& usage)
{
    if (row.price) {
        // A cost the usage carries is the request's whole price (the compactor records it so).
        if (usage.cost && !usage.billed) {
            add_cost(estimate, *usage.cost);
            return;
        }
        if (const std::optional<uint64_t> cost = accounts::compute_usage_cost(row.price, row.account, usage))
            add_cost(estimate, *cost);
        else if (tokens_counted(usage))
            estimate.partial = true;
        return;
    }
    if (row.no_price) {
        if (tokens_counted(usage))
            estimate.partial = true;
        return;
    }
    // Nothing is added to the estimate yet; `turn_cost_price_known` settles the gathered usage
    // when the price arrives.
    ai::usage_add(row.kept, usage);
}

} // namespace

void usage_counters_render(std::string& out, const app::AppState& state, const agent::TurnSignature& stats,
                           uint64_t cache_read, bool rate_known, double rate)
{
    out.reserve(96);
    // The line is built apart from `out`, so text the caller already put there is kept and does
    // not count towards the width test below.
    const size_t base = out.size();
    std::string line;
    line.reserve(96);
    agent::model_chain_format(stats.models, line);
    // Durations under one second are left out, and the wait further down follows the same rule.
    if (stats.duration_ms >= 1000) {
        agent::signature_separator(line);
        agent::duration_short_format(stats.duration_ms, line);
    }
    agent::signature_separator(line);
    line += word("input ");
    text::push_count_compact(stats.input, line);
    line += " \xc2\xb7 ";
    line += word("answer ");
    text::push_count_compact(stats.output, line);
    if (stats.thinking != 0) {
        line += word(" (thinking ");
        text::push_count_compact(stats.thinking, line);
        line.push_back(')');
    }
    if (rate_known) {
        line += " \xc2\xb7 ";
        // A negative rate is raised to 0 before rounding, since the result is converted to an
        // unsigned number; 41.6 is shown as 42.
        text::push_decimal(uint64_t(std::llround(std::max(0.0, rate))), line);
        line += " tps";
    }
    if (stats.input != 0 && cache_read != 0) {
        agent::signature_separator(line);
        line += word("cache ");
        // The product is taken in 128 bits because a 64-bit count times 100 could overflow. `min`
        // caps the share at 100, and the division drops the fraction: 2 cached of 3 input tokens
        // gives 66%. The test above keeps the divisor from being 0.
        const unsigned __int128 share =
            static_cast<unsigned __int128>(std::min(cache_read, stats.input)) * 100 / stats.input;
        text::push_decimal(uint64_t(share), line);
        line.push_back('%');
    }
    // A single request is the plain case and is not mentioned.
    if (stats.requests > 1)
        push_count_word(line, stats.requests, "req", "req");
    if (stats.wait_ms >= 1000) {
        agent::signature_separator(line);
        line += word("wait ");
        agent::duration_short_format(stats.wait_ms, line);
    }
    const uint64_t cleared = stats.cleared_calls;
    if (cleared != 0) {
        agent::signature_separator(line);
        line += word("cleared");
        line.push_back(' ');
        text::push_decimal(cleared, line);
    }
    // The calls are stored per tool name; the line shows only their sum.
    uint64_t calls = 0;
    for (const auto& [name, count] : stats.calls)
        calls = ai::saturating_add(calls, count);
    if (calls != 0)
        push_count_word(line, calls, "call", "calls");
    if (stats.edits != 0)
        push_count_word(line, stats.edits, "edit", "edits");
    if (stats.refused != 0)
        push_count_word(line, stats.refused, "refusal", "refused");
    // A known cost of 0 is left out just like a missing one. The tilde marks the figure as an
    // estimate.
    if (stats.cost && *stats.cost != 0) {
        agent::signature_separator(line);
        line.push_back('~');
        text::push_cost_dollars(*stats.cost, line);
    }
    if (stats.cost_partial) {
        agent::signature_separator(line);
        line += word("web cost unknown");
    }
    // A content width of 0 means none is set, and the terminal's full width is used instead.
    const uint64_t columns = state.content_width != 0 ? state.content_width : state.term_cols;
    // The test counts display columns, not bytes, since the separators and translated words take
    // several bytes per character. The short form is made from `stats` alone, so the separate
    // `cache_read` and `rate` arguments do not reach it.
    if (console::styled_text_width(line) > columns)
        line = agent::turn_signature_format(stats);
    out.resize(base);
    out += line;
}

// Adds one exchange to the estimate from the best source at hand: first the reported cost, then a
// cost inside the usage, and last a price looked up for the model and account. The first source
// found ends the step, so an exchange is not charged twice.
void turn_cost_accumulate(app::CostEstimate& estimate, const ExchangeUsage& exchange)
{
    if (exchange.partial) {
        estimate.partial = true;
        estimate.partial_seen = true;
    }
    if (exchange.reported_cost) {
        add_cost(estimate, *exchange.reported_cost);
        return;
    }
    if (!exchange.usage)
        return;
    const ai::Usage& usage = *exchange.usage;
    // Web searches are not covered by token prices, so searches without a cost mark the estimate
    // partial even if the tokens can be priced below.
    if (usage.cost_partial || (!usage.cost && usage.web_search_requests != 0)) {
        estimate.partial = true;
        estimate.partial_seen = true;
    }
    // A cost carried inside the usage ends the step as a reported one does: it is never priced
    // again from the tokens.
    if (usage.cost) {
        add_cost(estimate, *usage.cost);
        return;
    }
    // The split is at the last '@', so a model name may contain one itself: "a@b@c" gives model
    // "a@b" and account "c". Without any '@' there is no account to price by, and counted tokens
    // make the estimate partial.
    const size_t at = exchange.model_ref.rfind('@');
    if (at == std::string_view::npos) {
        if (tokens_counted(usage))
            estimate.partial = true;
        return;
    }
    const std::string_view model = exchange.model_ref.substr(0, at);
    const std::string_view account = exchange.model_ref.substr(at + 1);
    // Successive exchanges mostly name the same pair, so the last row is tried before the search.
    // It is remembered by index because `push_back` may move the rows in memory, and the index is
    // checked against the size before use.
    if (estimate.cache_valid && estimate.cache_row && *estimate.cache_row < estimate.price_rows.size() &&
        estimate.cache_model == model && estimate.cache_account == account) {
        price_with_row(estimate, estimate.price_rows[*estimate.cache_row], usage);
        return;
    }
    size_t index = 0;
    while (index < estimate.price_rows.size() &&
           !(estimate.price_rows[index].model == model && estimate.price_rows[index].account == account))
        ++index;
    if (index == estimate.price_rows.size()) {
        app::PriceRow row;
        row.model = std::string(model);
        row.account = std::string(account);
        // Must be read before `cache_model` is overwritten below; afterwards the comparison would
        // always be true.
        row.model_cached = estimate.cache_valid && estimate.cache_model == model;
        estimate.price_rows.push_back(std::move(row));
    }
    estimate.cache_model = std::string(model);
    estimate.cache_account = std::string(account);
    estimate.cache_row = index;
    estimate.cache_valid = true;
    price_with_row(estimate, estimate.price_rows[index], usage);
}

// Records the answer of a price lookup, then settles the usage that waited for it. Later exchanges
// for the pair find the row already decided and no longer gather in `kept`.
void turn_cost_price_known(app::CostEstimate& estimate, std::string_view model, std::string_view account,
                           const std::optional<accounts::CatalogPrices>& price)
{
    auto row = std::find_if(estimate.price_rows.begin(), estimate.price_rows.end(),
                            [&](const app::PriceRow& r) { return r.model == model && r.account == account; });
    if (row == estimate.price_rows.end()) {
        app::PriceRow added;
        added.model = std::string(model);
        added.account = std::string(account);
        estimate.price_rows.push_back(std::move(added));
        // `push_back` may have invalidated the iterator, so it is taken again from the new end.
        row = estimate.price_rows.end() - 1;
    }
    // A price with both input and output at 0 is treated as no price, so its tokens make the
    // estimate partial instead of appearing to be free.
    const bool priced = price && (price->input != 0 || price->output != 0);
    row->price = priced ? price : std::nullopt;
    row->no_price = !priced;
    // Taking the usage out leaves the row empty, so a second answer for the same pair cannot
    // charge these tokens again.
    const ai::Usage kept = std::exchange(row->kept, ai::Usage{});
    if (!tokens_counted(kept))
        return;
    if (const std::optional<uint64_t> cost = priced ? accounts::compute_usage_cost(row->price, row->account, kept)
                                                    : std::nullopt)
        add_cost(estimate, *cost);
    else
        estimate.partial = true;
}

agent::TurnSignature turn_statistics(const app::AppState& state, app::Instant now)
{
    const app::StreamState& stream = *state.stream;
    agent::TurnSignature stats;
    if (!state.current_model.empty())
        stats.models.push_back({state.current_model, false, false, std::nullopt});
    // The duration stays 0 when the turn has no start time or the clock has not moved past it.
    if (stream.turn_started_at && now > *stream.turn_started_at)
        stats.duration_ms = uint64_t(
            std::chrono::duration_cast<std::chrono::milliseconds>(now - *stream.turn_started_at).count());
    stats.input = stream.turn_usage.input;
    stats.output = stream.turn_usage.output;
    stats.thinking = stream.turn_usage.reasoning;
    stats.cache_read = stream.turn_usage.cache_read;
    stats.cache_write = stream.turn_usage.cache_write;
    stats.requests = stream.requests;
    stats.wait_ms = stream.wait_ms;
    stats.calls = stream.calls;
    stats.edits = stream.edits;
    stats.refused = stream.refused;
    // The estimate runs on across turns, so the base is taken off: a total of 500 over a base of
    // 300 gives 200. The comparison also keeps the unsigned subtraction from wrapping, and equal
    // values leave the cost unset.
    if (stream.cost.has_cost && stream.cost.total > stream.turn_cost_base)
        stats.cost = stream.cost.total - stream.turn_cost_base;
    stats.cost_partial = stream.web_cost_unknown;
    return stats;
}

void session_stats_add(app::SessionStats& session, const agent::TurnSignature& turn)
{
    session.turns = ai::saturating_add(session.turns, 1);
    session.turn_ms = ai::saturating_add(session.turn_ms, turn.duration_ms);
    session.input = ai::saturating_add(session.input, turn.input);
    // The counters are repacked as `TurnTotals`, so that `usage_totals_add` merges them into the
    // session's totals in one step.
    agent::TurnTotals totals;
    totals.calls = turn.calls;
    totals.requests = turn.requests;
    totals.cache_read = turn.cache_read;
    totals.cache_write = turn.cache_write;
    totals.wait_ms = turn.wait_ms;
    totals.cleared_uses = turn.cleared_uses;
    totals.cleared_tokens = turn.cleared_tokens;
    totals.cleared_calls = turn.cleared_calls;
    totals.edits = turn.edits;
    totals.refused = turn.refused;
    agent::usage_totals_add(session.totals, totals);
}

void turn_signature_show(app::AppState& state, app::Instant now)
{
    const agent::TurnSignature stats = turn_statistics(state, now);
    // Each call adds the turn to the session, so `turn_signature_show` must run once per turn; a
    // second call would count the turn twice.
    session_stats_add(*state.session_stats, stats);
    // A turn that used tokens keeps its signature in the journal, as a one-shot run's does.
    if (ai::saturating_add(stats.input, stats.output) != 0)
        state.session_stats->unjournaled.push_back(stats);
    // A turn that ended normally shows its rate: the live one while the meter still measures,
    // else the one its own end stored.
    const app::ThroughputMeter& meter = state.stream->meter;
    const bool ended_normally = state.turn_running != 2 && !state.models->last_turn_failed;
    const double rate = meter.measure_open ? double(meter.rate) : double(state.stream->turn_rate);
    // A failed turn, or one whose `turn_running` is 2, shows no rate, and neither does a rate of
    // 0.
    const bool rate_known = ended_normally && rate > 0;
    std::string line;
    usage_counters_render(line, state, stats, state.stream->turn_usage.cache_read, rate_known, rate);
    fold_line_push(state, FoldStyle{}, line);
}

// Draws a stored signature with its own cache figure. Session totals and the journal list are left
// alone, so replaying does not count a turn again. No rate is passed, so none is shown.
void turn_signature_replay(app::AppState& state, const agent::TurnSignature& signature)
{
    std::string line;
    usage_counters_render(line, state, signature, signature.cache_read, false, 0);
    fold_line_push(state, FoldStyle{}, line);
}

} // namespace quarnel::transcript
