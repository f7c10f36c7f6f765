// accounts/agy/slot_commands.cpp: agy-cli slot sign-in, sign-out and status.
#include "accounts/agy/slot_commands.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <initializer_list>

#include "accounts/agy/accounts.h"
#include "accounts/usage/backend_usability.h"
#include "accounts/agy/token_file.h"
#include "accounts/agy/usage.h"
#include "accounts/catalog/fetch/catalog_notes.h"
#include "accounts/catalog/models_toml.h"
#include "accounts/usage/pools_write.h"
#include "accounts/usage/usage_report.h"
#include "platform/captured_run_in.h"
#include "platform/child_process.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/lang/ui_text.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::accounts {
namespace {

AgyCommandOutcome failed(const AgyCommandOutput& out, std::string_view message)
{
    out.line(message);
    return {1, std::nullopt};
}

std::string no_data_dir() { return state::ui_text("no data directory: HOME is not set"); }

struct Staged {
    std::filesystem::path home;
    std::string profile;
};

std::expected<Staged, std::string> agy_stage_create(const state::EnvSource& env)
{
    static std::atomic<uint64_t> counter{0};
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!root)
        return std::unexpected(no_data_dir());
    for (const std::filesystem::path& dir : {*root, *root / ".profiles"})
        if (Result<void> made = agy_store_dir_ensure(dir); !made)
            return std::unexpected(made.error().message());
    for (;;) {
        const auto since = std::chrono::system_clock::now().time_since_epoch();
        if (since.count() < 0)
            return std::unexpected(std::string("second time provided was later than self"));
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
        const std::string profile = ".profiles/" + std::to_string(ns) + "-" + std::to_string(platform::process_id()) + "-"
                                    + std::to_string(counter.fetch_add(1));
        const std::filesystem::path home = *root / profile;
        // The home will hold agy's refresh token: nobody else may read it.
        const Result<void> made = platform::create_directory(home, 0700);
        if (made)
            return Staged{home, profile};
        if (made.error().kind() != ErrorKind::AlreadyExists)
            return std::unexpected(platform::error_on_path("create directory", made.error(), home).message());
    }
}

std::string exit_status_text(const platform::ChildExit& exit)
{
    if (exit.code && *exit.code < 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(*exit.code));
        return std::string("exit code: ") + hex;
    }
    if (exit.code)
        return "exit code: " + std::to_string(*exit.code);
    return "signal: " + std::to_string(exit.signal.value_or(0));
}

std::expected<std::string, std::string> agy_acp_login(const state::EnvSource& env, const Staged& staged,
                                                      const AgyCommandOutput& out)
{
    const std::optional<std::string> program = agy_find_executable(env);
    if (!program)
        return std::unexpected(agy_program_state_text(env));
    out.line(state::ui_text("Antigravity CLI (agy): signing in via `agy acp --login`"));
    out.flush();
    const std::vector<std::string> args{"acp", "--login"};
    const std::vector<std::string> child_env = agy_child_environment(env, agy_slot_environment(staged.home));
    const Result<platform::ChildExit> exit = platform::run_child_inheriting_streams(*program, args, child_env);
    if (!exit)
        return std::unexpected(state::translate_filled("agy did not start ({}); install agy or set QUARNEL_AGY",
                                                       {exit.error().message()}));
    if (exit->code != 0)
        return std::unexpected(state::translate_filled("agy authentication failed ({})", {exit_status_text(*exit)}));
    const AgyTokenRead token = agy_token_status_read(staged.home);
    if (const AgyTokenError* error = std::get_if<AgyTokenError>(&token))
        return std::unexpected(error->message);
    if (!agy_token_usable(token))
        return std::unexpected(state::ui_text("agy finished without a valid token; the previous account is unchanged"));
    const AgyTokenStatus& status = std::get<AgyTokenStatus>(token);
    if (!status.email || !account_email_valid(*status.email))
        return std::unexpected(state::ui_text("agy finished without a valid account email; the previous account is unchanged"));
    return *status.email;
}

struct Verified {
    std::string usage_text;                         // empty, or " · " and the usage windows
    std::optional<std::vector<std::string>> models; // the ids of `agy models`, when it answered
};

