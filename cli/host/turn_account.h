// cli/host/turn_account.h: the concrete account of a turn, and the member of a composite account
// that serves it; any thread (the limit registry has its own lock).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "state/models/account_address.h"
#include "accounts/usage/composite_resolve.h"
#include "platform/error.h"

namespace quarnel::cli {

// The session's choice of account and model, as the turn reads it.
struct SessionChoice {
    std::optional<state::AccountAddress> account; // a concrete account
    std::optional<std::string> model;
    std::optional<std::string> composite;        // the label of a composite account
};

// The agent's account text when it parses, else the session's concrete account; else an
// error that asks the person to name one.
Result<state::AccountAddress> account_or_session_account(std::string_view agent_account, const SessionChoice& choice);

struct NotComposite {
    bool operator==(const NotComposite&) const = default;
};
struct CompositeMember {
    state::AccountAddress account;
    std::string model;
    bool operator==(const CompositeMember&) const = default;
};
// Not a composite, an error text, or the member that serves the turn.
using CompositeChoice = std::variant<NotComposite, Error, CompositeMember>;

// Picks the member of the session's composite, preferring members neither limited nor signed
// out, and records the choice as the rotation position when the composite rotates.
CompositeChoice composite_member_choose(const SessionChoice& choice, const std::optional<std::filesystem::path>& config_dir);
// The same over pools already loaded (the configuration directory's pools.toml).
CompositeChoice composite_member_choose_in(const SessionChoice& choice, const accounts::PoolsFile& pools, uint64_t now_s);

} // namespace quarnel::cli
