// accounts/usage/limit_registry.h: the process-wide record of accounts that met a limit, and of
// back ends signed out; any thread (guarded by its own mutex).
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace quarnel::accounts {

// One limit an account met: for all its models (empty model) or for one, open until `until_s`.
struct LimitRecord {
    std::string account;
    std::string model;   // empty: every model of the account
    uint64_t until_s = 0;
};

// One usage window of an account, still open until `until_s`.
struct LimitWindow {
    std::string account;
    std::string model;   // empty: every model
    uint8_t kind = 0;    // 0-3; 4 means none
    uint32_t value = 0;  // the window's use, in tenths of a percent (1000 is full)
    uint64_t until_s = 0;
    bool failure = false; // recorded from a failed turn; otherwise a usage reading
};

// The kinds of failure windows (the file's words: key, model, silent, busy).
inline constexpr uint8_t WINDOW_KEY = 0;    // key refused or sign-in needed: every model, no end
inline constexpr uint8_t WINDOW_MODEL = 1;  // the model is not available on the account
inline constexpr uint8_t WINDOW_SILENT = 2; // the provider sent nothing
inline constexpr uint8_t WINDOW_BUSY = 3;   // a failure that may pass
// The state byte of an account whose key was refused or that must sign in again.
inline constexpr uint8_t ACCOUNT_SIGNED_OUT = 1;

void limit_registry_record(LimitRecord record);
// A usage limit met: the account's record for the model takes the new end (at least now + 1),
// or a new record is added.
void limit_registry_record_hit(std::string_view account, std::string_view model, uint64_t until_s, uint64_t now_s);
// A failure window joins the account's windows; one of the same kind and model keeps the later end.
void limit_registry_merge_failure_window(std::string_view account, std::string_view model, uint8_t kind,
                                         uint64_t until_s);
// Removes the account's failure windows for every model and for `model`, and clears its state
// byte; true when a window was removed.
bool limit_registry_forget_failure_windows(std::string_view account, std::string_view model);
// The end of the latest still-open usage window covering the model, or none.
std::optional<uint64_t> limit_registry_usage_window_end(std::string_view account, std::string_view model,
                                                        uint64_t now_s);
void limit_registry_record_window(LimitWindow window);
void limit_registry_set_account_state(std::string_view account, uint8_t state);
// Forgets everything; for a new session and for tests.
void limit_registry_clear();

// A limit record of the account still covers the model.
bool limit_registry_model_limited(std::string_view account, std::string_view model, uint64_t now_s);
// The state byte recorded for the account; 0 when none.
uint8_t limit_registry_account_state(std::string_view account);

struct LimitAccountStatus {
    bool limit_open = false;
    uint32_t highest_window = 0;
};
// Whether any limit of the account is open, and the highest value of its open windows covering the model.
LimitAccountStatus limit_registry_account_status(std::string_view account, std::string_view model, uint64_t now_s);
// The latest still-open window record for the model, or none.
std::optional<LimitWindow> limit_registry_model_window(std::string_view account, std::string_view model,
                                                       uint64_t now_s);
// The kind of the latest still-open window covering the model; 4 when none.
uint8_t limit_registry_window_kind(std::string_view account, std::string_view model, uint64_t now_s);

// Back ends whose sign-in is known to be gone.
void signed_out_mark(std::string_view backend);
bool signed_out_is_marked(std::string_view backend);

// Loads the still-running cooldowns of the data directory's pool-cooldowns file into the
// registry and installs the file's path. The file's reader is not built: the path is installed
// (so composite cursors beside it work), nothing is recorded, and the answer is "not available yet".
Result<void> pool_cooldowns_load(const std::string& data_dir, uint64_t now_s);

// The one mutex that guards the installed pool-cooldowns path and the files beside it.
std::mutex& pool_cooldowns_mutex();
// The installed path; read and replaced only while holding pool_cooldowns_mutex().
std::optional<std::filesystem::path>& pool_cooldowns_path_locked();

} // namespace quarnel::accounts
