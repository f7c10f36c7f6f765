// core/credentials/providers.h: the built-in table of the model providers known by name;
// read-only data, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace quarnel::core {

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

// One row of PROVIDER_TABLE.
// FIXME: the endpoint, key page, models and usage addresses belong here too; they arrive
// with the credentials subsystem, which owns the hosts they are made of.
struct ProviderSpec {
    SignInKind sign_in;
    std::string_view note; // ApiKey and OutsideProgram rows only; empty otherwise
    std::string_view name; // lower case, unique: the key of every look-up
    std::string_view display_name;
    std::array<std::string_view, 2> key_vars; // tried in order; unused slots are empty
    std::string_view default_model;           // empty: none
    bool accepts_images;
    uint8_t wire_family;
};

inline constexpr size_t PROVIDER_COUNT = 44;

// In the order every list built from it follows (the unknown-provider message, the
// first keyed provider of the environment, the sign-in views).
extern const std::array<ProviderSpec, PROVIDER_COUNT> PROVIDER_TABLE;

} // namespace quarnel::core
