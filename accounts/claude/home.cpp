// accounts/claude/home.cpp: the claude program, the outside CLI's e-mail and the slots' sign-ins.
#include "accounts/claude/home.h"

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "accounts/claude/backend.h"
#include "accounts/credentials/local_sign_ins.h"
#include "state/fs/text_file.h"
#include "state/fs/dirs.h"
#include "json/reader.h"
#include "platform/path_search.h"

namespace quarnel::accounts {
namespace {

// Guards VERSION. Both accessors below hold it for the whole move or copy, so a reader cannot meet
// a half-written string.
std::mutex VERSION_LOCK;
std::optional<std::string> VERSION;

} // namespace

bool claude_program_locate(const state::EnvSource& env) {
    // The variable names the program to run, so setting it at all (even empty) is the answer.
    if (env.var("QUARNEL_CLAUDE"))
        return true;
    const std::optional<std::string> configured = settings_cached_defaults(env).program;
    if (!configured) {
        auto path = env.var("PATH");
        return path && platform::find_program_on_path("claude", *path);
    }
    // A configured program is used as it is: PATH is not searched in its place.
    std::error_code ignored;
    // With the error_code overload a path that cannot be examined counts as not found instead of
    // throwing.
    return std::filesystem::is_regular_file(claude_program_path(env, configured), ignored);
}

namespace {
// Takes the view by value so that callers can move it in and its strings are passed on without a
// copy. A view without a home gives a slot without a config_dir.
ClaudeSlot slot_of(ClaudeSlotView view) {
    std::optional<std::string> dir;
    if (view.home)
        dir = view.home->string();
    return {std::move(view.email), std::move(view.name), view.number, std::move(dir)};
}
} // namespace

Result<std::vector<ClaudeSlot>> claude_slots_list(const state::EnvSource& env) {
    const ClaudeRegistry registry = QUARNEL_TRY(claude_registry_load(env));
    std::vector<ClaudeSlot> slots;
    for (ClaudeSlotView& view : claude_slot_views(registry.records, env))
        slots.push_back(slot_of(std::move(view)));
    return slots;
}

bool claude_credentials_read(const ClaudeSlot& slot) {
    if (!slot.config_dir)
        return false;
    // The check wants a view, so one is rebuilt from the slot, with an absent alias becoming an
    // empty name.
    return claude_slot_signed_in({slot.email, slot.alias.value_or(""), std::filesystem::path(*slot.config_dir), slot.number});
}

Result<std::optional<ClaudeSlot>> claude_home_find_slot(const state::EnvSource& env, std::string_view provider,
                                                        const std::optional<std::string>& alias) {
    // Another provider or the bare account is no error here: the caller gets an empty result and
    // the registry is not read.
    if (provider != "claude-code" || !alias)
        return std::nullopt;
    const ClaudeRegistry registry = QUARNEL_TRY(claude_registry_load(env));
    const ClaudeFound found = claude_registry_find(registry.records, *alias);
    if (const std::string* ambiguous = std::get_if<std::string>(&found))
        return std::unexpected(Error::invalid(*ambiguous));
    const ClaudeSlotRecord* const* record = std::get_if<const ClaudeSlotRecord*>(&found);
    if (!record)
        return std::nullopt;
    // The record tells which slot matched, but the home is filled in by the view, so the view is
    // looked up by the record's full name.
    for (ClaudeSlotView& view : claude_slot_views(registry.records, env))
        if (view.name == (*record)->name)
            return slot_of(std::move(view));
    return std::nullopt;
}

void claude_signout_mark(std::string_view account, std::string message,
                         const std::vector<std::filesystem::path>& watched) {
    // The empty launch spec makes this a mark for the account alone: it replaces an earlier mark
    // of the same account and leaves entries of real launches in place.
    claude_signin_cache_record({}, std::string(account), {std::move(message), ClaudeFailureClass::SignInNeeded},
                               watched);
}

std::string claude_signed_out_lines() {
    std::string lines;
    // Each name ends in a newline, the last one too: accounts a and b give "a\nb\n", and no live
    // marks give an empty string.
    for (const std::string& account : claude_signin_cache_accounts())
        lines += account + "\n";
    return lines;
}

void claude_version_record(std::optional<std::string> version) {
    std::lock_guard lock(VERSION_LOCK);
    VERSION = std::move(version);
}

std::optional<std::string> claude_version_recorded() {
    std::lock_guard lock(VERSION_LOCK);
    // The returned copy is made while the lock is still held.
    return VERSION;
}

} // namespace quarnel::accounts
