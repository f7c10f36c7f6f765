/*
 * Decides where a run goes after a turn fails and words the note that tells of it. Labels of the
 * form MODEL@ACCOUNT are the common key: the tried lists, the recent failures and the pair checks
 * compare them as text. A failure either moves along the pairs of the selected composite or along
 * the fallback chain, and `composite_switch_decide` picks between the two from a plan filled
 * beforehand. The searches read `accounts_config` as it stands and cannot run a pending loader, so
 * `switch_state_accounts` has to come before them. The per-turn lists must be emptied by
 * `switch_state_turn_reset`, or pairs tried in an earlier turn stay excluded.
 */
#include "turn/run/switch_state.h"

#include "accounts/usage/composite_resolve.h"
#include "accounts/claude/home_locks.h"
#include "accounts/usage/account_switch.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/usage/limit_registry.h"
#include "accounts/usage/limit_texts.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"

#include <algorithm>

namespace quarnel::turn {

namespace {

// Exact, case-sensitive comparison, so labels must be built the same way on both sides;
// `model_at_account` gives that one form.
bool switch_list_has(const std::vector<std::string>& list, std::string_view label)
{
    return std::ranges::find(list, label) != list.end();
}

// A mark made at second 100 still counts at 159 and no longer at 160.
// `fallback_recent_failure_add` drops marks at exactly the same boundary, so the two tests must
// change together.
bool recently_failed(std::span<const RecentFailure> recent, std::string_view label, uint64_t now_s)
{
    return std::ranges::any_of(recent, [&](const RecentFailure& failure) {
        return failure.label == label && now_s < failure.at_s + CHAIN_RECENT_SECONDS;
    });
}

// An account whose sign-in is known to have failed and not been redone since.
bool account_signed_out(std::string_view account)
{
    // The two providers are told apart by different evidence: a cached sign-in failure for
    // claude-code accounts, a signed-out mark for agy-cli ones. An account of another provider is
    // never reported as signed out here.
    if (account.size() > 10 && account.starts_with("claude-code") && accounts::claude_signin_cache_fresh(account))
        return true;
    return accounts::account_provider_part(account) == "agy-cli" && accounts::signed_out_is_marked(account);
}

// Null when nothing is selected or the selected label names no composite; callers treat both as
// running on no composite. The pointer is found among the config's own composites, so it must not
// be kept across a reload of that config.
const accounts::CompositeAccount* selected_composite(const AccountsConfig& config)
{
    if (!config.selected_label)
        return nullptr;
    return accounts::account_find_by_label(config.composites, *config.selected_label);
}

} // namespace

// Ring and list are copied in their settings order, which is the order the chain is walked in.
// Unset and off both give an empty chain, and `fallback_next_candidate` then finds nothing.
std::vector<std::string> fallback_chain_from_settings(const state::Settings& settings)
{
    switch (settings.fallback.kind) {
    case state::FallbackKind::Ring: return settings.rotation;
    case state::FallbackKind::List: return settings.fallback.models;
    case state::FallbackKind::Unset:
    case state::FallbackKind::Off: break;
    }
    return {};
}

// With model "m" and account "a" the label is "m@a"; with an empty account it is "m", without a
// trailing "@".
std::string model_at_account(std::string_view model, std::string_view account)
{
    std::string label(model);
    if (!account.empty()) {
        label += '@';
        label += account;
    }
    return label;
}

// Clears only what belongs to one turn. The recent failures of the chain stay, since they expire
// by time, and so do the per-run flags and the accounts configuration.
void switch_state_turn_reset(RunSwitchState& state)
{
    state.tried_models.clear();
    state.failed_targets.clear();
    state.tried_set.clear();
    state.tried_not_only_silence = false;
    state.switch_failed = false;
    state.fallback_steps = 0;
    state.no_pair_note_written = false;
}

const AccountsConfig& switch_state_accounts(RunSwitchState& state)
{
    // The loader is dropped only after its answer is stored, so later calls return the kept
    // configuration without loading again. Until the first call `accounts_config` holds its
    // defaults, with no composite selected.
    if (state.accounts_loader) {
        state.accounts_config = (*state.accounts_loader)();
        state.accounts_loader.reset();
    }
    return state.accounts_config;
}

// The label's older mark is removed first, so a repeated failure restarts its 60 seconds and the
// list holds one mark per label. Expired marks go in the same pass, which keeps the list from
// growing over a long run.
void fallback_recent_failure_add(std::vector<RecentFailure>& recent, std::string_view label, uint64_t now_s)
{
    std::erase_if(recent, [&](const RecentFailure& failure) {
        return failure.label == label || now_s >= failure.at_s + CHAIN_RECENT_SECONDS;
    });
    recent.push_back({std::string(label), now_s});
}

void turn_tried_set_add(RunSwitchState& state, std::string_view model, std::string_view account,
                        agent::FailureClass kind)
{
    const std::string label = model_at_account(model, account);
    if (!switch_list_has(state.tried_set, label))
        state.tried_set.push_back(label);
    // The flag is set even when the label was already in the list, because the same pair can first
    // send nothing and later fail in another way.
    if (kind != agent::FailureClass::StreamBroke)
        state.tried_not_only_silence = true;
}

// Walks the chain once, at most one step per entry, and returns the first entry that passes each
// check. The state is only read: recording the move, the tried label and the step count is left to
// the caller.
std::optional<ChainCandidate> fallback_next_candidate(const RunSwitchState& state, std::string_view model,
                                                      std::string_view account,
                                                      const std::vector<std::string>& tried_models, uint64_t now_s,
                                                      const std::vector<accounts::CompositeAccount>& composites)
{
    const size_t n = state.chain.size();
    if (n == 0)
        return std::nullopt;
    // An entry without "@" that names a composite stands for that composite's pairs.
    const auto composite_of = [&](const std::string& entry) -> const accounts::CompositeAccount* {
        if (entry.find('@') != std::string::npos)
            return nullptr;
        return accounts::account_find_by_label(composites, entry);
    };
    // Whether a plain entry names the pair: its account (the session's when it names none) and,
    // when it names one, its model.
    const auto denotes = [&](const std::string& entry, std::string_view pair_model, std::string_view pair_account) {
        const state::ModelRefSplit split = state::model_ref_split(entry, account);
        return split.account == pair_account && (split.name.empty() || split.name == pair_model);
    };
    const accounts::CompositeAccount* running_on = nullptr;
    if (state.accounts_config.selected_label && !state.accounts_config.selected_label->empty())
        running_on = accounts::account_find_by_label(composites, *state.accounts_config.selected_label);
    // The walk begins after the entry the session runs on, so the chain is taken in turn and
    // that entry comes last.
    std::optional<size_t> current;
    // A composite the session runs on is looked for first, by name. Only when the chain has no
    // such entry does a plain entry naming the current pair mark the position, so an earlier plain
    // entry cannot take the composite's place.
    if (running_on)
        for (size_t i = 0; i < n && !current; ++i)
            if (const accounts::CompositeAccount* composite = composite_of(state.chain[i]);
                composite && composite->name == running_on->name)
                current = i;
    for (size_t i = 0; i < n && !current; ++i)
        if (!composite_of(state.chain[i]) && denotes(state.chain[i], model, account))
            current = i;
    // In a chain of three with the session on entry 1, the walk visits 2, 0, 1. With no current
    // entry it visits 0, 1, 2.
    const size_t start = current ? *current + 1 : 0;
    for (size_t step = 0; step < n; ++step) {
        const std::string& entry = state.chain[(start + step) % n];
        ChainCandidate candidate;
        candidate.label = entry;
        if (const accounts::CompositeAccount* composite = composite_of(entry)) {
            // A composite entry is skipped when it is the one being run on or was itself tried.
            // Recent failures are not tested on the entry; they are held against its single pairs
            // through the context below.
            if ((running_on && composite->name == running_on->name) || switch_list_has(tried_models, entry))
                continue;
            // The chain lands on a pair of the composite that can take the turn; each pass asks
            // less of it, the last one no more than that it is not limited or signed out.
            const std::vector<accounts::CompositeCandidate> pairs =
                accounts::account_resolve_for_turn(*composite, {}, now_s);
            // The field names differ from what goes in: `tried` receives the marks that expire,
            // `failed` receives the labels tried in this turn, which count whatever their age.
            const MemberPickContext context{model, account, accounts::account_provider_part(account) == "agy-cli",
                                            state.chain_recent_failures, tried_models, now_s};
            std::optional<accounts::CompositeCandidate> pair;
            // Passes go from strict to lenient: no open window at all, then only the narrower
            // window test, then the same without the status test, then no window test. A lenient
            // pass runs only when the stricter ones found no pair, so a less used pair wins even
            // when it stands later in the list.
            for (const auto& [level, status_test] : {std::pair{0, true}, {1, true}, {1, false}, {2, false}})
                if ((pair = account_member_pick(pairs, static_cast<uint8_t>(level), status_test, context)))
                    break;
            // A picked pair whose account does not parse as an address drops the whole entry; the
            // composite's other pairs are not tried in its stead.
            if (!pair || !state::account_address_parse(pair->account))
                continue;
            candidate.account = pair->account;
            candidate.model = pair->model;
            candidate.composite_label = accounts::composite_label(composite->name);
            return candidate;
        }
        // The current entry is met last in the walk but still refused here, along with other
        // entries that name the same pair, so a chain holding nothing else gives no candidate.
        if (denotes(entry, model, account))
            continue;
        const state::ModelRefSplit split = state::model_ref_split(entry, account);
        // A delegated agy-cli session is reached only from another one.
        if (accounts::account_provider_part(split.account) == "agy-cli" &&
            accounts::account_provider_part(account) != "agy-cli")
            continue;
        if (account_signed_out(split.account))
            continue;
        // An "@ACCOUNT" entry leaves the model unset, and an entry without a written account
        // leaves the account unset, so the caller must fill in the missing half.
        if (!split.name.empty())
            candidate.model = std::string(split.name);
        if (split.account_written && !split.account_written->empty())
            candidate.account = std::string(*split.account_written);
        // Uses the resolved account, so the entry "m" on session account "a" is checked both as
        // "m" and as "m@a". Without the second form a failure recorded as a pair would not match
        // the short entry.
        const std::string built = model_at_account(split.name, split.account);
        if (switch_list_has(tried_models, entry) || switch_list_has(tried_models, built))
            continue;
        if (recently_failed(state.chain_recent_failures, entry, now_s) ||
            recently_failed(state.chain_recent_failures, built, now_s))
            continue;
        // A pair that failed or was tried is passed over under every entry that names it, an
        // "@ACCOUNT" entry (any model of that account) too.
        const auto names_pair = [&](std::string_view pair) {
            // A recorded label without "@" names no pair and cannot match here; only the exact
            // comparisons above catch it.
            const size_t at = pair.find('@');
            return at != std::string_view::npos && denotes(entry, pair.substr(0, at), pair.substr(at + 1));
        };
        if (std::ranges::any_of(tried_models, names_pair) ||
            std::ranges::any_of(state.chain_recent_failures, [&](const RecentFailure& mark) {
                return now_s < mark.at_s + CHAIN_RECENT_SECONDS && names_pair(mark.label);
            }))
            continue;
        return candidate;
    }
    return std::nullopt;
}

// A composite set to inherit falls through to the global mode, so a global 2 applies to it, while
// a composite set to 0 stays off whatever the global mode is.
uint8_t switch_mode_in_force(const AccountsConfig& config)
{
    if (const accounts::CompositeAccount* composite = selected_composite(config))
        if (composite->switch_mode != accounts::SwitchMode::Inherit)
            return static_cast<uint8_t>(composite->switch_mode);
    return config.global_mode;
}

// Takes the first usable pair in the order the composite gives its candidates. None means that no
// composite is selected or that each candidate was ruled out.
std::optional<SwitchTarget> composite_next_pair(const RunSwitchState& state, std::string_view model,
                                                std::string_view account, uint64_t now_s)
{
    const accounts::CompositeAccount* composite = selected_composite(state.accounts_config);
    if (!composite)
        return std::nullopt;
    for (const accounts::CompositeCandidate& candidate :
         accounts::composite_order_candidates(*composite, {}, now_s, std::nullopt)) {
        if (candidate.model == model && candidate.account == account)
            continue;
        if (switch_list_has(state.tried_set, model_at_account(candidate.model, candidate.account)))
            continue;
        // The target is compared whole, composite label included, so a failed target recorded
        // without that label would not match. It must be stored in the form built here.
        SwitchTarget target{candidate.account, candidate.model, accounts::composite_label(composite->name)};
        if (std::ranges::find(state.failed_targets, target) != state.failed_targets.end())
            continue;
        if (accounts::limit_registry_model_limited(candidate.account, candidate.model, now_s))
            continue;
        return target;
    }
    return std::nullopt;
}

// Each pair is tested on its own and the first to pass is returned, so among equals the given
// order decides.
std::optional<accounts::CompositeCandidate> account_member_pick(std::span<const accounts::CompositeCandidate> pairs,
                                                                uint8_t level, bool status_test,
                                                                const MemberPickContext& context)
{
    const uint64_t now_s = context.now_s;
    const auto passes = [&](const accounts::CompositeCandidate& pair) {
        const std::string_view account = pair.account;
        const std::string_view model = pair.model;
        if (accounts::limit_registry_model_limited(account, model, now_s) ||
            accounts::limit_registry_account_state(account) != 0)
            return false;
        if (accounts::account_provider_part(account) == "agy-cli" &&
            (!context.agy_allowed || accounts::signed_out_is_marked(account)))
            return false;
        // An Antigravity model carries its effort as a suffix the catalog does not list.
        const std::string_view listed =
            accounts::account_provider_part(account) == "antigravity" ? state::model_split_effort_suffix(model).base : model;
        // Usability is asked for the name without the effort suffix, while the limit and window
        // lookups keep the full model name.
        if (account_signed_out(account) || !accounts::model_usable_with_config(account, listed))
            return false;
        if (model == context.model && account == context.account)
            return false;
        const std::string text = model_at_account(model, account);
        if (std::ranges::find(context.failed, text) != context.failed.end() ||
            recently_failed(context.tried, text, now_s))
            return false;
        // An account whose status is not known counts as 0 and passes; only a known value of 1000
        // or more is refused.
        if (status_test && accounts::limit_registry_account_status(account, model, now_s).value_or(0) >= 1000)
            return false;
        if (level == 0)
            return !accounts::limit_registry_window_kind(account, model, now_s).first.has_value();
        if (level == 1)
            return !accounts::limit_registry_model_window(account, model, now_s);
        return true;
    };
    const auto found = std::ranges::find_if(pairs, passes);
    if (found == pairs.end())
        return std::nullopt;
    return *found;
}

// A pure decision: it reads the plan and changes nothing, and the order of the tests is the
// priority. A pair of the composite comes before the chain, and the chain before waiting or giving
// up.
CompositeDecision composite_switch_decide(agent::FailureClass kind, const CompositePlan& plan)
{
    using K = CompositeDecision::Kind;
    const auto no_switch = [](uint8_t which) { return CompositeDecision{K::NoSwitch, which, false, {}}; };
    const CompositeDecision hand_over = plan.chain_present ? CompositeDecision{K::Fallback, 0, false, {}} : no_switch(0);
    const bool limit = kind == agent::FailureClass::UsageLimit;
    // Decided before the switch mode is read: a network failure never moves to another pair of the
    // composite, even when `next` is set.
    if (kind == agent::FailureClass::Network)
        return hand_over;
    // Ends the matter even when a chain is present, unlike the other kinds.
    if (kind == agent::FailureClass::Blocked)
        return no_switch(0);
    const uint8_t mode = plan.switch_mode;
    const bool ask = mode == SWITCH_ASK;
    // Asking first is for a limit, and only where someone can answer; unknown modes are off.
    if ((mode != SWITCH_ASK && mode != SWITCH_AUTO) || (ask && !(limit && plan.can_ask)))
        return hand_over;
    if (plan.next)
        return {K::Switch, 0, ask, *plan.next};
    if (plan.chain_present)
        return {K::Fallback, 0, false, {}};
    // Reached only with neither a pair nor a chain left. Under automatic mode, a usage limit with
    // a person present and a known reset gives Stay 0; without the known reset it falls to the
    // cases below.
    if ((ask || (limit && plan.can_ask)) && plan.reset_known)
        return {K::Stay, 0, false, {}};
    // The answer that every pair was tried needs at least two pairs asked and no earlier move.
    // With one pair asked, a usage limit gives NoSwitch 1 and a refused key NoSwitch 0.
    if (plan.pairs_asked < 2 || plan.already_moved) {
        if (kind == agent::FailureClass::StreamBroke && plan.empty_again)
            return {K::Stay, 1, false, {}};
        return no_switch(limit ? 1 : 0);
    }
    return no_switch(2);
}

std::string failure_reason_text(agent::FailureClass kind, uint16_t status)
{
    switch (kind) {
    case agent::FailureClass::Retryable: return "the provider is overloaded";
    case agent::FailureClass::UsageLimit: return "the account's limit is reached";
    case agent::FailureClass::AccessRefused: return "the key was not accepted";
    case agent::FailureClass::ModelUnavailable: return "the model was not found";
    case agent::FailureClass::StreamBroke: return "the provider sent nothing";
    case agent::FailureClass::SignInNeeded: return "the account needs a sign-in";
    case agent::FailureClass::Network: return "the provider is unreachable";
    // Kinds without a sentence of their own are told by their status, so 500 reads "the provider
    // answered 500".
    default: return state::fill_placeholders(TEXT_PROVIDER_ANSWERED, {std::to_string(status)});
    }
}

std::string failure_reason_ui_text(agent::FailureClass kind, uint16_t status)
{
    using agent::FailureClass;
    // These two kinds carry a number, so the template is translated first and filled afterwards;
    // the fixed sentences are translated whole.
    if (kind == FailureClass::RetryableStatus || kind == FailureClass::Blocked)
        return state::translate_filled(TEXT_PROVIDER_ANSWERED, {std::to_string(status)});
    return state::ui_text(failure_reason_text(kind, status));
}

std::string fallback_switch_note(std::string_view old_label, std::string_view new_label, agent::FailureClass kind,
                                   uint16_t status)
{
    return state::fill_placeholders(TEXT_FALLBACK_SWITCH, {old_label, new_label, failure_reason_text(kind, status)});
}

// For a usage limit this does more than build text: it also notes the limit in the registry, so it
// should be called only when the move really happens.
std::string composite_switch_note(std::string_view old_model, std::string_view old_account, std::string_view new_model,
                                  std::string_view new_account, agent::FailureClass kind, uint16_t status,
                                  uint64_t now_s)
{
    if (kind == agent::FailureClass::UsageLimit) {
        const accounts::AccountLimitStatus limit = accounts::account_limit_status(old_account, old_model, now_s);
        // The end of the limit itself is preferred; the window's end is used only when there is no
        // limit and the window has one. With neither, nothing is noted.
        if (limit.limit)
            accounts::limit_registry_note_switched_limit(limit, limit.limit->until);
        else if (limit.window && limit.window->has_until)
            accounts::limit_registry_note_switched_limit(limit, limit.window->until);
        const std::string_view key = accounts::switch_model_key(old_model);
        const accounts::SwitchCandidate taken{std::string(new_account),
                                              new_model.empty() ? std::nullopt : std::optional<std::string>(new_model),
                                              !key.empty() && !new_model.empty() && key != new_model};
        return accounts::limit_switch_text(limit, taken, now_s);
    }
    return state::translate_filled(TEXT_COMPOSITE_SWITCH, {model_at_account(old_model, old_account),
                                                           failure_reason_ui_text(kind, status),
                                                           model_at_account(new_model, new_account)}) +
           state::ui_text(TEXT_CACHE_COLD);
}

std::string chain_stops_notice(uint32_t tried)
{
    return state::translate_filled(TEXT_CHAIN_STOPS, {std::to_string(tried)});
}

std::string composite_exhausted_note(std::string_view composite_label, size_t asked, std::string_view last_failure)
{
    // The template already writes the sign before the name, so the label's own marker is taken off
    // first.
    return state::translate_filled(TEXT_NO_PAIR_LEFT, {std::string(accounts::label_strip_marker(composite_label)),
                                                       std::to_string(asked), std::string(last_failure)});
}

std::string composite_not_member_note(std::string_view pair_label, std::string_view composite_label)
{
    std::string text(state::translate_ui_text(TEXT_NOT_A_PAIR));
    // The numbered placeholder is replaced by hand before the plain ones are filled in order. The
    // search resumes after the inserted label, so a label that itself contains "{1}" cannot make
    // the loop run forever.
    for (size_t at = text.find("{1}"); at != std::string::npos; at = text.find("{1}", at + composite_label.size()))
        text.replace(at, 3, composite_label);
    return state::fill_placeholders(text, {pair_label, composite_label});
}

// None has two meanings: no composite is selected, or the pair belongs to it.
std::optional<std::string> composite_pair_missing(const AccountsConfig& config, std::string_view model,
                                                  std::string_view account)
{
    const accounts::CompositeAccount* composite = selected_composite(config);
    if (!composite)
        return std::nullopt;
    const std::string known(account);
    for (const accounts::CompositeSource& source : composite->sources) {
        // The source's model is compared without its effort part, so `model` has to come without
        // one as well.
        if (accounts::source_model_effort_split(source.model).model != model)
            continue;
        // The source is expanded against this one account only, which answers whether it serves
        // the account without needing the full account list.
        const std::vector<std::string> served = accounts::source_accounts_expand(source, std::span(&known, 1));
        if (std::ranges::find(served, known) != served.end())
            return std::nullopt;
    }
    return composite->name;
}

} // namespace quarnel::turn
