// accounts/usage/limit_failure.cpp: recording failed turns from the provider's reply.
#include "accounts/usage/limit_failure.h"

#include "accounts/usage/window_scope.h"
#include "ai/http/provider_error.h"
#include "text/ascii.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

#include <algorithm>
#include <array>

namespace quarnel::accounts {
namespace {

// Turns a failed turn into entries of the limit registry. The failure class decides between a
// usage limit, whose name and end are read out of the reply text, and a failure window whose
// length the registry chooses. For a usage limit the parsers return nothing when the reply is
// silent, and the recorder then falls back on the account's fullest known window and last on a
// fixed wait. No state is kept here: readings come from the registry and results go back into it.
enum : uint8_t {
    CLASS_USAGE_LIMIT = 2,
    CLASS_ACCESS_REFUSED = 3,
    CLASS_MODEL_UNAVAILABLE = 4,
    CLASS_SILENCE = 5,
    CLASS_SIGN_IN = 6,
    CLASS_UNREACHABLE = 7,
};

// Limit words too general to name a limit of their own.
constexpr auto GENERAL_LIMIT_WORDS = text::pack_texts([] { return std::array<std::string_view, 15>{
    "plan",    "rate",    "usage",   "daily",   "token",    "weekly",   "tokens",   "5-hour",
    "session", "monthly", "request", "account", "spending", "requests", "five-hour"}; });

// The check runs before the sum because unsigned addition would wrap: LIMIT_NO_END - 5 plus 10
// would come out as 4, a time long past.
uint64_t reset_time_add(uint64_t a, uint64_t b) { return b > LIMIT_NO_END - a ? LIMIT_NO_END : a + b; }

bool is_name_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The first specific limit name after `phrase` in the lower-cased reply.
std::optional<std::string_view> named_limit(std::string_view lower, std::string_view phrase)
{
    // A rejected match does not end the search: in "reached your usage limit, then reached your
    // opus limit" the first word is too general and "opus" is returned. The result points into
    // `lower`, so that text must outlive it.
    for (size_t at = lower.find(phrase); at != std::string_view::npos; at = lower.find(phrase, at + 1)) {
        const std::string_view rest = lower.substr(at + phrase.size());
        const size_t end = rest.find(" limit");
        if (end == std::string_view::npos)
            continue;
        // A space inside the word fails is_name_byte, so "weekly opus limit" names nothing.
        const std::string_view word = text::trim_unicode_white_space(rest.substr(0, end));
        if (word.empty() || !std::all_of(word.begin(), word.end(), is_name_byte))
            continue;
        if (std::find(GENERAL_LIMIT_WORDS.begin(), GENERAL_LIMIT_WORDS.end(), word) != GENERAL_LIMIT_WORDS.end())
            continue;
        return word;
    }
    return std::nullopt;
}

// The first `quoted_key` is followed by a colon and a negative integer.
bool key_holds_negative(std::string_view text, std::string_view quoted_key)
{
    const size_t at = text.find(quoted_key);
    if (at == std::string_view::npos)
        return false;
    const std::string_view rest = text::trim_unicode_white_space_start(text.substr(at + quoted_key.size()));
    if (!rest.starts_with(':'))
        return false;
    const std::string_view value = text::trim_unicode_white_space_start(rest.substr(1));
    return value.size() > 1 && value[0] == '-' && value[1] >= '0' && value[1] <= '9';
}

} // namespace

std::optional<uint64_t> limit_reset_from_text(std::string_view text, uint64_t now)
{
    // With now = 1000, a "resets_in_seconds" of 120 gives 1120, while 0 or a negative gives 0,
    // which the clamp lifts to 1001. A "resets_at" of either sign ends the chain, so the relative
    // field is not read.
    std::optional<uint64_t> end;
    if (const std::optional<uint64_t> at = ai::http::json_count_field(text, "\"resets_at\""))
        end = *at;
    else if (key_holds_negative(text, "\"resets_at\""))
        end = 0;
    else if (const std::optional<uint64_t> in = ai::http::json_count_field(text, "\"resets_in_seconds\""))
        end = *in == 0 ? 0 : reset_time_add(now, *in);
    else if (key_holds_negative(text, "\"resets_in_seconds\""))
        end = 0;
    if (!end)
        return std::nullopt;
    // The end is saved for every process: a reset that has passed (or is negative) is tried again a
    // second from now, and one past all reason cannot lock the account away for good.
    return std::clamp(*end, reset_time_add(now, 1), reset_time_add(now, LIMIT_RESET_LONGEST_SECONDS));
}

std::optional<uint64_t> limit_reset_from_reply(std::optional<OpenLimit> record, std::string_view text, uint64_t now)
{
    std::optional<uint64_t> reset = limit_reset_from_text(text, now);
    if (record)
        reset = reset ? std::min(*reset, record->until) : record->until;
    if (!reset)
        return std::nullopt;
    // Guards the unsigned difference: an end of 900 at now = 1000 gives 0 instead of wrapping.
    return *reset > now ? *reset - now : 0;
}

std::string limit_scope_from_reply(std::string_view account, std::string_view model, std::string_view reply,
                                   uint64_t now)
{
    const std::string lower = text::ascii_lower(reply);
    std::optional<std::string_view> name = named_limit(lower, "reached your ");
    if (!name)
        name = named_limit(lower, "hit your ");
    if (name) {
        // Without a '/' find gives npos and the whole account name is compared.
        if (account.substr(0, account.find('/')) == "claude-code")
            return "7d " + std::string(*name);
        return std::string(*name);
    }
    const std::string key = account_label_key(model);
    if (key.empty())
        return {};
    const std::optional<WindowUsage> window = limit_registry_window_usage(account, key, now);
    // A window under 95 percent used is not blamed, and a generic one names no narrower scope, so
    // both leave the whole account limited.
    if (!window || window->used_permille < 950 || window_name_is_generic(window->name))
        return {};
    return text::ascii_lower(window->name);
}

void limit_record_failure(std::string_view account, std::string_view model, std::string_view text,
                                   uint8_t failure_class, uint64_t now)
{
    if (account.empty())
        return;
    switch (failure_class) {
    case CLASS_USAGE_LIMIT: {
        // A time in the reply wins over the window's end; with neither, now = 1000 records an end
        // of 2800.
        std::optional<uint64_t> reset = limit_reset_from_text(text, now);
        if (!reset)
            if (const std::optional<WindowUsage> window = limit_registry_window_usage(account, model, now);
                window && window->has_until)
                reset = window->until;
        const std::string scope = limit_scope_from_reply(account, model, text, now);
        limit_registry_record_hit(account, scope, reset.value_or(reset_time_add(now, LIMIT_UNKNOWN_RESET_SECONDS)),
                                  now);
        return;
    }
    case CLASS_ACCESS_REFUSED:
    case CLASS_SIGN_IN:
        // The state byte is set in memory; the Key window is what goes on to the shared file.
        limit_registry_set_key_refused(account);
        limit_registry_record_window(account, model, WindowKind::Key, now);
        return;
    // Returns before the default case, which would otherwise open a Busy window.
    case CLASS_UNREACHABLE:
        return;
    case CLASS_MODEL_UNAVAILABLE:
        limit_registry_record_window(account, model, WindowKind::Model, now);
        return;
    case CLASS_SILENCE:
        limit_registry_record_window(account, model, WindowKind::Silent, now);
        return;
    default:
        limit_registry_record_window(account, model, WindowKind::Busy, now);
        return;
    }
}

} // namespace quarnel::accounts
