// cli/codex/codex_login.cpp: signing Codex accounts in and out through the codex program.
#include "cli/codex/codex_login.h"

#include <cstdio>
#include <expected>
#include <optional>
#include <string>

#include "accounts/codex/store.h"
#include "accounts/credentials/scrub_env.h"
#include "cli/codex/codex_auth.h"
#include "platform/captured_run.h"
#include "platform/child_process.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/path_search.h"
#include "state/fs/dirs.h"
#include "state/fs/text_file.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "json/writer.h"

namespace quarnel::cli {
namespace {

constexpr std::string_view NOT_ON_PATH = "`codex` is not on PATH: `npm install -g @openai/codex`";
constexpr size_t AUTH_MAX = 4u << 20;

void say(session::OutputSink& out, std::string_view line)
{
    out.write_all(std::string(line) + "\n");
    out.flush();
}

std::string fill(std::string_view pattern, std::initializer_list<std::string_view> values)
{
    std::string out;
    auto value = values.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && value != values.end()) {
            out += *value++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

// A Codex child: the program named by the variable, else `fallback`, resolved through PATH, and
// the environment without provider keys but OPENAI_API_KEY.
struct CodexChild {
    std::string name;
    std::string program;
    std::vector<std::string> env;
};

CodexChild codex_child(const state::EnvSource& env, std::string_view variable, std::string_view fallback,
                       std::optional<std::filesystem::path> codex_home)
{
    CodexChild child;
    child.name = env.var(variable).value_or(std::string(fallback));
    child.program = child.name;
    if (child.program.find('/') == std::string::npos)
        if (std::optional<std::string> path = env.var("PATH"))
            if (std::optional<std::string> found = platform::find_program_on_path(child.program, *path))
                child.program = *found;
    child.env = platform::process_environment();
    const std::string_view keep[] = {"OPENAI_API_KEY"};
    accounts::command_scrub_credential_env(child.env, keep);
    if (codex_home) {
        std::erase_if(child.env, [](const std::string& entry) { return entry.starts_with("CODEX_HOME="); });
        child.env.push_back("CODEX_HOME=" + codex_home->string());
    }
    return child;
}

std::string exit_text(const platform::ChildExit& exit)
{
    if (exit.code)
        return std::to_string(*exit.code);
    return "signal " + std::to_string(exit.signal.value_or(0));
}

bool codex_program_available(const state::EnvSource& env)
{
    if (env.var("QUARNEL_CODEX"))
        return true;
    const std::optional<std::string> path = env.var("PATH");
    return path && platform::find_program_on_path("codex", *path);
}

Result<void> codex_login_run(const state::EnvSource& env, bool can_ask, const std::filesystem::path& home,
                             session::OutputSink& out)
{
    CodexChild child = codex_child(env, "QUARNEL_CODEX", "codex", home);
    std::vector<std::string> args{"login"};
    if (can_ask) {
        const bool remote = env.var("SSH_CONNECTION").has_value() || env.var("SSH_TTY").has_value();
        out.write_all("How to sign in to codex?\n");
        out.write_all(std::string(" ") + (remote ? " " : "*") + "1  a browser on this machine\n");
        out.write_all(std::string(" ") + (remote ? "*" : " ") + "2  a device code (a remote or headless machine)\n");
        out.write_all("1/2, Enter — the one marked *: ");
        out.flush();
        bool device = remote;
        if (const std::optional<std::string> line = platform::stdin_read_line()) {
            const std::string_view answer = text::trim_ascii_white_space(*line);
            if (answer == "1")
                device = false;
            else if (answer == "2")
                device = true;
        }
        if (device)
            args.push_back("--device-auth");
    }
    Result<platform::ChildExit> ran = platform::run_child_inheriting_streams(child.program, args, child.env);
    if (!ran)
        return std::unexpected(Error::invalid(fill("`{}` did not start ({}): {}", {child.name, ran.error().message(), NOT_ON_PATH})));
    if (ran->code != std::optional<int>(0))
        return std::unexpected(Error::invalid(fill("`codex login` ended with {}", {exit_text(*ran)})));
    return {};
}

// The sign-in `codex login` left in the home, or what the person is to read: nobody signed in,
// or what is wrong with the file (readable by others, a link out of the home, ...).
struct SignedIn {
    std::string bytes; // auth.json as codex wrote it
    CodexTokens tokens;
};
std::expected<SignedIn, std::string> signed_in_tokens(const std::filesystem::path& home, uint64_t now_ms)
{
    const std::filesystem::path path = home / "auth.json";
    Result<std::string> text = accounts::codex_secret_file_read(path, home);
    if (!text) {
        const Result<std::optional<platform::EntryType>> there = platform::entry_type(path);
        if (there && !*there)
            return std::unexpected(std::string("nobody is signed in there"));
        return std::unexpected(text.error().message());
    }
    if (std::optional<CodexTokens> tokens = codex_auth_tokens_parse(*text, now_ms))
        return SignedIn{std::move(*text), std::move(*tokens)};
    return std::unexpected(std::string("nobody is signed in there"));
}

uint64_t codex_login_now_ms() { return static_cast<uint64_t>(platform::wall_clock_ns() / 1000000); }

std::string profile_name(const accounts::CodexProfile& profile)
{
    return profile.alias.value_or(std::to_string(profile.number));
}

// The staging home in the configuration directory; removed when the sign-in ends either way.
struct StagingHome {
    std::filesystem::path dir;
    ~StagingHome()
    {
        if (!dir.empty())
            platform::remove_tree(dir);
    }
};

// Files the kept auth.json bytes into a home, which is created 0700.
Result<void> write_home_auth(const std::filesystem::path& home, std::string_view bytes)
{
    if (Result<void> made = platform::create_directories(home, 0700); !made)
        return std::unexpected(Error::invalid(home.string() + ": " + made.error().message()));
    if (Result<void> wrote = accounts::file_write_via_temp(home / "auth.json", bytes); !wrote)
        return std::unexpected(Error::invalid(home.string() + ": " + wrote.error().message()));
    return {};
}

struct Filed {
    std::string name;
    std::string suffix;
    std::string word;
};

Result<Filed> file_to_registry(const state::EnvSource& env, const accounts::CodexRegistryAccount& account,
                               const std::filesystem::path& staged_auth)
{
    CodexChild child = codex_child(env, "QUARNEL_CODEX_AUTH", "codex-auth", std::nullopt);
    std::vector<std::string> args{"import", staged_auth.string()};
    if (account.alias) {
        args.push_back("--alias");
        args.push_back(*account.alias);
    }
    Result<platform::CapturedRun> ran = platform::run_child_captured(child.program, args, child.env, 64 * 1024);
    if (!ran)
        return std::unexpected(Error::invalid(fill("`{}` did not start ({})", {child.name, ran.error().message()})));
    if (ran->exit.code != std::optional<int>(0))
        return std::unexpected(Error::invalid(
            fill("`codex-auth import` ended with {}: {}", {exit_text(ran->exit), child_output_first_line(ran->err, ran->out)})));
    return Filed{accounts::codex_registry_name(account), "", "renewed (codex-auth)"};
}

Result<Filed> file_to_profile(const state::EnvSource& env, const state::AccountAddress& named, std::string_view email,
                              uint32_t number, std::string_view bytes)
{
    const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
    if (!root)
        return std::unexpected(Error::invalid("no home for drovik's store: HOME is not set"));
    {
        accounts::CodexStoreLock lock = QUARNEL_TRY(accounts::codex_store_lock(*root));
        const CodexSigninTarget again = codex_signin_target(env, named, email);
        if (const auto* refusal = std::get_if<CodexTargetRefusal>(&again))
            return std::unexpected(Error::invalid(refusal->message));
        const auto* profile = std::get_if<CodexTargetProfile>(&again);
        if (!profile || profile->number != number)
            return std::unexpected(Error::invalid(fill(
                "profile {} changed while you signed in: nothing was changed — sign in again", {std::to_string(number)})));
        QUARNEL_TRY(write_home_auth(accounts::codex_profile_home(*root, number), bytes));
    }
    (void)accounts::codex_profile_mark_signed_in(env, number);
    const accounts::CodexProfileDisplay display = accounts::codex_profile_display(env, number);
    return Filed{display.name, display.suffix, "renewed"};
}

Result<Filed> file_to_new_profile(const state::EnvSource& env, const std::optional<std::string>& alias, std::string_view bytes)
{
    const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
    if (!root)
        return std::unexpected(Error::invalid("no home for drovik's store: HOME is not set"));
    uint32_t number = 0;
    {
        accounts::CodexStoreLock lock = QUARNEL_TRY(accounts::codex_store_lock(*root));
        const std::string text = QUARNEL_TRY(accounts::codex_profiles_text_read(*root));
        const std::vector<accounts::CodexProfile> profiles = accounts::codex_profiles_parse(text).value_or(std::vector<accounts::CodexProfile>{});
        const std::optional<uint32_t> wanted = alias ? accounts::codex_profile_number_parse(*alias) : std::nullopt;
        if (wanted) {
            if (!accounts::codex_profile_number_free(profiles, *root, *wanted))
                return std::unexpected(Error::invalid(fill("profile {} is taken", {std::to_string(*wanted)})));
            number = *wanted;
        } else {
            number = 1;
            while (!accounts::codex_profile_number_free(profiles, *root, number))
                ++number;
        }
        const std::filesystem::path home = accounts::codex_profile_home(*root, number);
        if (Result<void> made = platform::create_directories(home, 0700); !made)
            return std::unexpected(Error::invalid(made.error().message()));
        if (const std::optional<std::filesystem::path> own = accounts::codex_home_resolve(env)) {
            for (const char* seed : {"config.toml", "AGENTS.md"}) {
                std::error_code failed;
                if (std::filesystem::symlink_status(*own / seed, failed).type() != std::filesystem::file_type::regular)
                    continue;
                if (std::filesystem::exists(std::filesystem::symlink_status(home / seed, failed)))
                    continue;
                if (std::optional<std::string> copy = state::regular_file_read_no_follow(*own / seed, AUTH_MAX))
                    (void)accounts::file_write_via_temp(home / seed, *copy);
            }
        }
        const bool named = alias && !wanted;
        const double now = accounts::unix_time_now_f64();
        char entry[256];
        std::snprintf(entry, sizeof entry, R"(,"added_at":%.7f,"updated_at":%.7f,"disabled":false,"awaiting_login":true})", now, now);
        std::string alias_json = "\"\"";
        if (named) {
            alias_json.clear();
            json::JsonWriter w;
            json::jsonw_string(w, *alias);
            alias_json = w.buffer;
        }
        const std::string entry_text = "{\"alias\":" + alias_json + entry;
        const std::string spliced = QUARNEL_TRY(accounts::codex_profiles_splice(text, number, entry_text));
        QUARNEL_TRY(accounts::codex_profiles_write(*root, spliced));
    }
    if (Result<void> wrote = accounts::file_write_via_temp(accounts::codex_profile_home(*root, number) / "auth.json", bytes);
        !wrote) {
        (void)accounts::codex_profile_remove(env, number);
        return std::unexpected(Error::invalid(wrote.error().message()));
    }
    (void)accounts::codex_profile_mark_signed_in(env, number);
    const accounts::CodexProfileDisplay display = accounts::codex_profile_display(env, number);
    return Filed{display.name, display.suffix, "filed"};
}

std::optional<state::AccountAddress> codex_profile_signin(const state::EnvSource& env, bool can_ask,
                                                          const state::AccountAddress& address, session::OutputSink& out)
{
    const std::string named = state::account_address_text(address);
    const std::optional<accounts::CodexProfile> profile = accounts::codex_profile_find(env, address);
    const std::optional<accounts::CodexRegistryAccount> registry = accounts::codex_registry_find(env, address);
    if (const std::optional<uint32_t> number = accounts::codex_profile_number_parse(*address.alias);
        number && !profile && !registry) {
        if (const std::optional<std::filesystem::path> root = accounts::codex_store_root(env)) {
            const std::filesystem::path dir = accounts::codex_profile_home(*root, *number);
            std::error_code failed;
            if (std::filesystem::exists(std::filesystem::symlink_status(dir, failed))) {
                say(out, named + ": " + fill("{} is there with no profile filed for it: nothing was signed in — name another account",
                                             {dir.string()}));
                return std::nullopt;
            }
        }
    }
    const std::optional<std::filesystem::path> config = state::config_dir_from_env(env);
    if (!config) {
        say(out, "no configuration directory: HOME is not set");
        return std::nullopt;
    }
    StagingHome staging;
    const std::filesystem::path dir = *config / (".codex-sign-in-" + std::to_string(platform::process_id()));
    platform::remove_tree(dir);
    if (Result<void> made = platform::create_directories(dir, 0700); !made) {
        say(out, dir.string() + ": " + made.error().message());
        return std::nullopt;
    }
    staging.dir = dir;
    say(out, named + ": `codex login`");
    const auto failed = [&](std::string_view message) -> std::optional<state::AccountAddress> {
        say(out, named + ": " + std::string(message));
        return std::nullopt;
    };
    if (Result<void> ran = codex_login_run(env, can_ask, dir, out); !ran)
        return failed(ran.error().message());
    const std::expected<SignedIn, std::string> signed_in = signed_in_tokens(dir, codex_login_now_ms());
    if (!signed_in)
        return failed(signed_in.error());
    const std::string& bytes = signed_in->bytes;
    const CodexTokens* tokens = &signed_in->tokens;
    if (tokens->email.find('@') == std::string::npos)
        return failed("codex named no email for the sign-in: nothing was changed");
    const CodexSigninTarget target = codex_signin_target(env, address, tokens->email);
    if (const auto* refusal = std::get_if<CodexTargetRefusal>(&target))
        return failed(refusal->message);
    // The note speaks of the named account as it stands now, as the target does: drovik or another
    // sign-in may have filed it while the person was signing in.
    const std::optional<accounts::CodexProfile> named_profile = accounts::codex_profile_find(env, address);
    const std::optional<accounts::CodexRegistryAccount> named_account = accounts::codex_registry_find(env, address);
    bool same = false;
    if (const auto* p = std::get_if<CodexTargetProfile>(&target))
        same = named_profile && named_profile->number == p->number;
    else if (const auto* r = std::get_if<CodexTargetRegistry>(&target))
        same = named_account && named_account->account_key == r->account.account_key;
    else if (const auto* n = std::get_if<CodexTargetNewProfile>(&target))
        same = n->alias == address.alias;
    std::string note;
    if (!same) {
        if (!named_profile && !named_account)
            note = "; " + named + " was not filed";
        else if (const auto path = accounts::codex_account_auth_path(env, address); path && accounts::codex_auth_has_signin(*path))
            note = "; " + named + " is left as it was";
        else
            note = "; " + named + " is still signed out";
    }
    Result<Filed> filed = std::unexpected(Error::invalid(""));
    if (const auto* r = std::get_if<CodexTargetRegistry>(&target))
        filed = file_to_registry(env, r->account, dir / "auth.json");
    else if (const auto* p = std::get_if<CodexTargetProfile>(&target))
        filed = file_to_profile(env, address, tokens->email, p->number, bytes);
    else
        filed = file_to_new_profile(env, std::get<CodexTargetNewProfile>(target).alias, bytes);
    if (!filed)
        return failed(filed.error().message());
    Result<state::AccountAddress> result = state::account_address_parse("codex/" + filed->name);
    if (!result)
        return failed(result.error().message());
    say(out, "signed in as " + tokens->email + " → codex/" + filed->name + filed->suffix + " " + filed->word + note);
    return *result;
}

} // namespace

CodexSigninTarget codex_signin_target(const state::EnvSource& env, const state::AccountAddress& named, std::string_view email)
{
    const std::optional<accounts::CodexProfile> p = accounts::codex_profile_find(env, named);
    const std::optional<accounts::CodexRegistryAccount> r = accounts::codex_registry_find(env, named);
    const auto matches = [&](std::string_view other) { return text::ascii_equal_nocase(other, email); };
    if (p)
        if (const std::optional<std::string> own = codex_profile_email(env, p->number); own && matches(*own))
            return CodexTargetProfile{p->number};
    if (r && matches(r->email))
        return CodexTargetRegistry{*r};
    std::vector<accounts::CodexProfile> same;
    for (const accounts::CodexProfile& profile : accounts::codex_profiles_list(env))
        if (const std::optional<std::string> own = codex_profile_email(env, profile.number); own && matches(*own))
            same.push_back(profile);
    const auto several = [](const std::vector<std::string>& names) {
        std::string joined;
        for (const std::string& name : names)
            joined += (joined.empty() ? "" : ", ") + name;
        return CodexTargetRefusal{
            fill("this email is several accounts: {}; nothing was changed — sign in to one of them by name", {joined})};
    };
    if (same.size() == 1)
        return CodexTargetProfile{same.front().number};
    if (same.size() > 1) {
        std::vector<std::string> names;
        for (const accounts::CodexProfile& profile : same)
            names.push_back(profile_name(profile));
        return several(names);
    }
    std::vector<accounts::CodexRegistryAccount> listed;
    for (const accounts::CodexRegistryAccount& account : accounts::codex_registry_read(env))
        if (matches(account.email))
            listed.push_back(account);
    if (listed.size() == 1)
        return CodexTargetRegistry{listed.front()};
    if (listed.size() > 1) {
        std::vector<std::string> names;
        for (const accounts::CodexRegistryAccount& account : listed)
            names.push_back(accounts::codex_registry_name(account));
        return several(names);
    }
    if (!p && !r)
        return CodexTargetNewProfile{named.alias};
    if (!p)
        return r->email.empty() ? CodexSigninTarget{CodexTargetRegistry{*r}} : CodexSigninTarget{CodexTargetNewProfile{}};
    const std::optional<std::filesystem::path> root = accounts::codex_store_root(env);
    if (!root)
        return CodexTargetProfile{p->number};
    if (accounts::codex_auth_has_signin(accounts::codex_profile_home(*root, p->number) / "auth.json"))
        return CodexTargetNewProfile{};
    return CodexTargetProfile{p->number};
}

std::optional<state::AccountAddress> codex_login_command(const state::EnvSource& env, bool can_ask,
                                                         const state::AccountAddress& address, session::OutputSink& out)
{
    if (!codex_program_available(env)) {
        say(out, NOT_ON_PATH);
        return std::nullopt;
    }
    if (address.alias)
        return codex_profile_signin(env, can_ask, address, out);
    const std::optional<std::filesystem::path> home = accounts::codex_home_resolve(env);
    if (!home) {
        say(out, "no home for codex: HOME is not set");
        return std::nullopt;
    }
    say(out, "codex: `codex login` in " + home->string());
    if (Result<void> ran = codex_login_run(env, can_ask, *home, out); !ran) {
        say(out, "codex: " + ran.error().message());
        return std::nullopt;
    }
    const std::expected<SignedIn, std::string> signed_in = signed_in_tokens(*home, codex_login_now_ms());
    if (!signed_in) {
        say(out, "codex: " + signed_in.error());
        return std::nullopt;
    }
    say(out, "signed in: codex → " + signed_in->tokens.email);
    return address;
}

bool codex_logout_command(const state::EnvSource& env, const state::AccountAddress& address, session::OutputSink& out)
{
    const std::string named = state::account_address_text(address);
    if (!address.alias) {
        say(out, "the bare codex is your own `codex`: `codex logout`");
        return false;
    }
    if (const std::optional<accounts::CodexRegistryAccount> account = accounts::codex_registry_find(env, address)) {
        std::string name;
        if (account->alias) {
            name = *account->alias;
        } else {
            size_t sharing = 0;
            for (const accounts::CodexRegistryAccount& other : accounts::codex_registry_read(env))
                if (text::ascii_equal_nocase(other.email, account->email))
                    ++sharing;
            if (account->email.empty() || sharing > 1) {
                say(out, named + ": " + account->email +
                             " names more than one account of codex-auth's — `codex-auth remove` chooses");
                return false;
            }
            name = account->email;
        }
        CodexChild child = codex_child(env, "QUARNEL_CODEX_AUTH", "codex-auth", std::nullopt);
        const std::vector<std::string> args{"remove", name};
        Result<platform::CapturedRun> ran = platform::run_child_captured(child.program, args, child.env, 64 * 1024);
        if (!ran) {
            say(out, fill("`{}` did not start ({})", {child.name, ran.error().message()}));
            return false;
        }
        bool stays = ran->exit.code != std::optional<int>(0);
        for (const accounts::CodexRegistryAccount& other : accounts::codex_registry_read(env))
            stays = stays || other.account_key == account->account_key;
        if (stays) {
            say(out, named + ": the account stays: " + child_output_first_line(ran->err, ran->out));
            return false;
        }
        say(out, "signed out: " + named + " (" + account->email + ", codex-auth)");
        return true;
    }
    if (const std::optional<accounts::CodexProfile> profile = accounts::codex_profile_find(env, address)) {
        if (const std::optional<std::filesystem::path> home = accounts::codex_account_home(env, address)) {
            CodexChild child = codex_child(env, "QUARNEL_CODEX", "codex", home);
            const std::vector<std::string> args{"logout"};
            (void)platform::run_child_captured(child.program, args, child.env, 64 * 1024);
        }
        if (Result<void> removed = accounts::codex_profile_remove(env, profile->number); !removed) {
            say(out, named + ": " + removed.error().message());
            return false;
        }
        say(out, "signed out: " + named + " (profile " + std::to_string(profile->number) + ")");
        return true;
    }
    say(out, named + ": drovik's store has no such profile");
    return false;
}

std::string child_output_first_line(std::string_view err, std::string_view out)
{
    std::string joined = text::utf8_lossy(std::string(err) + std::string(out));
    size_t start = 0;
    while (start <= joined.size()) {
        size_t end = joined.find('\n', start);
        if (end == std::string::npos)
            end = joined.size();
        std::string_view line(joined.data() + start, end - start);
        std::string clean;
        for (size_t i = 0; i < line.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(line[i]);
            if (c == 0x1b) {
                if (i + 1 < line.size() && line[i + 1] == '[') {
                    i += 2;
                    while (i < line.size() && !((line[i] >= 'a' && line[i] <= 'z') || (line[i] >= 'A' && line[i] <= 'Z')))
                        ++i;
                }
                continue;
            }
            if (c < 32 || c == 127)
                continue;
            // C1 controls are two bytes in UTF-8: 0xC2 0x80-0x9F.
            if (c == 0xC2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(line[i + 1]) <= 0x9F) {
                ++i;
                continue;
            }
            clean += line[i];
        }
        const std::string_view trimmed = text::trim_ascii_white_space(clean);
        if (!trimmed.empty())
            return std::string(trimmed);
        start = end + 1;
    }
    return {};
}

void codex_accounts_status(const state::EnvSource& env, session::OutputSink& out)
{
    size_t count = 0;
    size_t signed_out = 0;
    // What other programs wrote is shown as one safe line.
    const auto safe = [](std::string_view text) { return child_output_first_line("", text); };
    const auto row = [&](const state::AccountAddress& address, std::string_view note) {
        const std::optional<std::filesystem::path> auth = accounts::codex_account_auth_path(env, address);
        const bool signed_in = auth && accounts::codex_auth_has_signin(*auth);
        const std::optional<CodexTokens> tokens = codex_account_tokens(env, address);
        ++count;
        signed_out += signed_in ? 0 : 1;
        std::string line = "codex";
        if (address.alias)
            line += "/" + safe(*address.alias);
        line += std::string(note);
        if (tokens && !tokens->email.empty())
            line += "  " + safe(tokens->email);
        line += signed_in ? "  signed in" : "  signed out";
        say(out, line);
    };
    if (accounts::codex_home_resolve(env))
        row(state::AccountAddress{"codex", std::nullopt}, "");
    for (const accounts::CodexProfile& profile : accounts::codex_profiles_list(env)) {
        const accounts::CodexProfileDisplay shown = accounts::codex_profile_display(env, profile.number);
        row(state::AccountAddress{"codex", shown.name}, shown.suffix);
    }
    for (const accounts::CodexRegistryAccount& account : accounts::codex_registry_read(env))
        row(state::AccountAddress{"codex", accounts::codex_registry_name(account)}, " (codex-auth)");
    say(out, std::to_string(count) + (count == 1 ? " account, " : " accounts, ") + std::to_string(signed_out) +
                 " signed out");
}

} // namespace quarnel::cli