// `agy usage --json` in the staging home proves that the sign-in took; its windows join the line.
// `agy models` there gives the slot's model list; its failure costs the sign-in nothing.
std::expected<Verified, std::string> agy_staged_signin_verify(const state::EnvSource& env, const Staged& staged)
{
    const std::string not_verified = state::ui_text("could not verify the staged agy-cli sign-in; retry login");
    const std::string did_not_take = state::ui_text("sign-in did not take");
    const AgySlotEnv overlay = agy_slot_environment(staged.home);
    const AgyRunResult run = agy_usage_run(env, overlay);
    if (const AgyRunNotFound* missing = std::get_if<AgyRunNotFound>(&run))
        return std::unexpected(missing->message);
    if (std::holds_alternative<AgyRunSignIn>(run))
        return std::unexpected(did_not_take);
    if (!std::holds_alternative<AgyRunOutput>(run))
        return std::unexpected(not_verified);
    const std::expected<ai::QuotaSnapshot, std::string> report = agy_usage_parse(std::get<AgyRunOutput>(run).out);
    if (!report)
        return std::unexpected(agy_signin_message_test(report.error()) ? did_not_take : not_verified);
    Verified verified{" · " + usage_report_render("", *report, ""), std::nullopt};
    const AgyRunResult listing = agy_models_run(env, overlay);
    if (const AgyRunOutput* output = std::get_if<AgyRunOutput>(&listing))
        if (std::optional<std::vector<AgyModelEntry>> models = agy_models_listing_parse(output->out)) {
            verified.models.emplace();
            for (AgyModelEntry& model : *models)
                verified.models->push_back(std::move(model.id));
        }
    return verified;
}

// The fresh slot's models go to models.toml under its address; a failed store is not the sign-in's.
void agy_models_remember(const state::EnvSource& env, std::string_view account, const std::vector<std::string>& models)
{
    const std::optional<std::filesystem::path> config_dir = state::config_dir_from_env(env);
    if (!config_dir)
        return;
    std::vector<CatalogModelRow> rows;
    for (const std::string& id : models) {
        CatalogModelRow row;
        row.name = id;
        rows.push_back(std::move(row));
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    (void)models_catalog_store_models(*config_dir, account, std::move(rows), now > 0 ? static_cast<uint64_t>(now) : 0);
}

bool same_email(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

const AgyAccountEntry* entry_of(const std::vector<AgyAccountEntry>& accounts, std::string_view alias)
{
    const auto found = std::ranges::find(accounts, alias, &AgyAccountEntry::alias);
    return found == accounts.end() ? nullptr : &*found;
}

struct SignIn {
    std::optional<std::string> requested;
    std::vector<AgyAccountEntry> snapshot;
    Staged staged;
    std::string email;
};

std::expected<state::AccountAddress, std::string> agy_staged_commit(const state::EnvSource& env, const SignIn& context)
{
    if (!account_email_valid(context.email) || context.staged.profile.size() < 10
        || !context.staged.profile.starts_with(".profiles/"))
        return std::unexpected(state::ui_text("invalid staged agy-cli account"));
    const std::string chosen = QUARNEL_TRY(agy_alias_resolve(context.snapshot, context.requested, context.email));
    return agy_registry_commit_login(env, [&](AgyRegistry& registry) -> std::expected<state::AccountAddress, std::string> {
        if (context.requested) {
            const AgyAccountEntry* now = entry_of(registry.accounts, *context.requested);
            const AgyAccountEntry* before = entry_of(context.snapshot, *context.requested);
            if ((now == nullptr) != (before == nullptr) || (now && *now != *before))
                return std::unexpected(
                    state::translate_filled("agy-cli/{}: binding changed during login; retry", {*context.requested}));
        }
        const std::string again = QUARNEL_TRY(agy_alias_resolve(registry.accounts, context.requested, context.email));
        if (again != chosen)
            return std::unexpected(state::ui_text("the agy-cli account selection changed during login; retry"));
        Result<state::AccountAddress> address = state::account_address_parse("agy-cli/" + chosen);
        if (!address)
            return std::unexpected(state::ui_text("invalid account alias"));
        if (std::optional<std::string> refused =
                agy_registry_bind(registry, context.snapshot, chosen, context.email, context.staged.profile))
            return std::unexpected(std::move(*refused));
        return *address;
    });
}

// A staging home that was never bound may hold a refresh token: it goes.
void stage_discard(const Staged& staged)
{
    std::error_code ignored;
    std::filesystem::remove_all(staged.home, ignored);
}

void agy_acp_logout(const state::EnvSource& env, const std::filesystem::path& home)
{
    if (const std::optional<std::string> program = agy_find_executable(env)) {
        platform::CapturedRequest request;
        request.program = *program;
        request.args = {"acp", "--stdio"};
        request.env = agy_child_environment(env, agy_slot_environment(home));
        request.input = std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,)"
                                    R"("clientInfo":{"name":"quarnel","version":"1"}}})"
                                    "\n"
                                    R"({"jsonrpc":"2.0","id":2,"method":"logout","params":{}})"
                                    "\n");
        request.max_bytes = 4096;
        request.timeout_ms = 2000;
        (void)platform::run_child_captured_in(request);
    }
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    const std::filesystem::path token = home / AGY_TOKEN_RELATIVE;
    if (root && !path_crosses_symlink(*root, token)) {
        std::error_code ignored;
        std::filesystem::remove(token, ignored);
    }
}

