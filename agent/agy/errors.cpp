// agent/agy/errors.cpp: the sixteen failure texts and the classing rules of agy's failure texts.
#include "agent/agy/errors.h"

#include <algorithm>
#include <array>
#include <limits>

#include "ai/amounts.h"
#include "json/reader.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/packed_rows.h"
#include "text/white_space.h"

namespace quarnel::agent::agy {

namespace {

constexpr std::string_view SIGN_IN_HEAD = "the provider answered 401: the account needs a sign-in \u2014 agy-cli: ";
constexpr std::string_view USAGE_HEAD = "the provider answered 429: the plan's usage limit is reached \u2014 agy-cli: ";

struct Texts {
    std::string_view english;
    std::string_view russian;
};
constexpr auto each_texts_text = [](auto& row, auto&& text) {
    text(row.english);
    text(row.russian);
};
constexpr auto TEXTS_PACKED = text::pack_rows(
    [] {
        return std::array<Texts, 16>{{
            {"agy-cli: could not start agy in the selected workspace",
             "agy-cli: не удалось запустить agy в выбранной рабочей папке"},
            {"agy-cli: select a valid, explicit agy model and matching effort (model not found)",
             "agy-cli: явно выберите допустимую модель agy и соответствующий уровень рассуждения (model not found)"},
            {"sign in using agy itself", "войдите через сам agy"},
            {"", ""},
            {"usage limit reached", "достигнут лимит использования"},
            {"the provider answered 503: agy-cli: service temporarily unavailable or overloaded",
             "the provider answered 503: agy-cli: сервис временно недоступен или перегружен"},
            {"agy-cli: agy denied an external action", "agy-cli: agy запретил внешнее действие"},
            {"agy-cli: this request cannot be delegated as text", "agy-cli: этот запрос нельзя передать в виде текста"},
            {"agy-cli: conversation changed; start a new session instead of replaying actions",
             "agy-cli: диалог изменился; начните новый сеанс вместо повторного выполнения действий"},
            {"agy-cli: session ended; actions may have run and will not be replayed",
             "agy-cli: сеанс завершён; действия могли выполниться и не будут повторены"},
            {"agy-cli: invalid or inconsistent stream-json response",
             "agy-cli: неверный или несогласованный ответ stream-json"},
            {"agy-cli: agy reported a failed turn", "agy-cli: agy сообщил об ошибке хода"},
            {"agy-cli: agy needs interactive input", "agy-cli: agy ожидает интерактивного ввода"},
            {"agy-cli: delegated turn stopped", "agy-cli: переданный ход остановлен"},
            {"agy-cli: delegated turn exceeded its deadline", "agy-cli: истекло время переданного хода"},
            {"agy-cli: stream-json record exceeds the supported size",
             "agy-cli: запись stream-json превышает допустимый размер"},
        }};
    },
    each_texts_text);
constexpr text::RowsView<text::packed_rows<TEXTS_PACKED, decltype(each_texts_text)>> TEXTS{};

bool has(std::string_view lowered, std::string_view pattern) { return lowered.find(pattern) != std::string_view::npos; }

template <size_t N>
bool has_any(std::string_view lowered, const std::array<std::string_view, N>& patterns)
{
    for (std::string_view p : patterns)
        if (has(lowered, p))
            return true;
    return false;
}

constexpr std::array<std::string_view, 12> SIGN_IN = {
    "authentication required", "authentication failed", "not logged in", "please sign in", "unauthenticated",
    "unauthorized", "not authenticated", "signed out", "token expired", "session expired", "login required",
    "invalid credentials"};
constexpr std::array<std::string_view, 7> MODEL = {"unknown model", "model_not_found", "model not found",
                                                   "no such model", "invalid model selection",
                                                   "--effort is not supported", "conflicts with --effort"};
constexpr std::array<std::string_view, 7> DENIED = {"permission denied", "soft-denied", "requires approval",
                                                    "permissions.allow", "permissions.deny", "blocked by permission",
                                                    "action denied"};
constexpr std::array<std::string_view, 12> USAGE = {
    "resource_exhausted", "quota exceeded", "rate limit", "rate_limit", "usage limit", "usage_limit",
    "too many requests", "exhausted your capacity", "http 429", "status 429", "\"code\":429", "429 "};
constexpr std::array<std::string_view, 8> OVERLOADED = {"model_capacity_exhausted", "service unavailable",
                                                        "temporarily unavailable", "overloaded", "http 503",
                                                        "status 503", "http 529", "status 529"};

constexpr uint64_t DAY_SECONDS = 86400;

std::string_view left_trim(std::string_view text)
{
    while (!text.empty() && text::is_ascii_white_space(text.front()))
        text.remove_prefix(1);
    return text;
}

uint64_t saturating_add(uint64_t a, uint64_t b)
{
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The run of decimal digits at the start, when it fits 64 bits.
std::optional<uint64_t> digits_at(std::string_view text)
{
    uint64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    if (i == 0)
        return std::nullopt;
    return value;
}

std::optional<uint64_t> absolute_time(std::string_view value)
{
    if (auto parsed = ai::datetime_parse_rfc3339(value); parsed && *parsed > static_cast<int64_t>(DAY_SECONDS))
        return static_cast<uint64_t>(*parsed);
    return std::nullopt;
}

// After a key: white space, ":" or "=", white space; the rest.
std::optional<std::string_view> after_separator(std::string_view rest)
{
    rest = left_trim(rest);
    if (rest.empty() || (rest[0] != ':' && rest[0] != '='))
        return std::nullopt;
    return left_trim(rest.substr(1));
}

// The key is found in the lowered copy; the value is read from the text itself (a date-time keeps
// its upper-case T and Z).
std::optional<uint64_t> absolute_key(std::string_view text, std::string_view lowered, std::string_view key)
{
    const size_t at = lowered.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto value = after_separator(text.substr(at + key.size()));
    if (!value)
        return std::nullopt;
    if (value->starts_with('"')) {
        const size_t end = value->find('"', 1);
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view quoted = value->substr(1, end - 1);
        std::string_view number = quoted.starts_with('+') ? quoted.substr(1) : quoted;
        if (!number.empty() && std::ranges::all_of(number, text::is_ascii_digit)) {
            if (auto n = digits_at(number); n && *n > DAY_SECONDS)
                return n;
        }
        return absolute_time(quoted);
    }
    if (!value->empty() && (*value)[0] >= '0' && (*value)[0] <= '9') {
        if (auto n = digits_at(*value); n && *n > DAY_SECONDS)
            return n;
    }
    const size_t stop = value->find_first_of("\t\n\f\r ),;}");
    return absolute_time(value->substr(0, stop));
}

std::optional<uint64_t> relative_key(std::string_view lowered, std::string_view key, uint64_t now)
{
    const size_t at = lowered.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    auto value = after_separator(lowered.substr(at + key.size()));
    if (!value)
        return std::nullopt;
    auto n = digits_at(*value);
    if (!n || *n == 0)
        return std::nullopt;
    return saturating_add(now, *n);
}

// An integer right after `"key":`.
std::optional<int64_t> int_after_key(std::string_view text, std::string_view key)
{
    const size_t at = text.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = left_trim(text.substr(at + key.size()));
    if (!rest.starts_with(':'))
        return std::nullopt;
    rest = left_trim(rest.substr(1));
    const bool negative = rest.starts_with('-');
    auto n = digits_at(negative ? rest.substr(1) : rest);
    if (!n || *n > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return std::nullopt;
    return negative ? -static_cast<int64_t>(*n) : static_cast<int64_t>(*n);
}

std::string decoded_string(json::JsonReader& reader, bool& ok)
{
    auto raw = json::json_read_string(reader);
    if (!raw) {
        ok = false;
        return {};
    }
    return json::json_raw_text(*raw);
}

} // namespace

std::string agy_failure_text(const AgyFailure& failure, bool russian)
{
    const auto pick = [&](AgyErrorCode code) {
        const Texts& t = TEXTS[static_cast<size_t>(code)];
        return std::string(russian ? t.russian : t.english);
    };
    switch (failure.code) {
    case AgyErrorCode::SignIn: return std::string(SIGN_IN_HEAD) + pick(AgyErrorCode::SignIn);
    case AgyErrorCode::SignInDetail: return std::string(SIGN_IN_HEAD) + failure.detail;
    case AgyErrorCode::UsageLimit: {
        std::string text = std::string(USAGE_HEAD) + pick(AgyErrorCode::UsageLimit);
        if (failure.reset)
            text += " (\"resets_at\":" + std::to_string(*failure.reset) + ")";
        return text;
    }
    default: return pick(failure.code);
    }
}

uint8_t agy_failure_classes(std::string_view text)
{
    const std::string low = text::ascii_lower(text);
    uint8_t bits = 0;
    if (has_any(low, SIGN_IN))
        bits |= AGY_CLASS_SIGN_IN;
    if (has_any(low, MODEL))
        bits |= AGY_CLASS_MODEL;
    if (has_any(low, DENIED))
        bits |= AGY_CLASS_DENIED;
    if (has_any(low, USAGE))
        bits |= AGY_CLASS_USAGE;
    if (has_any(low, OVERLOADED))
        bits |= AGY_CLASS_OVERLOADED;
    return bits;
}

AgyRateLimit agy_rate_limit_parse(std::string_view text, uint64_t now)
{
    AgyRateLimit out;
    const std::string_view trimmed = text::trim_ascii_white_space(text);
    if (!trimmed.starts_with('{'))
        return out;
    json::JsonReader reader(trimmed);
    if (!json::json_begin_object(reader))
        return {};
    uint8_t bits = 0;
    bool retryable = false;
    std::optional<uint64_t> reset;
    while (true) {
        auto key = json::json_next_key(reader);
        if (!key)
            return {};
        if (!*key)
            break;
        const std::string name = json::json_raw_text(**key);
        const int next = reader.peek();
        bool ok = true;
        if ((name == "status" || name == "reason" || name == "short_error" || name == "message" || name == "error") &&
            next == '"') {
            const std::string value = decoded_string(reader, ok);
            if (!ok)
                return {};
            const std::string low = text::ascii_lower(value);
            if (name == "status") {
                if (low == "overloaded" || low == "unavailable")
                    bits |= AGY_CLASS_OVERLOADED;
                else if (low == "rate_limited" || low == "quota_exceeded" || low == "resource_exhausted")
                    bits |= AGY_CLASS_USAGE;
                else if (low == "unauthenticated")
                    bits |= AGY_CLASS_SIGN_IN;
                else if (low == "deadline_exceeded")
                    bits |= AGY_CLASS_DEADLINE;
            } else if (name == "reason") {
                if (low == "timeout" || low == "print_timeout")
                    bits |= AGY_CLASS_DEADLINE;
                else if (has(low, "quota") || has(low, "rate_limit") || has(low, "resource_exhausted"))
                    bits |= AGY_CLASS_USAGE;
                else if (has(low, "auth") || has(low, "login") || has(low, "sign_in"))
                    bits |= AGY_CLASS_SIGN_IN;
                else if (has(low, "model"))
                    bits |= AGY_CLASS_MODEL;
            } else {
                bits |= agy_failure_classes(value);
            }
        } else if (name == "retryable" && (next == 't' || next == 'f')) {
            auto value = json::json_read_bool(reader);
            if (!value)
                return {};
            retryable = *value;
        } else if ((name == "resets_at" || name == "reset_time") && (next == '"' || (next >= '0' && next <= '9'))) {
            if (next == '"') {
                const std::string value = decoded_string(reader, ok);
                if (!ok)
                    return {};
                if (auto t = absolute_time(value))
                    reset = t;
            } else {
                auto value = json::json_read_i64(reader);
                if (!value)
                    return {};
                if (*value > static_cast<int64_t>(DAY_SECONDS))
                    reset = static_cast<uint64_t>(*value);
            }
        } else if ((name == "retry_after" || name == "resets_in_seconds") && (next == '-' || (next >= '0' && next <= '9'))) {
            auto value = json::json_read_i64(reader);
            if (!value)
                return {};
            if (*value > 0)
                reset = saturating_add(now, static_cast<uint64_t>(*value));
        } else if (!json::json_skip_value(reader)) {
            return {};
        }
    }
    if (bits == 0 && retryable)
        bits = AGY_CLASS_OVERLOADED;
    out.bits = bits;
    out.reset = reset;
    return out;
}

std::optional<uint64_t> agy_reset_from_text(std::string_view text, uint64_t now)
{
    if (auto at = int_after_key(text, "\"resets_at\""))
        return static_cast<uint64_t>(std::max<int64_t>(*at, 0));
    if (auto in = int_after_key(text, "\"resets_in_seconds\""))
        return saturating_add(now, static_cast<uint64_t>(std::max<int64_t>(*in, 0)));
    const std::string low = text::ascii_lower(text);
    for (std::string_view key : {"\"reset_time\"", "\"resets_at\"", "reset_time", "resets_at"})
        if (auto t = absolute_key(text, low, key))
            return t;
    for (std::string_view key : {"\"resets_in_seconds\"", "\"retry_after\"", "resets_in_seconds", "retry_after", "retry-after"})
        if (auto t = relative_key(low, key, now))
            return t;
    return std::nullopt;
}

std::optional<AgyFailure> agy_failure_of_bits(uint8_t bits, uint64_t reset)
{
    if (bits & AGY_CLASS_SIGN_IN)
        return AgyFailure{AgyErrorCode::SignIn, {}, {}};
    if (bits & AGY_CLASS_MODEL)
        return AgyFailure{AgyErrorCode::ModelNotFound, {}, {}};
    if (bits & AGY_CLASS_USAGE)
        return AgyFailure{AgyErrorCode::UsageLimit, {}, reset ? std::optional<uint64_t>(reset) : std::nullopt};
    if (bits & AGY_CLASS_OVERLOADED)
        return AgyFailure{AgyErrorCode::Overloaded, {}, {}};
    if (bits & AGY_CLASS_DEADLINE)
        return AgyFailure{AgyErrorCode::DeadlineExceeded, {}, {}};
    if (bits & AGY_CLASS_DENIED)
        return AgyFailure{AgyErrorCode::ActionDenied, {}, {}};
    return std::nullopt;
}

std::optional<AgyFailure> agy_failure_from_text(std::string_view text, uint64_t now)
{
    const AgyRateLimit parsed = agy_rate_limit_parse(text, now);
    const uint8_t bits = parsed.bits | agy_failure_classes(text);
    std::optional<uint64_t> reset = parsed.reset;
    if (!reset && (bits & AGY_CLASS_USAGE))
        reset = agy_reset_from_text(text, now);
    // The deadline bit counts only from the JSON object.
    return agy_failure_of_bits(static_cast<uint8_t>((bits & ~AGY_CLASS_DEADLINE) | (parsed.bits & AGY_CLASS_DEADLINE)),
                               reset.value_or(0));
}

bool agy_text_says_denied(std::string_view text)
{
    if (agy_failure_classes(text) & AGY_CLASS_DENIED)
        return true;
    const std::string low = text::ascii_lower(text);
    return has(low, "denied") || has(low, "not allowed") || has(low, "disallowed");
}

} // namespace quarnel::agent::agy
