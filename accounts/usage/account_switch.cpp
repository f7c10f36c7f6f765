// accounts/usage/account_switch.cpp: choosing and switching accounts on limits.
#include "accounts/usage/account_switch.h"

#include <algorithm>

#include "accounts/catalog/lookups.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/window_scope.h"
#include "ai/effort.h"
#include "text/ascii.h"
#include "text/white_space.h"

namespace quarnel::accounts {

namespace {

constexpr std::string_view MIDDLE_DOT_SEPARATOR = " \u00b7 ";

uint8_t percentage_clamped(uint8_t percentage) { return std::clamp<uint8_t>(percentage, 1, 100); }

// The percentage in force: the current composite's switch_at, else the global one.
uint8_t switch_percentage(const AccountsConfig& config)
{
    const CompositeAccount* composite = account_current_entry(config);
    return percentage_clamped(composite && composite->switch_at ? *composite->switch_at : config.switch_at);
}

SwitchMode switch_mode(const AccountsConfig& config)
{
    const CompositeAccount* composite = account_current_entry(config);
    if (composite && composite->switch_mode != SwitchMode::Inherit)
        return composite->switch_mode;
    return config.mode == SwitchMode::Inherit ? SwitchMode::Auto : config.mode;
}

bool contains(std::span<const std::string> list, std::string_view value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool is_agy_cli(std::string_view account) { return account_provider_part(account) == "agy-cli"; }

} // namespace

std::string_view switch_model_key(std::string_view model)
{
    std::string_view key = text::trim_unicode_white_space(model);
    if (const size_t dot = key.find(MIDDLE_DOT_SEPARATOR); dot != std::string_view::npos)
        key = key.substr(0, dot);
    return text::trim_unicode_white_space(key);
}

const CompositeAccount* account_current_entry(const AccountsConfig& config)
{
    if (!config.current_label)
        return nullptr;
    const std::string_view name = label_strip_marker(*config.current_label);
    for (const CompositeAccount& composite : config.composites)
        if (composite.name == name)
            return &composite;
    return nullptr;
}

std::vector<std::string> source_accounts(std::span<const std::string> known, std::string_view source_account)
{
    std::vector<std::string> accounts;
    for (const std::string& account : known)
        if (account == source_account || account_provider_part(account) == source_account)
            accounts.push_back(account);
    if (accounts.empty() && !source_account.empty())
        accounts.emplace_back(source_account);
    return accounts;
}

std::vector<SourcePair> composite_source_pairs(std::span<const CompositeSource> sources,
                                               std::span<const std::string> known, bool filter)
{
    std::vector<SourcePair> pairs;
    for (const CompositeSource& source : sources) {
        std::vector<std::string> accounts;
        if (!source.accounts.empty()) {
            for (const std::string& account : source.accounts)
                if (!filter || known.empty() || contains(known, account))
                    accounts.push_back(account);
        } else {
            accounts = source_accounts(known, source.account);
        }
        for (std::string& account : accounts) {
            auto same = std::find_if(pairs.begin(), pairs.end(), [&](const SourcePair& pair) {
                return pair.model == source.model && pair.account == account;
            });
            if (same != pairs.end())
                same->reserve = same->reserve && source.reserve;
            else
                pairs.push_back(SourcePair{source.model, std::move(account), source.reserve});
        }
    }
    return pairs;
}

std::vector<SourcePair> composite_pairs(std::span<const CompositeSource> sources, std::span<const std::string> known)
{
    std::vector<SourcePair> pairs = composite_source_pairs(sources, known, false);
    for (SourcePair& pair : pairs)
        pair.reserve = false;
    return pairs;
}

std::vector<SwitchCandidate> account_candidates_for_model(const AccountsConfig& config, std::string_view model,
                                                          std::string_view account, uint64_t now)
{
    const CompositeAccount* composite = account_current_entry(config);
    if (!composite)
        return {};
    const std::vector<SourcePair> all = composite_pairs(composite->sources, config.known);
    if (std::none_of(all.begin(), all.end(), [&](const SourcePair& pair) { return pair.account == account; }))
        return {};
    const std::string_view key = switch_model_key(model);
    const std::vector<SourcePair> pairs =
        composite_source_pairs(composite->sources, config.known, composite->policy == CompositePolicy::Sticky);
    std::optional<size_t> current;
    std::optional<size_t> first_of_account;
    for (size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].account != account)
            continue;
        if (!first_of_account)
            first_of_account = i;
        if (!current && pairs[i].model == key)
            current = i;
    }
    const bool given_agy = is_agy_cli(account);
    size_t start = 0;
    if (composite->policy != CompositePolicy::Sticky)
        start = current ? *current + 1 : first_of_account ? *first_of_account + 1 : 0;
    std::vector<SourcePair> kept;
    for (size_t step = 0; step < pairs.size(); ++step) {
        const size_t index = (start + step) % pairs.size();
        const SourcePair& pair = pairs[index];
        if (is_agy_cli(pair.account) && !given_agy)
            continue;
        if (pair.account == account && (!current || index == *current))
            continue;
        kept.push_back(pair);
    }
    if (composite->policy == CompositePolicy::LeastUsed && kept.size() >= 2)
        std::stable_sort(kept.begin(), kept.end(), [&](const SourcePair& a, const SourcePair& b) {
            return limit_registry_account_status(a.account, a.model, now).value_or(0) <
                   limit_registry_account_status(b.account, b.model, now).value_or(0);
        });
    if (kept.size() >= 2)
        std::stable_partition(kept.begin(), kept.end(), [](const SourcePair& pair) { return !pair.reserve; });
    std::vector<SwitchCandidate> candidates;
    for (const SourcePair& pair : kept) {
        if (!model_usable_with_config(pair.account, pair.model))
            continue;
        const bool known = std::any_of(candidates.begin(), candidates.end(), [&](const SwitchCandidate& c) {
            return c.account == pair.account && c.model == pair.model;
        });
        if (!known)
            candidates.push_back(SwitchCandidate{pair.account, pair.model, !key.empty() && key != pair.model});
    }
    return candidates;
}

