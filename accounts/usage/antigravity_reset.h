// accounts/usage/antigravity_reset.h: claiming one of an Antigravity account's banked quota
// resets: the quota summary read for the reset to claim, the claim with a fresh request id, and
// the outcome worded for the person. Blocking (two or three requests); any thread.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accounts/catalog/fetch/antigravity_models.h"

namespace quarnel::accounts {

// What a claim needs of the account: its access token, its configured base and bound project.
struct AntigravityResetCredential {
    std::string token;
    std::string base_url;
    std::string project;
};

// The success text, or a failure (with its HTTP status when the service gave one, so that a 401
// can be renewed and asked again).
using AntigravityResetResult = std::expected<std::string, AntigravityFailure>;

AntigravityResetResult antigravity_banked_reset_claim(const AntigravityResetCredential& credential);

// "quarnel-{ns since 1970}-{n}", n counting the claims of this process from 1.
std::string antigravity_reset_request_id();

// Why an ineligible reset cannot be claimed, from the reason the service gave.
std::string antigravity_reset_ineligible_message(std::string_view reason);

} // namespace quarnel::accounts
