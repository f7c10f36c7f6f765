// accounts/credentials/scrub_env.h: keeping provider keys out of the environment of child processes;
// any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

// Adds a variable that holds a credential (a custom provider's key variable, found at run
// time) to the names removed from every child's environment.
void credential_env_register(std::string_view name);

// True when the variable is a provider key variable or a registered one.
bool credential_env_is_secret(std::string_view name);

// The `env_passthrough` setting: names of credential variables children keep (`*` keeps every
// one); each call replaces the whole list.
void set_env_passthrough(const std::vector<std::string>& names);

// Removes the credential variables from a child's environment ("NAME=VALUE" entries), except
// the names in `keep` and in the pass-through list.
void command_scrub_credential_env(std::vector<std::string>& env, std::span<const std::string_view> keep);

} // namespace quarnel::accounts
