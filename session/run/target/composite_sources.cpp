// session/run/target/composite_sources.cpp: the source loop of a composite account.
#include "session/run/target/composite_sources.h"
#include "accounts/usage/backend_usability.h"

#include "accounts/usage/limit_registry.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/run_environment.h"
#include "session/run/target/composite_target.h"
#include "session/run/target/run_target.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

#include <algorithm>

namespace quarnel::session {
namespace {

// Matches the bare provider name or the name followed by a slash: "agy-cli" and "agy-cli/x" belong
// to "agy-cli", "agy-cli2" does not. The size test keeps the index after it within the text.
bool account_of_provider(std::string_view account, std::string_view provider) {
    return account == provider || (account.starts_with(provider) && account.size() > provider.size() &&
                                   account[provider.size()] == '/');
}

// The result is a view, so the candidate has to outlive it. Only antigravity models lose their
// effort suffix here; other models are compared as written.
std::string_view comparable_model(const accounts::CompositeCandidate& source) {
    return account_of_provider(source.account, "antigravity") ? state::model_split_effort_suffix(source.model).base
                                                      : std::string_view(source.model);
}

bool agy_signed_out(const accounts::CompositeCandidate& source) {
    return account_of_provider(source.account, "agy-cli") && accounts::signed_out_is_marked(source.account);
}

} // namespace

bool composite_source_usable(const accounts::CompositeCandidate& candidate, const CompositeSourceContext& context) {
    const std::string_view model = comparable_model(candidate);
    if (account_of_provider(candidate.account, "agy-cli") && (agy_signed_out(candidate) || !context.run_on_agy))
        return false;
    // A tried entry matches on the candidate's full model or on its base model. For an antigravity
    // source, an entry holding the base name therefore rules out each effort variant of it on that
    // account, while an entry holding a full name rules out just that variant. The same model on
    // another account stays open.
    for (const accounts::CompositeCandidate& tried : context.tried)
        if (tried.account == candidate.account && (tried.model == candidate.model || tried.model == model))
            return false;
    return accounts::model_usable_with_config(candidate.account, model);
}

std::optional<accounts::CompositeCandidate> composite_pick_source(std::span<const accounts::CompositeCandidate> candidates,
                                                          uint8_t phase, bool strict,
                                                          const CompositeSourceContext& context) {
    // Phases above 2 are clamped, so 5 acts as 2 and the cast yields a declared window level.
    const CompositePass pass{static_cast<CompositeWindowLevel>(std::min<uint8_t>(phase, 2)), strict};
    // Read once, so that the candidates of one pick are judged at the same moment.
    const uint64_t now_s = composite_now_seconds();
    for (const accounts::CompositeCandidate& candidate : candidates)
        if (composite_source_usable(candidate, context) && composite_candidate_passes(candidate, pass, now_s))
            return candidate;
    return std::nullopt;
}

Result<accounts::CompositeCandidate> composite_sources_run(std::string_view selected_label, const Error& first_failure,
                                                   CompositeSourceContext context, const RunEnvironment& env,
                                                   const CompositeSourceAttempt& attempt) {
    std::vector<accounts::CompositeAccount> composites;
    if (std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source()))
        composites = std::move(accounts::pools_load(*config_dir).composites);
    // With no configuration directory the list is empty, so this also covers that case, and the
    // usable accounts are not gathered for nothing.
    if (!accounts::account_find_by_label(composites, selected_label))
        return std::unexpected(first_failure);
    const std::vector<std::string> known = usable_account_addresses(env.source(), AccountListScope::All);
    return composite_sources_run_in(composites, selected_label, first_failure, std::move(context), attempt, known);
}

Result<accounts::CompositeCandidate> composite_sources_run_in(const std::vector<accounts::CompositeAccount>& composites,
                                                      std::string_view selected_label, const Error& first_failure,
                                                      CompositeSourceContext context,
                                                      const CompositeSourceAttempt& attempt,
                                                      std::span<const std::string> known_accounts) {
    struct Phase {
        uint8_t phase;
        bool strict;
    };
    // Ordered from strictest to loosest: the 1000 threshold is dropped before the window test is.
    // A looser phase runs only when no candidate passed the one before.
    static constexpr Phase PHASES[] = {{0, true}, {1, true}, {1, false}, {2, false}};

    for (size_t attempt_no = 0; attempt_no < COMPOSITE_SOURCE_ATTEMPTS; ++attempt_no) {
        const accounts::CompositeAccount* composite = accounts::account_find_by_label(composites, selected_label);
        if (!composite)
            return std::unexpected(first_failure);
        if (composite->sources.empty())
            return std::unexpected(
                Error::invalid(accounts::composite_no_sources_message(composite->name, state::lang_translates_now())));

        // Resolved anew in each round, with the current time, because the previous attempt may
        // have taken a while and the stored cursor may have moved.
        const std::vector<accounts::CompositeCandidate> candidates =
            accounts::account_resolve_for_turn(*composite, known_accounts, composite_now_seconds());
        std::optional<accounts::CompositeCandidate> picked;
        for (Phase phase : PHASES)
            if ((picked = composite_pick_source(candidates, phase.phase, phase.strict, context)))
                break;
        // Even the loosest phase refuses a candidate with a limit on its model or a held-back
        // account. This last resort ignores those limits and asks only for a usable source that
        // has not been tried.
        if (!picked)
            for (const accounts::CompositeCandidate& candidate : candidates)
                if (composite_source_usable(candidate, context)) {
                    picked = candidate;
                    break;
                }
        // This ends the loop early when the sources run out: with three candidates that all fail,
        // the fourth round finds none left and returns this message. first_failure comes back
        // after eight failed rounds instead.
        if (!picked)
            return std::unexpected(Error::invalid(accounts::composite_unavailable_message(*composite, state::lang_translates_now())));

        if (composite->policy != accounts::CompositePolicy::Sticky)
            accounts::composite_cursor_store(composite->name, picked->model, picked->account); // best effort
        // Recorded before the attempt, so that each way of failing below, including the two
        // continues, keeps the next round from picking the same source again.
        context.tried.push_back(*picked);

        Result<state::AccountAddress> account = state::account_address_parse(picked->account);
        if (!account)
            continue;
        Result<const accounts::ProviderSpec*> row = provider_spec_lookup(account->provider);
        if (!row)
            continue;
        // The copy takes the shortened model for the attempt and the return value, while the tried
        // list keeps the model as picked.
        accounts::CompositeCandidate used = *picked;
        if ((*row)->name == "antigravity")
            used.model = std::string(state::model_split_effort_suffix(used.model).base);
        if (attempt(*account, **row, used.model))
            return used;
    }
    return std::unexpected(first_failure);
}

} // namespace quarnel::session
