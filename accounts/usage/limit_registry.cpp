// accounts/usage/limit_registry.cpp: the in-memory limit registry.
#include "accounts/usage/limit_registry.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace quarnel::accounts {
namespace {

struct Registry {
    std::mutex mutex;
    std::vector<LimitRecord> limits;
    std::vector<LimitWindow> windows;
    std::vector<std::pair<std::string, uint8_t>> states;
    std::vector<std::string> signed_out;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

bool covers(std::string_view record_model, std::string_view model) {
    return record_model.empty() || record_model == model;
}

} // namespace

void limit_registry_record(LimitRecord record) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.limits.push_back(std::move(record));
}

void limit_registry_record_window(LimitWindow window) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.windows.push_back(std::move(window));
}

void limit_registry_record_hit(std::string_view account, std::string_view model, uint64_t until_s, uint64_t now_s)
{
    const uint64_t until = std::max(until_s, now_s + 1);
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (LimitRecord& record : r.limits)
        if (record.account == account && record.model == model) {
            record.until_s = until;
            return;
        }
    r.limits.push_back({std::string(account), std::string(model), until});
}

void limit_registry_merge_failure_window(std::string_view account, std::string_view model, uint8_t kind,
                                         uint64_t until_s)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (LimitWindow& window : r.windows)
        if (window.failure && window.account == account && window.model == model && window.kind == kind) {
            window.until_s = std::max(window.until_s, until_s);
            return;
        }
    r.windows.push_back({std::string(account), std::string(model), kind, 0, until_s, true});
}

bool limit_registry_forget_failure_windows(std::string_view account, std::string_view model)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const size_t removed = std::erase_if(r.windows, [&](const LimitWindow& window) {
        return window.failure && window.account == account && (window.model.empty() || window.model == model);
    });
    for (auto& [name, value] : r.states)
        if (name == account)
            value = 0;
    return removed != 0;
}

std::optional<uint64_t> limit_registry_usage_window_end(std::string_view account, std::string_view model,
                                                        uint64_t now_s)
{
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::optional<uint64_t> end;
    for (const LimitWindow& window : r.windows)
        if (!window.failure && window.account == account && covers(window.model, model) && window.until_s > now_s)
            end = window.until_s;
    return end;
}

void limit_registry_set_account_state(std::string_view account, uint8_t state) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (auto& [name, value] : r.states)
        if (name == account) {
            value = state;
            return;
        }
    r.states.emplace_back(std::string(account), state);
}

void limit_registry_clear() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.limits.clear();
    r.windows.clear();
    r.states.clear();
    r.signed_out.clear();
}

bool limit_registry_model_limited(std::string_view account, std::string_view model, uint64_t now_s) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const LimitRecord& record : r.limits)
        if (record.account == account && covers(record.model, model) && record.until_s > now_s)
            return true;
    return false;
}

uint8_t limit_registry_account_state(std::string_view account) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const auto& [name, value] : r.states)
        if (name == account)
            return value;
    return 0;
}

LimitAccountStatus limit_registry_account_status(std::string_view account, std::string_view model, uint64_t now_s) {
    LimitAccountStatus status;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const LimitRecord& record : r.limits)
        status.limit_open = status.limit_open || (record.account == account && record.until_s > now_s);
    for (const LimitWindow& window : r.windows)
        if (window.account == account && covers(window.model, model) && window.until_s > now_s &&
            window.value > status.highest_window)
            status.highest_window = window.value;
    return status;
}

std::optional<LimitWindow> limit_registry_model_window(std::string_view account, std::string_view model,
                                                       uint64_t now_s) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::optional<LimitWindow> latest;
    for (const LimitWindow& window : r.windows)
        if (window.account == account && window.model == model && window.until_s > now_s)
            latest = window;
    return latest;
}

uint8_t limit_registry_window_kind(std::string_view account, std::string_view model, uint64_t now_s) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    uint8_t kind = 4;
    for (const LimitWindow& window : r.windows)
        if (window.account == account && covers(window.model, model) && window.until_s > now_s)
            kind = window.kind;
    return kind;
}

void signed_out_mark(std::string_view backend) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.signed_out.emplace_back(backend);
}

bool signed_out_is_marked(std::string_view backend) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const std::string& name : r.signed_out)
        if (name == backend)
            return true;
    return false;
}

std::mutex& pool_cooldowns_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::optional<std::filesystem::path>& pool_cooldowns_path_locked() {
    static std::optional<std::filesystem::path> path;
    return path;
}

Result<void> pool_cooldowns_load(const std::string& data_dir, uint64_t) {
    {
        std::lock_guard lock(pool_cooldowns_mutex());
        pool_cooldowns_path_locked() = std::filesystem::path(data_dir) / "pool-cooldowns";
    }
    return std::unexpected(Error::not_available("reading the pool cooldowns"));
}

} // namespace quarnel::accounts
