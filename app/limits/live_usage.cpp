/*
 * Keeps a running record of tokens and cost for one model and account, and writes the figures of a
 * side answer as a line of text. Each exchange enters through live_usage_add, which first lets
 * live_usage_switch_model empty the record if the model or account differs, and only then adds to
 * it. The cost comes from the first source that has one, and sums saturate instead of wrapping.
 */
#include "app/limits/live_usage.h"

#include "accounts/catalog/usage_cost.h"
#include "app/app_state.h"
#include "app/stream_state.h"
#include "state/lang/lang.h"
#include "state/lang/short_forms.h"
#include "text/number_format.h"
#include "text/terminal_safe.h"

namespace quarnel::app {

namespace {

// The flag tells a real cost of 0 from no cost at all, so it is set even when the amount is 0.
void add_cost(LiveUsage& live, uint64_t amount)
{
    live.cost = ai::saturating_add(live.cost, amount);
    live.cost_known = true;
}

std::string compact(uint64_t n)
{
    std::string out;
    state::format_count_short(n, out);
    return out;
}

} // namespace

void live_usage_switch_model(LiveUsage& live, std::string_view model, std::string_view account)
{
    if (live.model == model && live.account == account)
        return;
    // Only a record that held tokens counts as changed; replacing an empty one raises no flag.
    if (live.usage.input != 0 || live.usage.output != 0)
        live.changed = true;
    live.usage = {};
    live.cost = 0;
    live.cost_known = false;
    live.changed_side = false;
    live.model = model;
    live.account = account;
}

// Both model and account have to match, so the same model under another account doesn't lend its
// price.
std::optional<accounts::CatalogPrices> current_model_prices(const AppState& state)
{
    for (const PriceRow& row : state.stream->cost.price_rows)
        if (row.model == state.current_model && row.account == state.current_account)
            return row.price;
    return std::nullopt;
}

void live_usage_add(LiveUsage& live, std::string_view model, std::string_view account, ai::Usage usage)
{
    if (usage.input != 0 || usage.output != 0)
        live.changed = live.changed_side = true;
    live_usage_switch_model(live, model, account);
    if (usage.billed) {
        add_cost(live, *usage.billed);
        return;
    }
    // A cost the exchange carries is its whole price here (the compactor records it so).
    if (usage.cost) {
        // The cost is moved out of usage before the tokens are added, so that usage_add doesn't
        // carry it into live.usage as well. The parameter is a copy, and the caller's usage keeps
        // its cost.
        add_cost(live, *std::exchange(usage.cost, std::nullopt));
        ai::usage_add(live.usage, usage);
        return;
    }
    ai::usage_add(live.usage, usage);
    // Without a price the tokens are still counted, and the cost and its flag stay as they were.
    if (const std::optional<uint64_t> priced = accounts::compute_usage_cost(live.prices, account, usage))
        add_cost(live, *priced);
}

// Compares instead of subtracting, because the star counts are unsigned and a difference could
// wrap.
int suggestion_star_order(const std::vector<StarredSuggestion>& items, size_t i, size_t j)
{
    if (items[i].stars < items[j].stars)
        return 1;
    if (items[i].stars > items[j].stars)
        return -1;
    return 0;
}

std::string side_answer_stats_line(const SideAnswerStats& s)
{
    std::string line = state::translate_filled("input {}", {compact(s.input)});
    if (s.input != 0 && s.cached != 0) {
        // The 128-bit product can't overflow, and the cap keeps the share at 100 or less. 10000
        // cached of 12300 gives 81, the fraction being dropped.
        const auto share = uint64_t(static_cast<unsigned __int128>(std::min(s.input, s.cached)) * 100 / s.input);
        line += ", " + std::to_string(share) + std::string(state::translate_ui_text("% cached"));
    }
    line += std::string(state::translate_ui_text(" · answer ")) + compact(s.output);
    if (s.cost) {
        std::string cost;
        text::push_cost_dollars(*s.cost, cost);
        line += " · ";
        // A text that begins with "<" is already a bound, so it takes no "~" in front.
        if (!cost.starts_with('<'))
            line += '~';
        line += cost;
    }
    // Tenths are cut, not rounded: 3470 ms gives 3 and 470 / 100 = 4, so "3.4".
    line += " · " + std::to_string(s.elapsed_ms / 1000) + "." + std::to_string(s.elapsed_ms % 1000 / 100) +
            std::string(state::translate_ui_text(" s"));
    switch (s.end) {
    case SideAnswerEnd::Normal: break;
    case SideAnswerEnd::Cut: line += state::translate_ui_text(" · cut at its length"); break;
    case SideAnswerEnd::Stopped: line += state::translate_ui_text(" · stopped"); break;
    case SideAnswerEnd::WantedTool: {
        std::string tool;
        // The tool's name is sanitized before it joins a line meant for the terminal, as it could
        // hold control characters.
        text::push_sanitized_text(s.tool, tool);
        line += state::translate_filled(" · it wanted to run {}: a side question only reads", {tool});
        break;
    }
    }
    return line;
}

} // namespace quarnel::app
