// accounts/usage/limit_failure.cpp: recording failed turns and clearing them after a good one.
#include "accounts/usage/limit_failure.h"

#include "accounts/usage/limit_registry.h"
#include "accounts/usage/pool_cooldowns.h"
#include "ai/effort.h"
#include "ai/http/provider_error.h"

#include <limits>

namespace quarnel::accounts {
namespace {

constexpr uint64_t NO_END = std::numeric_limits<uint64_t>::max();
constexpr uint64_t MODEL_WINDOW_SECONDS = 1800;
constexpr uint64_t SILENT_WINDOW_SECONDS = 1800;
constexpr uint64_t BUSY_WINDOW_SECONDS = 60;

enum : uint8_t {
    CLASS_USAGE_LIMIT = 2,
    CLASS_ACCESS_REFUSED = 3,
    CLASS_MODEL_UNAVAILABLE = 4,
    CLASS_SILENCE = 5,
    CLASS_SIGN_IN = 6,
    CLASS_UNREACHABLE = 7,
};

uint64_t saturating_add(uint64_t a, uint64_t b) { return b > NO_END - a ? NO_END : a + b; }

std::string_view provider_of(std::string_view account) { return account.substr(0, account.find('/')); }

void record_window(std::string_view account, std::string model, uint8_t kind, uint64_t until_s, uint64_t now_s)
{
    limit_registry_merge_failure_window(account, model, kind, until_s);
    pool_cooldowns_save_window({std::string(account), std::move(model), kind, until_s}, now_s);
}

} // namespace

std::optional<uint64_t> limit_reset_from_text(std::string_view text, uint64_t now_s)
{
    if (const std::optional<uint64_t> at = ai::http::json_count_field(text, "\"resets_at\""))
        return at;
    if (const std::optional<uint64_t> in = ai::http::resets_in_seconds_find(text))
        return saturating_add(now_s, *in);
    return std::nullopt;
}

std::string limit_model_key(std::string_view account, std::string_view model)
{
    if (provider_of(account) == "antigravity")
        return std::string(ai::model_split_effort_suffix(model).base);
    if (model.size() >= 4 && model.ends_with("[1m]"))
        model.remove_suffix(4);
    return std::string(model);
}

void limit_registry_record_failure(std::string_view account, std::string_view model, std::string_view text,
                                   uint8_t failure_class, uint64_t now_s)
{
    if (account.empty())
        return;
    switch (failure_class) {
    case CLASS_USAGE_LIMIT: {
        std::optional<uint64_t> reset = limit_reset_from_text(text, now_s);
        if (!reset)
            reset = limit_registry_usage_window_end(account, model, now_s);
        const uint64_t until = std::max(reset.value_or(now_s + LIMIT_UNKNOWN_RESET_SECONDS), now_s + 1);
        limit_registry_record_hit(account, model, until, now_s);
        pool_cooldowns_save_limit({std::string(account), std::string(model), until}, now_s);
        return;
    }
    case CLASS_ACCESS_REFUSED:
    case CLASS_SIGN_IN:
        limit_registry_set_account_state(account, ACCOUNT_SIGNED_OUT);
        record_window(account, "", WINDOW_KEY, NO_END, now_s);
        return;
    case CLASS_UNREACHABLE:
        return;
    case CLASS_MODEL_UNAVAILABLE:
        record_window(account, limit_model_key(account, model), WINDOW_MODEL, now_s + MODEL_WINDOW_SECONDS, now_s);
        return;
    case CLASS_SILENCE:
        record_window(account, limit_model_key(account, model), WINDOW_SILENT, now_s + SILENT_WINDOW_SECONDS, now_s);
        return;
    default:
        record_window(account, limit_model_key(account, model), WINDOW_BUSY, now_s + BUSY_WINDOW_SECONDS, now_s);
        return;
    }
}

void limit_registry_clear_windows(std::string_view account, std::string_view model)
{
    const std::string key = limit_model_key(account, model);
    if (limit_registry_forget_failure_windows(account, key))
        pool_cooldowns_forget_windows(account, key);
}

} // namespace quarnel::accounts