AgyCommandOutcome agy_login_batch(const std::vector<std::string>& pieces, const state::EnvSource& env,
                                  const AgyCommandOutput& out)
{
    size_t done = 0;
    AgyCommandOutcome last{0, std::nullopt};
    bool any_failed = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
        out.line("[" + std::to_string(i + 1) + "/" + std::to_string(pieces.size()) + "] " + pieces[i]);
        const AgyCommandOutcome one =
            agy_login_slot(env, pieces[i] == "+" ? std::nullopt : std::optional<std::string>(pieces[i]), out);
        if (one.code == 0) {
            ++done;
            last.address = one.address;
        } else {
            any_failed = true;
        }
    }
    out.line(state::translate_filled("{} of {} signed in", {std::to_string(done), std::to_string(pieces.size())}));
    if (any_failed)
        return {1, std::nullopt};
    return last;
}

AgyCommandOutcome agy_login_signed_out(const state::EnvSource& env, const AgyCommandOutput& out)
{
    std::vector<std::string> aliases;
    const Result<AgyRegistry> registry = agy_accounts_registry_load(env);
    if (registry)
        for (const AgySlot& slot : agy_slots_from_accounts(registry->accounts, env))
            if (!agy_token_usable(agy_slot_token_read(slot.home)))
                aliases.push_back(slot.alias);
    if (aliases.empty()) {
        out.line(state::ui_text("every agy-cli slot is signed in"));
        return {0, std::nullopt};
    }
    return agy_login_batch(aliases, env, out);
}

std::vector<std::string> split_pieces(std::string_view rest)
{
    std::vector<std::string> pieces;
    std::string piece;
    for (size_t i = 0; i < rest.size();) {
        const text::Utf8Step step = text::utf8_decode_at(rest, i);
        if (step.code_point == ',' || text::is_unicode_white_space(step.code_point)) {
            if (!piece.empty())
                pieces.push_back(std::move(piece));
            piece.clear();
        } else {
            piece.append(rest.substr(i, step.length));
        }
        i += step.length ? step.length : 1;
    }
    if (!piece.empty())
        pieces.push_back(std::move(piece));
    return pieces;
}

std::optional<AgyCommandOutcome> agy_login_entry_forms(std::string_view rest, const state::EnvSource& env,
                                                       const AgyCommandOutput& out)
{
    const std::vector<std::string> pieces = split_pieces(rest);
    if (pieces.size() >= 2)
        return agy_login_batch(pieces, env, out);
    if (pieces.size() != 1)
        return std::nullopt;
    if (pieces[0] == "?")
        return AgyCommandOutcome{agy_slots_status(env, out), std::nullopt};
    if (pieces[0] == "!")
        return agy_login_signed_out(env, out);
    if (pieces[0] == "+")
        return agy_login_slot(env, std::nullopt, out);
    return std::nullopt;
}

} // namespace

const std::vector<std::string_view>& agy_env_allow()
{
    static const std::vector<std::string_view> names{
        "USER", "LOGNAME", "LANG", "LC_ALL", "LC_CTYPE", "TZ", "SYSTEMROOT", "WINDIR", "COMSPEC", "SYSTEMDRIVE",
        "PROGRAMDATA", "PROGRAMFILES", "PATHEXT", "TEMP", "TMP", "TMPDIR", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR",
        "HTTPS_PROXY", "HTTP_PROXY", "NO_PROXY", "https_proxy", "http_proxy", "no_proxy", "SSL_CERT_FILE",
        "SSL_CERT_DIR", "NODE_EXTRA_CA_CERTS", "DBUS_SESSION_BUS_ADDRESS", "GNOME_KEYRING_CONTROL", "SSH_AUTH_SOCK"};
    return names;
}

