// accounts/claude/backend.cpp: a claude-code account's back-end record, sign-in state and usage.
#include "accounts/claude/backend.h"

#include <chrono>

#include "ai/http/message.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/local_sign_ins.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/settings/load.h"

namespace quarnel::accounts {
namespace {

namespace fs = std::filesystem;

// The two files of one configuration directory; the watched-file counts of 0, 2 or 3 build on this
// pair.
std::vector<fs::path> pair_in(const fs::path& dir) { return {dir / ".credentials.json", dir / ".claude.json"}; }

} // namespace

// QUARNEL_CLAUDE_SIGNED_OUT holds account names, one per line (CR LF accepted).
bool claude_signed_out_by_parent(const state::EnvSource& env, std::string_view account_text) {
    std::optional<std::string> list = env.var("QUARNEL_CLAUDE_SIGNED_OUT");
    if (!list)
        return false;
    // The view walks over `list`, which stays alive until the function returns; no line is copied.
    std::string_view rest(*list);
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // Only a line ended by a line feed loses its carriage return, so in "a\r\nb" both "a" and
        // "b" match.
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        if (line == account_text)
            return true;
        // Without this stop the last line would loop for ever: npos + 1 is 0, and nothing would be
        // removed from `rest`.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return false;
}

ClaudeSettings claude_settings_of(const state::Settings& settings) {
    return {settings.claude_code_program, settings.claude_code_update, settings.claude_code_version_note};
}

ClaudeSettings settings_cached_defaults(const state::EnvSource& env) {
    return claude_settings_of(state::settings_load(state::config_dir_from_env(env)));
}

ClaudeCodeBackend claude_backend_base(std::string program, std::string model) {
    ClaudeCodeBackend backend;
    backend.program = std::move(program);
    backend.model = std::move(model);
    return backend;
}

ClaudeCodeBackend claude_code_backend_for_account(const state::EnvSource& env, std::string model,
                                                  const state::AccountAddress& account) {
    const ClaudeSettings settings = settings_cached_defaults(env);
    ClaudeCodeBackend backend = claude_backend_base(claude_program_path(env, settings.program), std::move(model));
    backend.account_text = state::account_address_text(account);

    // Slots that cannot be listed give no slot here: claude_account_describe refuses such an
    // account with the registry's error before claude is started for it.
    const std::optional<ClaudeSlot> slot =
        claude_home_find_slot(env, account.provider, account.alias).value_or(std::nullopt);
    // An account without a slot gets no CLAUDE_CONFIG_DIR pair and no sign-in command from here.
    if (slot) {
        // A slot without a directory is pointed at a placeholder path instead of being left
        // without the variable, because claude would then use its default directory and with it
        // another sign-in.
        const fs::path dir = slot->config_dir ? fs::path(*slot->config_dir)
                                              : claude_slots_dir(env).value_or(fs::path()) / ".sign-in-required";
        backend.env_pairs = {{"CLAUDE_CONFIG_DIR", dir.string()}};
        backend.sign_in_command = "quarnel login " + backend.account_text;
        if (!slot->email.empty())
            backend.account_email = slot->email;
    }

    const bool signed_out = claude_signed_out_by_parent(env, backend.account_text);

    if (std::optional<fs::path> data = state::data_dir_from_env(env))
        backend.state_dir = *data / "claude-code";
    if (std::optional<fs::path> config = state::config_dir_from_env(env))
        backend.config_dir = std::make_pair(std::string("claude-code"), *config);

    // The watched files follow the directory claude will use: the slot's own, then
    // CLAUDE_CONFIG_DIR, then the home directory. A slot without a directory watches nothing; it
    // must not fall through to the default account's files.
    if (slot) {
        if (slot->config_dir)
            backend.watched_files = pair_in(*slot->config_dir);
    } else if (std::optional<std::string> dir = state::env_non_empty(env, "CLAUDE_CONFIG_DIR")) {
        backend.watched_files = pair_in(*dir);
    } else {
        // An empty HOME counts as missing, so USERPROFILE is tried next; with neither, the list
        // stays empty.
        std::optional<std::string> home = state::env_non_empty(env, "HOME");
        if (!home)
            home = state::env_non_empty(env, "USERPROFILE");
        if (home) {
            // For home /h this gives /h/.claude/.credentials.json, /h/.claude/.claude.json and
            // /h/.claude.json; the last lies beside the directory, not in it.
            backend.watched_files = pair_in(fs::path(*home) / ".claude");
            backend.watched_files.push_back(fs::path(*home) / ".claude.json");
        }
    }

    backend.update = static_cast<uint8_t>(settings.update) & 1;
    // Unset is mapped to 0 by name, so the result does not depend on the number the enumeration
    // gives it.
    backend.version_note =
        settings.version_note == state::ClaudeVersionNote::Unset ? 0 : static_cast<uint8_t>(settings.version_note);

    // This comes after the watched files are filled in, as the mark is made with that list; moved
    // up, it would be made with an empty one.
    if (signed_out) {
        claude_signout_mark(backend.account_text, std::string(CLAUDE_NOT_LOGGED_IN), backend.watched_files);
        backend.signed_out = true;
    }
    return backend;
}

// Goes from the broadest obstacle to the narrowest: slots that cannot be listed, no such slot, a
// slot without a directory. An account without an alias needs no slot and passes without a lookup.
std::optional<std::string> claude_account_describe(const state::EnvSource& env, const state::AccountAddress& account) {
    if (!account.alias)
        return std::nullopt;
    const std::string text = state::account_address_text(account);
    const Result<std::optional<ClaudeSlot>> found = claude_home_find_slot(env, account.provider, account.alias);
    if (!found)
        return text + ": " + found.error().message();
    const std::optional<ClaudeSlot>& slot = *found;
    if (!slot)
        return state::fill_placeholders("there is no slot {}: `quarnel login {}`, or «+ add an account» in /model", {text, text});
    if (!slot->config_dir)
        return state::fill_placeholders("{}: this migrated account needs fresh login: `quarnel login {}`", {text, text});
    return std::nullopt;
}

// The exact name is tested first, then a slash marks a slot: "claude-code/work" gives "quarnel
// login claude-code/work". Any other text gets the hint for claude's own sign-in.
std::string agy_sign_in_hint(std::string_view account) {
    if (account == "agy-cli")
        return std::string(state::translate_ui_text("sign in using `agy` (or `quarnel login agy-cli`)"));
    if (account.find('/') != std::string_view::npos)
        return "quarnel login " + std::string(account);
    return "run `claude`, then /login";
}

} // namespace quarnel::accounts
