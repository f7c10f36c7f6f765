// session/run/target/composite_target.cpp: a composite account named as the run's model, or
// the default role of pools.toml, turned into one of its sources.
#include "session/run/target/composite_target.h"
#include "accounts/usage/backend_usability.h"

#include "accounts/usage/active_account.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "platform/file.h"
#include "session/messages.h"
#include "session/run/account/usable_accounts.h"
#include "session/run/run_environment.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"

#include <algorithm>
#include <system_error>

namespace quarnel::session {
namespace {

bool account_text_is_antigravity(std::string_view account) {
    return account == "antigravity" || account.starts_with("antigravity/");
}

// The parameters are in the opposite order to the call inside. Both are string views, so swapped
// arguments would still compile.
bool model_usable_or_unknown(std::string_view model, std::string_view account) {
    return accounts::model_usable_with_config(account, model);
}

// The shared gate behind both public picks and the single-candidate check. The tests down to model
// usability apply in each pass, even one that ignores windows; only strictness and the window test
// depend on the pass. A null `keyed` means no account filter, whereas a pointer to an empty span
// rejects every candidate.
bool composite_limits_pass(const accounts::CompositeCandidate& candidate, CompositePass pass, uint64_t now_s,
                   const std::span<const std::string>* keyed) {
    const std::string& account = candidate.account;
    // This lookup takes the model as written, effort suffix included; the lookups after the split
    // below take the base name for antigravity accounts.
    if (accounts::limit_registry_model_limited(account, candidate.model, now_s))
        return false;
    if (accounts::limit_registry_account_state(account) != 0)
        return false;
    if (accounts::account_provider_part(account) == "agy-cli" && accounts::signed_out_is_marked(account))
        return false;
    if (keyed && std::ranges::find(*keyed, account) == keyed->end())
        return false;
    const std::string_view model =
        account_text_is_antigravity(account) ? state::model_split_effort_suffix(candidate.model).base : std::string_view(candidate.model);
    if (!model_usable_or_unknown(model, account))
        return false;
    if (pass.strict) {
        // An account without a status counts as 0 and passes; 999 passes too, 1000 does not.
        if (accounts::limit_registry_account_status(account, model, now_s).value_or(0) >= 1000)
            return false;
    }
    switch (pass.window) {
    // The stricter of the two window tests: a mere record covering the model is enough to refuse,
    // while the next case refuses only when a window is still open.
    case CompositeWindowLevel::NoWindow:
        return !accounts::limit_registry_window_kind(account, model, now_s).first.has_value();
    case CompositeWindowLevel::NoOpenWindow:
        return !accounts::limit_registry_model_window(account, model, now_s);
    case CompositeWindowLevel::Ignore:
        return true;
    }
    // Reached only with a value outside the enumerators, which then counts as no window test.
    return true;
}

std::optional<accounts::CompositeCandidate> composite_pick_first(std::span<const accounts::CompositeCandidate> candidates, CompositePass pass,
                                         uint64_t now_s, const std::span<const std::string>* keyed) {
    for (const accounts::CompositeCandidate& candidate : candidates)
        if (composite_limits_pass(candidate, pass, now_s, keyed))
            return candidate;
    return std::nullopt;
}

// The first binding for "default" decides. If its label matches no composite the result is null,
// and later bindings for the same role are not consulted.
const accounts::CompositeAccount* default_role_composite(const accounts::PoolsFile& file) {
    for (const accounts::RoleBinding& binding : file.roles)
        if (binding.role == "default")
            return accounts::account_find_by_label(file.composites, binding.composite);
    return nullptr;
}

} // namespace

bool composite_candidate_passes(const accounts::CompositeCandidate& candidate, CompositePass pass, uint64_t now_s) {
    return composite_limits_pass(candidate, pass, now_s, nullptr);
}

// Integer division drops the fraction: 1,999,999,999 ns gives 1.
uint64_t composite_now_seconds() { return static_cast<uint64_t>(platform::wall_clock_ns() / 1'000'000'000); }

accounts::PoolsFile composite_file_load(const std::filesystem::path& config_dir) {
    return accounts::pools_file_load(config_dir);
}

std::optional<accounts::CompositeCandidate> composite_pick_candidate(std::span<const accounts::CompositeCandidate> candidates,
                                                             CompositePass pass, uint64_t now_s,
                                                             const std::optional<std::filesystem::path>&) {
    return composite_pick_first(candidates, pass, now_s, nullptr);
}

std::optional<accounts::CompositeCandidate>
composite_pick_keyed_candidate(std::span<const accounts::CompositeCandidate> candidates, CompositePass pass, uint64_t now_s,
                               const std::optional<std::filesystem::path>&, std::span<const std::string> keyed_accounts) {
    // Passing the address, even of an empty span, switches the account filter on. The span is a
    // parameter, so the pointer is valid for the whole call.
    return composite_pick_first(candidates, pass, now_s, &keyed_accounts);
}

// Loads the file and prints its warnings, then leaves the decision to composite_target_resolve_in.
// Without a configuration directory it succeeds and leaves the reference as it was.
Result<void> composite_target_resolve(state::ModelRef& ref, const RunEnvironment& env) {
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return {};
    const accounts::PoolsFile file = composite_file_load(*config_dir);
    // A warning quotes the file's own text, already in the person's language; the error line
    // shows its controls as text.
    for (const std::string& warning : file.messages)
        print_error_line_as_is(warning);
    return composite_target_resolve_in(ref, env, file, *config_dir);
}

Result<void> composite_target_resolve_in(state::ModelRef& ref, const RunEnvironment& env, const accounts::PoolsFile& file,
                                         const std::filesystem::path& config_dir) {
    // A reference that names an account is that account's, whatever its model is called.
    if (file.composites.empty() || ref.account)
        return {};
    // This flag decides how failure is treated further down. A composite named by the person ends
    // in an error when it cannot be used; one that merely came from the default role leaves the
    // reference unchanged and reports success.
    const bool by_model = ref.model.has_value();
    const accounts::CompositeAccount* composite = nullptr;
    if (by_model) {
        composite = accounts::account_find_by_label(file.composites, *ref.model);
        if (!composite)
            return {};
    } else {
        composite = default_role_composite(file);
        if (!composite)
            return {};
    }

    // One timestamp serves the cooldowns, the resolution and all the passes, so a window cannot
    // close halfway through a choice.
    const uint64_t now_s = composite_now_seconds();
    if (std::optional<std::filesystem::path> data_dir = state::data_dir_from_env(env.source()))
        (void)accounts::pool_cooldowns_load(data_dir->string(), now_s); // nothing recorded without the reader
    const std::vector<std::string> keyed = usable_account_addresses(env.source(), AccountListScope::All);

    // A default role without sources gets no error here; if nothing is chosen for it, the function
    // returns with the reference unchanged.
    if (by_model && composite->sources.empty())
        return std::unexpected(
            Error::invalid(accounts::composite_no_sources_message(composite->name, state::lang_translates_now())));

    const std::vector<accounts::CompositeCandidate> candidates = accounts::account_resolve_for_turn(*composite, keyed, now_s);
    const std::optional<std::filesystem::path> dir = config_dir;
    std::optional<accounts::CompositeCandidate> chosen;
    // The pass is the outer loop, so a pass is loosened only after all candidates have failed it.
    // If the first candidate has an expired window record and the second has none, the second wins
    // in the first pass, although it comes later in the order.
    for (CompositePass pass : COMPOSITE_PASSES) {
        // For the default role only accounts in `keyed` may be picked; a composite named as the
        // model is not filtered that way.
        chosen = by_model ? composite_pick_candidate(candidates, pass, now_s, dir)
                          : composite_pick_keyed_candidate(candidates, pass, now_s, dir, keyed);
        if (chosen)
            break;
    }
    // The last resort drops the limit, window, held-back and signed-out tests and takes the first
    // candidate whose model is usable. The default role keeps its filter on keyed accounts.
    if (!chosen)
        for (const accounts::CompositeCandidate& candidate : candidates) {
            if (!by_model && std::ranges::find(keyed, candidate.account) == keyed.end())
                continue;
            if (model_usable_or_unknown(candidate.model, candidate.account)) {
                chosen = candidate;
                break;
            }
        }
    if (!chosen) {
        if (by_model)
            return std::unexpected(Error::invalid(accounts::composite_unavailable_message(*composite, state::lang_translates_now())));
        return {};
    }

    // The cursor moves only once a source is finally chosen, and not at all for a sticky
    // composite.
    if (composite->policy != accounts::CompositePolicy::Sticky)
        accounts::composite_cursor_store(composite->name, chosen->model, chosen->account); // the rotation is best effort
    // The reference is about to hold the source's own account, so the composite survives only in
    // this label. composite_effort_for_run needs it as `selected_label` to find the composite
    // again.
    accounts::active_account_label_set(accounts::composite_label(composite->name));
    accounts::config_dir_set(config_dir.string());
    // The reference is first written here, after the last error return, so a failed call leaves it
    // untouched.
    ref.model = chosen->model;
    Result<state::AccountAddress> account = state::account_address_parse(chosen->account);
    // If the account text does not parse, the reference keeps the chosen model with no account,
    // and the call still succeeds.
    ref.account = account ? std::optional<state::AccountAddress>(std::move(*account)) : std::nullopt;
    return {};
}

std::optional<ai::EffortLevel> composite_effort_for_run(std::optional<ai::EffortLevel> level_asked,
                                                        const std::optional<std::string>& word_asked,
                                                        const std::optional<std::string>& selected_label,
                                                        const state::AccountAddress& run_account,
                                                        std::string_view model, const RunEnvironment& env) {
    // An effort asked for in either form wins over the composite's. A none result means this
    // function has nothing to offer, not that effort is switched off.
    if (level_asked || word_asked || !selected_label)
        return std::nullopt;
    std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env.source());
    if (!config_dir)
        return std::nullopt;
    const accounts::PoolsFile pools = accounts::pools_load(*config_dir);
    const accounts::CompositeAccount* composite = accounts::account_find_by_label(pools.composites, *selected_label);
    if (!composite)
        return std::nullopt;
    // The parsed account is turned back into text because the lookup takes the account as text.
    // The usable accounts are passed along with it, as they are when a turn is resolved.
    const std::optional<std::string> word =
        accounts::composite_effort_for(*composite, state::account_address_text(run_account), model,
                                       usable_account_addresses(env.source(), AccountListScope::All));
    if (!word)
        return std::nullopt;
    // The configured word goes through the parser, so the caller receives a level or none, not the
    // raw text.
    return ai::effort_parse_word(*word);
}

} // namespace quarnel::session
