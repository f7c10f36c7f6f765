// cli/host/turn_account.cpp: a turn's account and composite member choice.
#include "cli/host/turn_account.h"

#include <chrono>

#include "cli/host/host_text.h"
#include "state/lang/lang.h"
#include "accounts/usage/limit_registry.h"

namespace quarnel::cli {
namespace {

// A window this full (in the registry's tenths of a percent) counts as spent in the strict pass.
constexpr uint32_t WINDOW_SPENT = 1000;

uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// The usability test only filters: while the capability store cannot answer, no member is
// dropped for it.
bool usable_or_unknown(std::string_view model, std::string_view account) {
    Result<bool> usable = accounts::model_usable_on_backend(model, account);
    return !usable || *usable;
}

} // namespace

Result<state::AccountAddress> account_or_session_account(std::string_view agent_account, const SessionChoice& choice) {
    if (auto parsed = state::account_address_parse(agent_account))
        return std::move(*parsed);
    if (choice.account)
        return *choice.account;
    std::string model = choice.model ? *choice.model : "model";
    return std::unexpected(Error::invalid(host_text("the session's account is unknown: name it — ") + "\"" + model +
                                          "@provider[/alias]\""));
}

std::optional<accounts::CompositeCandidate> composite_member_pass(const std::vector<accounts::CompositeCandidate>& candidates, uint64_t now_s,
                                                      uint8_t pass, bool strict) {
    for (const accounts::CompositeCandidate& candidate : candidates) {
        const std::string& account = candidate.account;
        const std::string& model = candidate.model;
        if (accounts::limit_registry_model_limited(account, model, now_s))
            continue;
        if (accounts::limit_registry_account_state(account) != 0)
            continue;
        std::string_view provider = std::string_view(account).substr(0, account.find('/'));
        if (provider == "agy-cli" && accounts::signed_out_is_marked(provider))
            continue;
        if (!usable_or_unknown(model, account))
            continue;
        if (strict) {
            if (accounts::limit_registry_account_status(account, model, now_s).value_or(0) >= WINDOW_SPENT)
                continue;
        }
        if (pass == 0 && accounts::limit_registry_window_kind(account, model, now_s).first.has_value())
            continue;
        if (pass == 1 && accounts::limit_registry_model_window(account, model, now_s))
            continue;
        return candidate;
    }
    return std::nullopt;
}

CompositeChoice composite_member_choose_in(const SessionChoice& choice, const accounts::PoolsFile& pools, uint64_t now_s) {
    const accounts::CompositeAccount* entry = accounts::account_find_by_label(pools.composites, *choice.composite);
    if (!entry)
        return NotComposite{};
    bool russian = state::lang_translates_now();
    if (entry->sources.empty())
        return Error::invalid(accounts::composite_no_sources_message(*choice.composite, russian));
    std::vector<accounts::CompositeCandidate> candidates = accounts::account_resolve_for_turn(*entry, {}, now_s);
    std::optional<accounts::CompositeCandidate> chosen = composite_member_pass(candidates, now_s, 0, true);
    if (!chosen)
        chosen = composite_member_pass(candidates, now_s, 1, true);
    if (!chosen)
        chosen = composite_member_pass(candidates, now_s, 1, false);
    if (!chosen)
        chosen = composite_member_pass(candidates, now_s, 2, false);
    if (!chosen)
        for (const accounts::CompositeCandidate& candidate : candidates)
            if (usable_or_unknown(candidate.model, candidate.account)) {
                chosen = candidate;
                break;
            }
    if (!chosen)
        return Error::invalid(accounts::composite_unavailable_message(*entry, russian));
    auto account = state::account_address_parse(chosen->account);
    if (!account)
        return account.error();
    if (entry->policy != accounts::CompositePolicy::Sticky)
        accounts::composite_cursor_store(entry->name, chosen->model, chosen->account); // a lost position only repeats a member
    return CompositeMember{std::move(*account), chosen->model};
}

CompositeChoice composite_member_choose(const SessionChoice& choice, const std::optional<std::filesystem::path>& config_dir) {
    if (!choice.composite || choice.account || !config_dir)
        return NotComposite{};
    return composite_member_choose_in(choice, accounts::pools_load(*config_dir), now_seconds());
}

} // namespace quarnel::cli
