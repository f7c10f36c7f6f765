// accounts/credentials/local_sign_ins.h: what the environment and other tools' files say about
// sign-ins and programs: the Muse tool's own sign-in and the claude program to start. Read
// only; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "state/env_source.h"

namespace quarnel::accounts {

// The Muse tool's sign-in; exists only with a key or a token.
struct MuseCredentials {
    std::string key;
    std::string token;
    std::string person; // e-mail or full name
    std::string base;   // empty: the provider's default base
    bool operator==(const MuseCredentials&) const = default;
};

// The Meta API's version-1 base, which Muse accounts use unless the tool names another.
inline constexpr std::string_view MUSE_DEFAULT_BASE = "https://api.meta.ai/v1";

// Reads muse/auth.json under the configuration and data bases (and the neighbouring files the
// tool also uses); the configuration base's values win. Nothing is reported: a missing or
// malformed file gives what was found, or none.
std::optional<MuseCredentials> muse_auth_load(const state::EnvSource& env);
// The values of one Muse file's text.
std::optional<MuseCredentials> muse_auth_parse(std::string_view text);

// QUARNEL_CLAUDE when set (even empty); else "claude" without a configured path; else that
// path with a leading "~/" put under the home directory.
std::string claude_program_path(const state::EnvSource& env, const std::optional<std::string>& configured);

} // namespace quarnel::accounts
