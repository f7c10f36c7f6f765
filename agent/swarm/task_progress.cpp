// agent/swarm/task_progress.cpp: a child event as a member's progress.
#include "agent/swarm/task_progress.h"

#include "accounts/catalog/lookups.h"
#include "accounts/catalog/usage_cost.h"
#include "accounts/usage/active_account.h"
#include "agent/tool_call_summary.h"

namespace quarnel::agent {

namespace {

// The static is filled on the first call, once even if several threads arrive together. Later
// edits of the catalog file are not seen by this process.
const std::vector<accounts::CatalogAccount>& process_catalogs()
{
    static const std::vector<accounts::CatalogAccount> catalogs = [] {
        const std::optional<std::string> dir = accounts::config_dir_get();
        return accounts::models_catalog_read_or_empty(dir ? std::optional<std::filesystem::path>(*dir) : std::nullopt);
    }();
    return catalogs;
}

// Tries the model's row under its account first, then any catalog price for the model name, and
// gives none when neither is found.
std::optional<uint64_t> usage_priced(const ai::Usage& usage, const MemberPricing& pricing)
{
    const std::vector<accounts::CatalogAccount>& catalogs = pricing.catalogs ? *pricing.catalogs : process_catalogs();
    const std::string_view reference = pricing.model_reference;
    // The last '@' separates model from account: "m@a" gives "m" and "a". Without one, `at` is
    // npos, the whole reference is the model, and the account comes from `pricing` or stays empty.
    const size_t at = reference.rfind('@');
    const std::string model(reference.substr(0, at));
    const std::string account =
        at != std::string_view::npos ? std::string(reference.substr(at + 1)) : pricing.account.value_or("");
    // A row whose input and output prices are both zero counts as unpriced and falls through to
    // the lookup by model name, so it does not report a cost of zero.
    if (const std::optional<accounts::CatalogModelRow> row = accounts::catalog_model_entry(catalogs, account, model);
        row && (row->input != 0 || row->output != 0))
        return accounts::compute_usage_cost(accounts::CatalogPrices{row->input, row->output, row->cached}, account, usage);
    if (const std::optional<accounts::CatalogPrices> prices = accounts::catalog_find_model(catalogs, model))
        return accounts::compute_usage_cost(prices, account, usage);
    return std::nullopt;
}

} // namespace

std::optional<MemberProgress> member_progress_from_event(const TaskEvent& event, const MemberPricing* pricing)
{
    const auto* progress = std::get_if<ProgressEvent>(&event);
    if (!progress)
        return std::nullopt;
    MemberProgress item;
    if (const auto* start = progress->as<ProgressToolStart>()) {
        // The same one-line summary the transcript shows for the call.
        item.kind = MemberProgress::Kind::Activity;
        const std::string name = start->name.value_or("?");
        item.text = name + " ";
        (void)tool_call_summary_line(name, start->args.value_or(""), item.text);
        return item;
    }
    if (const auto* done = progress->as<ProgressToolDone>()) {
        // A tool that ended well yields no progress; only failures are shown.
        if (!done->is_error)
            return std::nullopt;
        item.kind = MemberProgress::Kind::Error;
        item.text = "tool " + done->name.value_or("?");
        if (done->reason && !done->reason->empty())
            item.text += ": " + *done->reason;
        return item;
    }
    if (const auto* step = progress->as<ProgressStepEnd>()) {
        const ai::Usage& usage = step->usage;
        // Input includes the tokens read from the cache, so these are taken off: input 1000, cache
        // read 800 and output 50 count as 250 tokens. A cache count above the input gives 0
        // instead of wrapping, and the sum below stops at the maximum.
        const uint64_t fresh = usage.input > usage.cache_read ? usage.input - usage.cache_read : 0;
        item.kind = MemberProgress::Kind::Usage;
        item.tokens = fresh > UINT64_MAX - usage.output ? UINT64_MAX : fresh + usage.output;
        // The billed amount goes before the reported cost, and the catalogs are asked only when
        // both are missing. Without `pricing`, or without a price found, the cost stays empty,
        // which is different from zero.
        item.cost = usage.billed ? usage.billed : usage.cost;
        if (!item.cost && pricing)
            item.cost = usage_priced(usage, *pricing);
        return item;
    }
    if (const auto* retry = progress->as<ProgressRetry>()) {
        item.kind = MemberProgress::Kind::Retry;
        // Reads like "2/5: reason"; missing numbers show as 0 and a missing reason as nothing.
        item.text = std::to_string(retry->attempt.value_or(0)) + "/" + std::to_string(retry->of.value_or(0)) + ": " +
                    retry->why.value_or("");
        return item;
    }
    return std::nullopt;
}

void swarm_hub_emit(const SwarmHub& hub, std::string_view model, std::string_view account)
{
    hub.emit(model, account);
}

} // namespace quarnel::agent
