// cli/host/turn_account.cpp: a turn's account and composite member choice.
#include "cli/host/turn_account.h"
#include "accounts/usage/backend_usability.h"

#include <chrono>

#include "cli/host/host_text.h"
#include "state/lang/lang.h"
#include "accounts/usage/limit_registry.h"
#include "session/run/target/composite_target.h"

namespace quarnel::cli {
namespace {

uint64_t now_seconds() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

bool usable_or_unknown(std::string_view model, std::string_view account) {
    return accounts::model_usable_with_config(account, model);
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

CompositeChoice composite_member_choose_in(const SessionChoice& choice, const accounts::PoolsFile& pools, uint64_t now_s) {
    const accounts::CompositeAccount* entry = accounts::account_find_by_label(pools.composites, *choice.composite);
    if (!entry)
        return NotComposite{};
    bool russian = state::lang_translates_now();
    if (entry->sources.empty())
        return Error::invalid(accounts::composite_no_sources_message(*choice.composite, russian));
    std::vector<accounts::CompositeCandidate> candidates = accounts::account_resolve_for_turn(*entry, {}, now_s);
    std::optional<accounts::CompositeCandidate> chosen;
    for (session::CompositePass pass : session::COMPOSITE_PASSES) {
        chosen = session::composite_pick_candidate(candidates, pass, now_s, std::nullopt);
        if (chosen)
            break;
    }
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
