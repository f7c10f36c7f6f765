// accounts/credentials/runset_antigravity_project.h: the Cloud project that the Antigravity service
// provisions for a Google sign-in, found at sign-in: asked for, onboarded on the account's default
// plan tier when it has none yet, and the refusal the service gives in one line. Blocking; the
// calling thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/credentials/auth_store.h"
#include "state/env_source.h"

namespace quarnel::accounts {

// The project id, none (the service allowed no tier: bound on first use), or a message.
using AntigravityBinding = std::expected<std::optional<std::string>, std::string>;

// One request of the binding: method, complete address and optional body; the answer text of a
// 2xx or the failure's message in the binding wording.
using AntigravityBindSend = std::function<std::expected<std::string, std::string>(
    std::string_view method, std::string_view address, std::optional<std::string_view> body)>;

// The service's own requests with the access token, at `base` (the production endpoint when
// empty).
AntigravityBindSend antigravity_bind_sender(std::string token, std::string base = {});

// loadCodeAssist; onboardUser on the allowed tier when the account has no project, then the
// operation followed for at most eight polls, `pause` before each poll.
AntigravityBinding antigravity_bind_project(const AntigravityBindSend& send,
                                            const std::function<void(std::chrono::milliseconds)>& pause);
// The same with the service's own requests at `base` (the production endpoint when empty) and
// real 500-millisecond pauses.
AntigravityBinding antigravity_project_bind(std::string_view access_token, std::string base = {});

// The read-only binding: one loadCodeAssist at `base` (the production endpoint when empty) that
// never provisions anything; the project, or the refusal or failure in one line.
std::expected<std::string, std::string> antigravity_load_project(std::string_view access_token, std::string base = {});

// The person's own agy sign-in made the bare antigravity account's credential, bound again at
// every run set-up: none without a file token; an expired token's message before any request; else
// the token with the project found at `base` (the production endpoint when empty), or why not.
std::optional<std::expected<OAuthCredential, std::string>> antigravity_file_token_bind(const state::EnvSource& env,
                                                                                       std::string base = {});

// The readers of the answers.
std::optional<std::string> companion_project_read(std::string_view answer);
std::optional<std::string> operation_project_read(std::string_view answer);
bool operation_is_done(std::string_view answer);
std::optional<std::string> allowed_tier_pick(std::string_view answer);
std::optional<std::string> ineligible_tiers_message(std::string_view answer);

struct IneligibleTierMessage {
    std::string text;
    bool has_links = false;
    bool operator==(const IneligibleTierMessage&) const = default;
};
std::optional<IneligibleTierMessage> ineligible_tier_message(std::string_view entry);
void tier_link_add(std::vector<std::string>& links, const std::optional<std::string>& text);
std::optional<std::string> ineligibility_reason_text(std::string_view code);

// The two request bodies.
std::string load_code_assist_body();
std::string onboard_user_body(std::string_view tier);

} // namespace quarnel::accounts