namespace {

// The allowed parent variables, then the caller's `names` that have a value, then the overlay.
std::vector<std::string> environment_of(const state::EnvSource& env, std::initializer_list<std::string_view> names,
                                        const AgySlotEnv& overlay)
{
    std::vector<std::pair<std::string, std::string>> vars;
    const auto set = [&](std::string_view name, std::string value) {
        const auto found = std::ranges::find(vars, name, &std::pair<std::string, std::string>::first);
        if (found != vars.end())
            found->second = std::move(value);
        else
            vars.emplace_back(std::string(name), std::move(value));
    };
    for (std::string_view name : agy_env_allow())
        if (std::optional<std::string> value = env.var(name))
            set(name, std::move(*value));
    for (std::string_view name : names)
        if (std::optional<std::string> value = env.var(name))
            set(name, std::move(*value));
    for (const auto& [name, value] : overlay.set)
        set(name, value);
    for (const std::string& name : overlay.removed)
        std::erase_if(vars, [&](const auto& pair) { return pair.first == name; });
    std::vector<std::string> out;
    for (const auto& [name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}

} // namespace

std::vector<std::string> agy_child_environment(const state::EnvSource& env, const AgySlotEnv& overlay)
{
    return environment_of(env,
                          {"PATH", "TERM", "COLORTERM", "LC_ALL", "LC_CTYPE", "TZ", "USER", "LOGNAME", "DISPLAY",
                           "WAYLAND_DISPLAY", "XAUTHORITY", "BROWSER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_TYPE"},
                          overlay);
}

std::vector<std::string> agy_bridge_environment(const state::EnvSource& env, const AgySlotEnv& overlay)
{
    // The person's own agy finds its sign-in under these; a slot's overlay points them into the slot.
    return environment_of(env,
                          {"HOME", "USERPROFILE", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "APPDATA",
                           "LOCALAPPDATA", "PATH"},
                          overlay);
}

std::string agy_alias_from_email(const std::vector<AgyAccountEntry>& accounts, std::string_view email)
{
    std::string_view local = email.substr(0, email.find('@'));
    local = local.substr(0, std::min<size_t>(local.size(), 32));
    std::string base;
    for (char c : local) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        base += letter ? static_cast<char>(c | 0x20) : (c >= '0' && c <= '9') ? c : '-';
    }
    if (base.empty() || base == "env")
        base = "account";
    if (std::ranges::all_of(base, text::is_ascii_digit))
        base = "a-" + base.substr(0, 30);
    const auto free = [&](const std::string& alias) { return agy_slot_name_valid(alias) && !entry_of(accounts, alias); };
    if (free(base))
        return base;
    for (size_t n = 2;; ++n) {
        const std::string suffix = "-" + std::to_string(n);
        const std::string candidate = base.substr(0, 32 - suffix.size()) + suffix;
        if (free(candidate))
            return candidate;
    }
}

std::expected<std::string, std::string> agy_alias_resolve(const std::vector<AgyAccountEntry>& accounts,
                                                          const std::optional<std::string>& requested,
                                                          std::string_view email)
{
    std::vector<std::string> matching;
    for (const AgyAccountEntry& entry : accounts)
        if (same_email(entry.email, email))
            matching.push_back(entry.alias);
    if (matching.size() == 1)
        return matching.front();
    if (matching.size() > 1) {
        if (requested && std::ranges::find(matching, *requested) != matching.end())
            return *requested;
        std::string joined;
        for (const std::string& alias : matching)
            joined += (joined.empty() ? "" : ", ") + alias;
        return std::unexpected(state::translate_filled(
            "this email matches several aliases: {}; retry login with an explicit matching agy-cli/ALIAS", {joined}));
    }
    if (requested && !entry_of(accounts, *requested))
        return *requested;
    return agy_alias_from_email(accounts, email);
}

AgyCommandOutcome agy_login_slot(const state::EnvSource& env, const std::optional<std::string>& alias,
                                 const AgyCommandOutput& out)
{
    if (alias && !agy_slot_name_valid(*alias))
        return failed(out, state::ui_text("not a name for an agy-cli slot"));
    Result<AgyRegistry> snapshot = agy_accounts_registry_load(env);
    if (!snapshot)
        return failed(out, snapshot.error().message());
    std::expected<Staged, std::string> staged = agy_stage_create(env);
    if (!staged)
        return failed(out, staged.error());
    SignIn context{alias, std::move(snapshot->accounts), *staged, {}};
    const auto fail_staged = [&](std::string_view message) {
        stage_discard(context.staged);
        return failed(out, message);
    };
    std::expected<std::string, std::string> email = agy_acp_login(env, context.staged, out);
    if (!email)
        return fail_staged(email.error());
    context.email = std::move(*email);
    if (std::expected<std::string, std::string> early = agy_alias_resolve(context.snapshot, alias, context.email); !early)
        return fail_staged(early.error());
    std::expected<Verified, std::string> verified = agy_staged_signin_verify(env, context.staged);
    if (!verified)
        return fail_staged(verified.error());
    std::expected<state::AccountAddress, std::string> bound = agy_staged_commit(env, context);
    if (!bound)
        return fail_staged(bound.error());
    const std::string label = state::account_address_text(*bound);
    if (verified->models)
        agy_models_remember(env, label, *verified->models);
    signed_out_clear_name(label);
    out.line(state::translate_filled("signed in: {} → {}{}", {label, context.email, verified->usage_text}));
    return {0, *bound};
}

int agy_slots_status(const state::EnvSource& env, const AgyCommandOutput& out)
{
    const Result<AgyRegistry> registry = agy_accounts_registry_load(env);
    if (!registry) {
        out.line(registry.error().message());
        return 1;
    }
    size_t count = 0;
    size_t signed_out = 0;
    for (const AgySlot& slot : agy_slots_from_accounts(registry->accounts, env)) {
        const bool usable = agy_token_usable(agy_slot_token_read(slot.home));
        ++count;
        signed_out += usable ? 0 : 1;
        out.line("agy-cli/" + slot.alias + "  " + slot.email + "  " + state::ui_text(usable ? "signed in" : "signed out"));
    }
    out.line(state::translate_filled("{} slots, {} signed out", {std::to_string(count), std::to_string(signed_out)}));
    return 0;
}

int agy_logout_slot(const state::EnvSource& env, const state::AccountAddress& address, const AgyCommandOutput& out)
{
    if (!address.alias) {
        out.line(state::ui_text("agy-cli manages its own sign-in outside auth.json; sign out using agy itself"));
        return 2;
    }
    const std::string label = state::account_address_text(address);
    const std::optional<AgySlot> slot = agy_accounts_find(env, address);
    if (!slot) {
        out.line(state::translate_filled("no such agy-cli slot: {}", {label}));
        return 1;
    }
    const std::optional<std::filesystem::path> root = agy_slots_root(env);
    if (!root) {
        out.line(no_data_dir());
        return 1;
    }
    if (std::expected<void, std::string> committed = agy_registry_commit_logout(env, *slot, *root); !committed) {
        out.line(committed.error());
        return 1;
    }
    agy_acp_logout(env, slot->home);
    signed_out_clear_name(label);
    out.line(state::translate_filled("signed out: {} ({})", {label, slot->email}));
    return 0;
}

AgyCommandOutcome agy_login_logout(const std::optional<std::string>& account, AgyVerb verb, const state::EnvSource& env,
                                   const AgyCommandOutput& out)
{
    if (!account)
        return failed(out, state::ui_text("name an agy-cli account"));
    if (verb == AgyVerb::SignIn && account->starts_with("agy-cli/"))
        if (std::optional<AgyCommandOutcome> form = agy_login_entry_forms(std::string_view(*account).substr(8), env, out))
            return *form;
    const Result<state::AccountAddress> address = state::account_address_parse(*account);
    if (!address)
        return failed(out, state::ui_text("not a name for an agy-cli slot"));
    if (address->provider != "agy-cli")
        return failed(out, state::ui_text("not an agy-cli account"));
    if (address->alias == "env")
        return failed(out, state::ui_text("agy-cli/env is reserved; choose another alias"));
    switch (verb) {
    case AgyVerb::SignIn:
        return agy_login_slot(env, address->alias, out);
    case AgyVerb::Status:
        return {agy_slots_status(env, out), std::nullopt};
    case AgyVerb::SignOut:
        break;
    }
    const int code = agy_logout_slot(env, *address, out);
    if (code == 0)
        config_dir_load_accounts(env, *address, [&](const std::string& line) { out.line(line); });
    return {code, std::nullopt};
}

} // namespace quarnel::accounts
