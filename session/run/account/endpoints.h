// session/run/account/endpoints.h: the addresses a connection, a catalog fetch or a usage query
// of an account actually uses, from the provider row's templates, the account's own base address
// and its API type, and the choice of the row variants (a custom account's API type, the
// option-picker models). Pure text operations; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/describe_serving_row.h"
#include "accounts/credentials/providers.h"

namespace quarnel::session {

// Every function that takes a base address first trims it and removes every trailing "/"; an
// empty result counts as no base address.

// The address requests go to: Devin/Windsurf keep the row's path under the base's origin; a
// ChatGPT sign-in's Codex base gets "/responses"; Cloudflare gets the account the base names; an
// OpenAI-style or custom base gets its API root with the path of the wire family; otherwise the
// row's endpoint. "{model}" is filled with the model in each case.
std::string endpoint_for_request(const accounts::ProviderSpec& row, std::string_view base, std::string_view model);

// The usage address under the base's origin; an empty usage address stays empty.
std::string usage_url_for_base(const accounts::ProviderSpec& row, std::string_view base);

// The API root of a base for the rows that take one (wire families 1 and 4, kimi, custom;
// never a row whose endpoint holds "{account_id}"): "https://" added when the base has no
// scheme, "/v1" appended unless present (a custom base with a path is used as it is).
std::optional<std::string> base_url_api_root(const accounts::ProviderSpec& row, std::string_view base);

// The first "{model}" of the template replaced by the model.
std::string endpoint_fill_model(std::string_view endpoint_template, std::string_view model);

// The base's origin followed by the address's path; none without a usable base.
std::optional<std::string> url_with_base_origin(std::string_view address, std::string_view base);

// Where the address's path begins (the first "/" after "://", else its length); none without
// "://".
std::optional<size_t> url_path_start(std::string_view address);

// A given (non-empty) address as it is; an empty one becomes the device-code sign-in's default
// base for sign-in kind 2 (which may itself be empty) and the Google Cloud Code Assist address
// for kind 7; other kinds keep it empty.
std::string provider_default_base_url(const accounts::ProviderSpec& row, std::string_view given);

// For the custom provider: refuses an empty base ("custom requires a base URL: use --url or
// /accounts") and an API type other than "openai" or "anthropic" ("custom requires an API
// type: openai or anthropic"), else gives custom_spec_for_api. Other rows pass unchanged.
std::expected<accounts::ProviderSpec, std::string> custom_provider_requirements(const accounts::ProviderSpec& row,
                                                                                std::string_view base,
                                                                                std::string_view api);

// The Anthropic-style custom row for the custom row and an API type equal to "anthropic" in
// any ASCII case; otherwise the row itself.
accounts::ProviderSpec custom_spec_for_api(const accounts::ProviderSpec& row, std::string_view api);

// The row that serves a model (the option-picker variants of openrouter and cloudflare): one
// rule, kept with the provider table.
using accounts::option_picker_spec_for_model;
using accounts::OPTION_PICKER_ALWAYS;
// The flags value of the full model check.
inline constexpr uint8_t OPTION_PICKER_MODEL_CHECK = 2;

} // namespace quarnel::session