bool account_pick_for_model(const AccountsConfig& config, const SwitchCandidate& candidate, std::string_view model,
                            uint64_t now, std::span<const std::string> excluded)
{
    const int threshold_raw = int(switch_percentage(config)) * 10 - 100;
    const uint16_t threshold = threshold_raw < 0 ? 0 : uint16_t(threshold_raw);
    const std::string_view used_model = candidate.model ? std::string_view(*candidate.model) : model;
    const std::string_view account = candidate.account;
    if (contains(excluded, account) || limit_registry_model_limited(account, used_model, now))
        return false;
    if (const std::optional<LimitEntry> entry = limit_registry_entry(account)) {
        const std::string key = account_label_key(used_model);
        for (const SwitchedLimit& limit : entry->switched_limits) {
            if (limit.until <= now)
                continue;
            if (limit.name.empty() || (!key.empty() && limit_scope_covers_model(account, limit.name, key)))
                return false;
        }
    }
    if (is_agy_cli(account) && signed_out_is_marked(account))
        return false;
    if (limit_registry_account_state(account) != 0 || limit_registry_model_window(account, used_model, now))
        return false;
    const std::optional<uint16_t> used = limit_registry_account_status(account, used_model, now);
    return !used || *used < threshold;
}

SwitchDecision account_switch_choose(const AccountsConfig& config, std::string_view model, std::string_view account,
                                     uint64_t now, std::span<const std::string> excluded)
{
    SwitchDecision stay;
    if (account.empty() || switch_mode(config) == SwitchMode::Off)
        return stay;
    const AccountLimitStatus status = account_limit_status(account, model, now);
    if (!status.limit) {
        const uint16_t used = status.window ? status.window->used_permille : 0;
        if (used < uint16_t(switch_percentage(config)) * 10 || contains(excluded, account))
            return stay;
    }
    const std::vector<SwitchCandidate> candidates = account_candidates_for_model(config, model, account, now);
    for (const SwitchCandidate& candidate : candidates)
        if (account_pick_for_model(config, candidate, model, now, excluded))
            return SwitchDecision{SwitchDecision::Kind::SwitchTo, status, candidate, std::nullopt};
    if (candidates.empty())
        return stay;
    std::optional<EarliestReset> earliest;
    if (status.limit)
        earliest = EarliestReset{std::string(account), status.limit->until};
    else if (status.window && status.window->has_until)
        earliest = EarliestReset{std::string(account), status.window->until};
    for (const SwitchCandidate& candidate : candidates) {
        const std::string_view used_model = candidate.model ? std::string_view(*candidate.model) : model;
        std::optional<uint64_t> until;
        if (const std::optional<OpenLimit> limit = limit_registry_model_limited(candidate.account, used_model, now))
            until = limit->until;
        else if (const std::optional<WindowUsage> window =
                     limit_registry_window_usage(candidate.account, used_model, now);
                 window && window->has_until)
            until = window->until;
        if (until && (!earliest || *until < earliest->until))
            earliest = EarliestReset{candidate.account, *until};
    }
    return SwitchDecision{SwitchDecision::Kind::NoEligible, status, std::nullopt, earliest};
}

std::optional<SwitchCandidate> account_first_usable(const AccountsConfig& config, std::string_view model,
                                                    std::string_view account, uint64_t now,
                                                    std::span<const std::string> tried,
                                                    std::span<const std::string> excluded)
{
    if (account.empty())
        return std::nullopt;
    for (const SwitchCandidate& candidate : account_candidates_for_model(config, model, account, now)) {
        const std::string_view candidate_model = candidate.model ? std::string_view(*candidate.model) : model;
        const bool antigravity = account_provider_part(candidate.account) == "antigravity";
        const bool was_tried = std::any_of(tried.begin(), tried.end(), [&](const std::string& pair) {
            const size_t at = pair.find('@');
            if (at == std::string::npos || std::string_view(pair).substr(at + 1) != candidate.account)
                return false;
            const std::string_view tried_model = std::string_view(pair).substr(0, at);
            if (antigravity)
                return ai::model_split_effort_suffix(tried_model).base ==
                       ai::model_split_effort_suffix(candidate_model).base;
            return tried_model == candidate_model;
        });
        if (!was_tried && account_pick_for_model(config, candidate, model, now, excluded))
            return candidate;
    }
    return std::nullopt;
}

bool composite_pair_is_reserve(std::span<const CompositeSource> sources, std::span<const std::string> known,
                               std::string_view model, std::string_view account)
{
    const std::string_view key = switch_model_key(model);
    for (const SourcePair& pair : composite_source_pairs(sources, known, false))
        if (pair.model == key && pair.account == account)
            return pair.reserve;
    return false;
}

} // namespace quarnel::accounts
