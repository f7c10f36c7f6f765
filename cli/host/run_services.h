// cli/host/run_services.h: the run set-up's account services that the host services call
// (the key sign-in of the add-account form, the claude program check); any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "session/host_services.h"
#include "session/invocation.h"
#include "state/models/account_address.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/account_views.h"
#include "state/env_source.h"
#include "platform/error.h"

namespace quarnel::cli {

// The add-account form's key sign-in: the form is checked first, then the account is saved in
// auth.json (under its lock) by the same writer as `quarnel login --key`. The error is one line
// in the person's language. Gives the note of a damaged auth.json the save set aside.
Result<std::optional<std::string>> key_sign_in(std::string_view provider, std::string_view alias, const accounts::KeySignInForm& form,
                         const state::EnvSource& env);

// Whether the claude program can be found, without starting it: QUARNEL_CLAUDE when set (even
// empty), else the claude_code_program setting when it names an existing file, else PATH.
using accounts::claude_program_locate;

} // namespace quarnel::cli
