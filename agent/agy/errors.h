// agent/agy/errors.h: the failures of a delegated agy turn, their texts, and the classing of agy's
// failure texts (sign-in, model, permission, usage limit, overload, deadline); pure, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::agent::agy {

enum class AgyErrorCode : uint8_t {
    SpawnFailed = 0,
    ModelNotFound = 1,
    SignIn = 2,
    SignInDetail = 3,
    UsageLimit = 4,
    Overloaded = 5,
    ActionDenied = 6,
    NotDelegable = 7,
    ConversationChanged = 8,
    SessionEnded = 9,
    InvalidStream = 10,
    TurnFailed = 11,
    NeedsInput = 12,
    Stopped = 13,
    DeadlineExceeded = 14,
    RecordTooLarge = 15,
};

// One failure: the code, the detail of SignInDetail and the reset time of UsageLimit.
struct AgyFailure {
    AgyErrorCode code = AgyErrorCode::TurnFailed;
    std::string detail;
    std::optional<uint64_t> reset;
    bool operator==(const AgyFailure&) const = default;
};

// The person's text; the Russian one when `russian`.
std::string agy_failure_text(const AgyFailure& failure, bool russian);

// Class bits of a failure text.
inline constexpr uint8_t AGY_CLASS_SIGN_IN = 1;
inline constexpr uint8_t AGY_CLASS_MODEL = 2;
inline constexpr uint8_t AGY_CLASS_DENIED = 4;
inline constexpr uint8_t AGY_CLASS_USAGE = 8;
inline constexpr uint8_t AGY_CLASS_OVERLOADED = 16;
inline constexpr uint8_t AGY_CLASS_DEADLINE = 32;

// The pattern groups found in the text, ASCII case ignored.
uint8_t agy_failure_classes(std::string_view text);

// A JSON error object's classes and reset time; nothing for any other text.
struct AgyRateLimit {
    uint8_t bits = 0;
    std::optional<uint64_t> reset;
};
AgyRateLimit agy_rate_limit_parse(std::string_view text, uint64_t now);

// A reset time named in free text ("resets_at", "retry_after", ...).
std::optional<uint64_t> agy_reset_from_text(std::string_view text, uint64_t now);

// The failure a text names, or none.
std::optional<AgyFailure> agy_failure_from_text(std::string_view text, uint64_t now);

// The failure of the first class bit that applies, or none.
std::optional<AgyFailure> agy_failure_of_bits(uint8_t bits, uint64_t reset);

// Whether a text reports a refused action.
bool agy_text_says_denied(std::string_view text);

} // namespace quarnel::agent::agy
