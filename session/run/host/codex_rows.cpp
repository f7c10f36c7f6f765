// session/run/host/codex_rows.cpp: the Codex rows of the accounts list.
#include "session/run/host/codex_rows.h"

namespace quarnel::session {

CodexSignInReaders codex_sign_in_readers_unavailable() { return {}; }

std::vector<Error> codex_accounts_list(const state::EnvSource&, const std::optional<state::AccountAddress>&,
                                       std::vector<accounts::CredentialSource>&, const CodexSignInReaders&) {
    return {};
}

} // namespace quarnel::session
