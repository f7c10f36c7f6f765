// accounts/usage/pool_cooldowns.h: the `pool-cooldowns` file that carries open limits and failure
// windows of the limit registry from one process of the program to the others. One record a line,
// tab-separated: "UNTIL\tACCOUNT[\tSCOPE]" for a limit, "UNTIL\tACCOUNT\tMODEL\tKIND" for a window
// ("-" for the never-ending key window). Every step reads the file afresh, merges and replaces it
// atomically, under pool_cooldowns_mutex(); without an installed path nothing is touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::accounts {

struct CooldownLimit {
    std::string account;
    std::string scope; // lowercase; empty: the whole account
    uint64_t until = 0;
};

struct CooldownWindow {
    std::string account;
    std::string model; // empty: every model
    uint8_t kind = 0;  // the window kinds of limit_registry.h
    uint64_t until = 0;
};

struct CooldownFile {
    std::vector<CooldownLimit> limits;
    std::vector<CooldownWindow> windows;
};

// The word of a window kind in the file ("key", "model", "silent", "busy"); none past 3.
std::optional<std::string_view> cooldown_kind_word(uint8_t kind);

// Malformed lines are skipped; duplicates merge to the later end.
CooldownFile pool_cooldowns_parse(std::string_view text);
// An unreadable or missing file reads as empty.
CooldownFile pool_cooldowns_read(const std::filesystem::path& path);
// Limits first, then windows; records whose end is not after `now_s` are left out.
std::string pool_cooldowns_render(const CooldownFile& file, uint64_t now_s);
// True when the file was replaced.
bool pool_cooldowns_write(const CooldownFile& file, const std::filesystem::path& path, uint64_t now_s);

void pool_cooldowns_merge_limit(CooldownFile& file, CooldownLimit limit);
void pool_cooldowns_merge_window(CooldownFile& file, CooldownWindow window);

// The file steps of the registry's recordings: the limit or window is merged into the installed
// file. A failed write is not reported: the registry in memory still holds the record.
void pool_cooldowns_save_limit(CooldownLimit limit, uint64_t now_s);
void pool_cooldowns_save_window(CooldownWindow window, uint64_t now_s);
// Removes the account's any-model windows, and those of the model when one is given.
void pool_cooldowns_forget_windows(std::string_view account, std::optional<std::string_view> model);

} // namespace quarnel::accounts
