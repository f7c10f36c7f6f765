// session/run/checkout/side_labels.cpp: the doctor probe's claude launch, the auth.json source
// label and the agy slot's sign-in check.
#include "session/run/checkout/side_labels.h"

#include "accounts/agy/accounts.h"
#include "state/models/account_address.h"

#include <utility>

namespace quarnel::session {

namespace {

constexpr std::string_view CLAUDE_CODE = "claude-code";

Result<state::AccountAddress> claude_account_address(const std::optional<std::string>& account)
{
    if (!account)
        return state::AccountAddress{std::string(CLAUDE_CODE), std::nullopt};
    const bool whole = *account == CLAUDE_CODE || account->find('/') != std::string::npos;
    state::AccountAddress address =
        QUARNEL_TRY(state::account_address_parse(whole ? *account : std::string(CLAUDE_CODE) + "/" + *account));
    if (address.provider != CLAUDE_CODE)
        return std::unexpected(Error::invalid(state::account_address_text(address) + ": not a claude-code account"));
    return address;
}

} // namespace

Result<accounts::ClaudeCodeBackend> claude_doctor_options(const state::EnvSource& env,
                                                          const std::optional<std::string>& account)
{
    const state::AccountAddress address = QUARNEL_TRY(claude_account_address(account));
    // The launch state reads the update flag from the cached user settings.
    return accounts::claude_code_backend_for_account(env, std::string(CLAUDE_PROBE_MODEL), address);
}

Result<bool> agy_slot_needs_sign_in(accounts::AgySlot slot)
{
    const accounts::AgySlot taken = std::move(slot);
    const bool has_token = QUARNEL_TRY(accounts::agy_slot_has_token(taken.home));
    return !has_token;
}

} // namespace quarnel::session
