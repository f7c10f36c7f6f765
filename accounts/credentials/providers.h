// accounts/credentials/providers.h: the built-in table of the model providers known by name;
// read-only data, any thread.
#pragma once

#include "state/models/account_address.h"
#include "platform/error.h"
#include "text/packed_rows.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::accounts {

// How a provider's account is signed in to. ApiKey and OutsideProgram rows carry a note
// shown beside the provider in the sign-in views.
enum class SignInKind : uint8_t {
    ApiKey = 0,
    OpenRouterCode = 1,
    DeviceCode = 2,
    ChatGptDevice = 3,
    DevinBrowser = 4,
    WindsurfToken = 5,
    CursorLogin = 6,
    GoogleBrowser = 7,
    OutsideProgram = 8,
};

// The wire family byte: 0-6 are the wire dialects, 7 the Cursor back end.
inline constexpr uint8_t WIRE_ANTHROPIC_MESSAGES = 0;
inline constexpr uint8_t WIRE_CHAT_COMPLETIONS = 1;
inline constexpr uint8_t WIRE_GEMINI_GENERATE_CONTENT = 2;
inline constexpr uint8_t WIRE_GEMINI_INTERACTIONS = 3;
inline constexpr uint8_t WIRE_OPENAI_RESPONSES = 4;
inline constexpr uint8_t WIRE_OPTION_PICKER = 5;
inline constexpr uint8_t WIRE_DEVIN_CONNECT = 6;
inline constexpr uint8_t WIRE_CURSOR = 7;

// One row of PROVIDER_TABLE. Addresses are https on the provider's own host; an endpoint
// may hold "{model}" and "{account_id}", which run set-up fills in.
struct ProviderSpec {
    SignInKind sign_in;
    std::string_view note; // ApiKey and OutsideProgram rows only; empty otherwise
    std::string_view name; // lower case, unique: the key of every look-up
    std::string_view display_name;
    std::string_view endpoint; // empty for claude-code, agy-cli and custom
    std::array<std::string_view, 2> key_vars; // tried in order; unused slots are empty
    std::string_view key_page;
    std::string_view models_url; // empty: none
    std::string_view usage_url;  // empty: none
    std::string_view default_model; // empty: none
    bool accepts_images; // false: no image ever goes to this provider
    uint8_t wire_family;
};

inline constexpr size_t PROVIDER_COUNT = 44;

// The rows, made on their first use from the packed table (text/packed_rows.h); read them
// through PROVIDER_TABLE.
const std::array<ProviderSpec, PROVIDER_COUNT>& provider_table_rows();

// In the order every list built from it follows (the unknown-provider message, the
// first keyed provider of the environment, the sign-in views).
inline constexpr text::RowsView<provider_table_rows> PROVIDER_TABLE{};

struct ProviderMatch {
    state::AccountAddress address; // as written ("clef" stays "clef")
    const ProviderSpec* row;
};

// The row of exactly that name, or none.
const ProviderSpec* provider_find(std::string_view name);

// Parses an account address and finds its provider's row ("clef" is read as
// "cloudflare"; names compare exactly). Errors: the address's own, or "unknown provider
// `{name}`; the known ones: {list}".
Result<ProviderMatch> find_provider_by_name(std::string_view text);
// The row's own name for a bare provider name, by the same rule.
std::optional<std::string_view> provider_canonical_name(std::string_view name);
const ProviderSpec* provider_claude_code_row();

// False for the model families that take no images; run set-up also needs the row's
// accepts_images.
bool model_accepts_images(std::string_view model);

} // namespace quarnel::accounts
