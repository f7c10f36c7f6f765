/*
 * Checks, without a model request, whether a provider's program, sign-in and version are in order,
 * and prints the findings. doctor_command turns the words into an address or the `versions` task
 * and hands over to one doctor_* function, which writes label and value lines through Report and
 * returns the exit code. 0 means in order and 1 that something failed or is to be done; the muse,
 * agy-cli and claude-code checks can also give 4, when a new sign-in is what is needed. Most paths
 * only look, but muse may renew and save a rejected sign-in, `--update` updates claude, and
 * `versions --prune` deletes builds.
 */
#include "cli/commands/doctor_command.h"

#include "accounts/agy/accounts.h"
#include "accounts/agy/registry.h"
#include "accounts/agy/slot_commands.h"
#include "accounts/agy/token_file.h"
#include "accounts/agy/usage.h"
#include "accounts/usage/usage_report.h"
#include "accounts/catalog/builtin/muse_catalog.h"
#include "accounts/catalog/fetch/response_decode.h"
#include "accounts/catalog/refresh/account_credential.h"
#include "accounts/claude/backend.h"
#include "accounts/claude/dotted_version.h"
#include "accounts/claude/claude_error.h"
#include "accounts/claude/claude_probe.h"
#include "accounts/claude/claude_update.h"
#include "accounts/claude/home.h"
#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/local_sign_ins.h"
#include "accounts/credentials/providers.h"
#include "accounts/credentials/scrub_env.h"
#include "agent/update/cli_alias.h"
#include "ai/http/client.h"
#include "ai/http/provider_error.h"
#include "agent/update/versions_store.h"
#include "cli/login/post_login_key_check.h"
#include "cli/oauth/refresh.h"
#include "cli/update/self_install.h"
#include "platform/captured_run_in.h"
#include "platform/env.h"
#include "platform/file.h"
#include "platform/path_search.h"
#include "platform/wall_clock.h"
#include "session/run/account/credential.h"
#include "session/run/checkout/side_labels.h"
#include "state/fs/dirs.h"
#include "state/lang/lang.h"
#include "state/lang/phrases.h"
#include "state/models/account_address.h"
#include "state/models/model_ref.h"
#include "text/packed_rows.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>

namespace quarnel::state {
// Defined in another translation unit; it must keep this namespace and type to link.
// claude_handshake_line uses it to translate the probe's messages.
extern const PhrasePairTable CLAUDE_HANDSHAKE_PHRASES;
} // namespace quarnel::state

namespace quarnel::cli {

namespace {

namespace fs = std::filesystem;

// Only printed, as is the Muse address below: the key check asks the address that
// catalog_request_address gives.
constexpr std::string_view ANTIGRAVITY_ENDPOINT = "https://cloudcode-pa.googleapis.com";
constexpr std::string_view MUSE_ENDPOINT = "https://api.meta.ai/v1/responses";
// Above the floor on the next line, which leaves a band between them: 2.1.280 is reported as older
// than the one checked yet passes, while 2.1.276 fails. Both strings have to parse as dotted
// versions, because they are dereferenced without a test.
constexpr std::string_view CLAUDE_CHECKED_VERSION = "2.1.283";
constexpr std::string_view CLAUDE_MIN_VERSION = "2.1.277";
// Where Claude Code's maker names the newest release of each channel.
constexpr std::string_view CLAUDE_RELEASE_BASE = "https://downloads.claude.ai/claude-code-releases";
// Given to each request; `--latest` makes up to two, one per channel, one after the other.
constexpr std::chrono::seconds CLAUDE_CHANNEL_DEADLINE{15};
// A channel answers with a bare version, so a small cap is plenty and keeps a wrong page from
// being read in full.
constexpr uint64_t CLAUDE_CHANNEL_ANSWER_LIMIT = 4096;
constexpr uint32_t CLAUDE_PINNED_LAG = 20; // releases behind within one major.minor
constexpr std::string_view CLAUDE_UPDATE_COMMAND = "quarnel doctor claude-code --update";

// Looked up for translation as one whole string, so any change of wording here also has to be made
// where its translation is kept.
constexpr std::string_view DOCTOR_USAGE =
    "usage: quarnel doctor claude-code [ACCOUNT] [--latest|--update]\n"
    "the person's claude without a model: the program, its version against the\n"
    "one checked, the versions to roll back to, and the handshake — whom it is\n"
    "signed in as; --latest also asks claude.ai for the latest version\n"
    "--update runs `claude update` now and says the version before and after\n"
    "(quarnel runs it itself when the API refuses the version, and once a day\n"
    "at rest: claude_code_update = \"off\" stops that)\n"
    "quarnel doctor muse: Muse Code credentials and endpoint; checks the key\n"
    "online (no quota) and re-mints a rejected one\n"
    "quarnel doctor antigravity: its endpoint and sign-in, nothing started\n"
    "quarnel doctor agy-cli [ACCOUNT]: agy binary, isolated home, token and usage\n"
    "quarnel doctor versions [--prune]: quarnel's installed versions, which are\n"
    "surplus; --prune removes them";

// The one way out for everything the checks print. It borrows the stream and never closes it.
class Report {
public:
    explicit Report(std::FILE* out) : m_out(out) {}
    // The report quotes what outside programs said (claude's version and handshake, agy's files
    // and answers): their control bytes must not reach the terminal as such.
    void raw(std::string_view text)
    {
        // Text that is already fit for a terminal is written unchanged; only the rest pays for a
        // sanitized copy.
        if (!text::text_is_terminal_safe(text)) {
            std::string safe;
            text::push_sanitized_lines(text, safe);
            (void)std::fwrite(safe.data(), 1, safe.size(), m_out);
            return;
        }
        (void)std::fwrite(text.data(), 1, text.size(), m_out);
    }
    // The newline is joined on first, so a line is sanitized and written in one piece.
    void line(std::string_view text) { raw(std::string(text) + "\n"); }
    // The label is given in English and translated in doctor_label_cell; the value must come
    // already translated.
    void cell(std::string_view label, std::string_view value) { line(doctor_label_cell(label) + std::string(value)); }

private:
    std::FILE* m_out;
};

// Prints the usage and gives the code for a wrong call. Where help was asked for, the caller drops
// this 1 and returns 0.
uint8_t usage(Report& report)
{
    report.line(state::translate_ui_text(DOCTOR_USAGE));
    return 1;
}

// Looks the English phrase up in the interface language and fills each {} in order. The result is
// final text, so it must not be used for comparing states.
std::string shown(std::string_view english, std::initializer_list<std::string_view> values = {})
{
    return state::translate_filled(english, values);
}

// Looks only at quarnel's own store and sends nothing: an entry for the provider counts as signed
// in, whether or not its token still works. No store at all reads as not signed in.
uint8_t doctor_antigravity(Report& report, const state::EnvSource& env)
{
    report.cell("endpoint", ANTIGRAVITY_ENDPOINT);
    // Any account of the provider counts.
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    const bool signed_in = store && std::ranges::any_of(store->entries, [&](const accounts::AuthEntry& entry) {
                               return entry.provider() == "antigravity";
                           });
    if (signed_in) {
        report.cell("auth", shown("quarnel/auth.json: signed in"));
        return 0;
    }
    report.cell("auth", shown("not signed in (run `quarnel login antigravity`)"));
    return 1;
}

// --- muse -------------------------------------------------------------------------------------

enum class MuseCheck : uint8_t { Accepted, Rejected, Other };

// The outcome of one question to Muse about a key.
struct MuseAnswer {
    MuseCheck kind = MuseCheck::Other;
    // 0 when no HTTP answer came at all.
    uint16_t status = 0;
    std::string text; // Other: why it went unchecked
};

// Asks for the model list with the credential and sorts the answer into accepted, rejected or
// unchecked. Only an answer that clearly speaks of the sign-in counts as rejected, since that may
// set off a renewal; a network error or an odd status stays Other and carries its text.
MuseAnswer muse_key_ask(const accounts::ProviderSpec& row, const session::AccountCredential& credential,
                        const state::EnvSource& env)
{
    accounts::CatalogCredential catalog;
    catalog.key = credential.key;
    catalog.base_url = credential.base_url;
    catalog.sign_in = credential.signed_in;
    // The address depends on the credential, which may bring its own base URL and may be a sign-in
    // or a plain key.
    const std::optional<std::string> url =
        accounts::catalog_request_address(row, catalog, state::AccountAddress{"muse", std::nullopt}, env).address;
    if (!url)
        return {MuseCheck::Other, 0, shown("Muse names no model list to ask")};
    AccountCredential check{credential.key, credential.base_url, credential.account_id, credential.api,
                            credential.signed_in};
    const std::expected<CheckAnswer, std::string> answer = key_check_request(row, check, *url, 1 << 20);
    if (!answer)
        return {MuseCheck::Other, 0, answer.error()};
    if (answer->status == 200)
        return {MuseCheck::Accepted, 200, {}};
    // ASCII lowercase copy, so the search below finds "UNAUTHENTICATED" in any case.
    std::string lower = answer->body;
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
    // A 403 can have other reasons than a bad key, so it counts as rejected only if the body says
    // so; without that word it ends up as Other.
    if (answer->status == 401 || (answer->status == 403 && lower.find("unauthenticated") != std::string::npos))
        return {MuseCheck::Rejected, answer->status, {}};
    if (answer->status >= 500)
        return {MuseCheck::Other, answer->status, shown("answer {}", {std::to_string(answer->status)})};
    return {MuseCheck::Other, answer->status, std::to_string(answer->status)};
}

// The models of Muse's local catalog files (not the built-in rows used when there are none).
size_t muse_model_count(const state::EnvSource& env)
{
    std::vector<accounts::CatalogModelRow> rows;
    // The result is dropped: a file that does not parse must not stop the others from being
    // counted.
    for (const std::string& contents : accounts::muse_catalog_files(env))
        (void)accounts::muse_catalog_file_read(contents, rows);
    return rows.size();
}

// Reports where the credential comes from, tries it online and, if it is rejected, renews it once
// and tries again. quarnel's own store comes before Muse's auth file. Gives 0 for a good key, 4
// when a new sign-in is needed, and 1 when there is no credential or the check reached no verdict.
uint8_t doctor_muse(Report& report, const state::EnvSource& env)
{
    report.cell("endpoint", MUSE_ENDPOINT);
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    const accounts::AuthEntry* entry = nullptr;
    // The first muse entry wins; further accounts of the provider are not looked at.
    if (store)
        for (const accounts::AuthEntry& candidate : store->entries)
            if (!entry && candidate.provider() == "muse")
                entry = &candidate;
    uint8_t code = 0;
    bool check = true;
    if (entry) {
        const accounts::OAuthCredential* oauth = entry->oauth();
        // The account is printed only if it looks like an e-mail address; any other value is left
        // out of the line.
        if (oauth && oauth->account.find('@') != std::string::npos)
            report.cell("auth", shown("quarnel/auth.json: signed in ({})", {oauth->account}));
        else
            report.cell("auth", shown("quarnel/auth.json: signed in"));
    } else if (const std::optional<accounts::MuseCredentials> muse = accounts::muse_auth_load(env)) {
        if (!muse->person.empty())
            report.cell("auth", shown("muse/auth.json: signed in ({})", {muse->person}));
        else
            report.cell("auth", shown("muse/auth.json: signed in"));
    } else {
        report.cell("auth", shown("not signed in (run `quarnel login muse`)"));
        // With no credential there is nothing to ask about, so the "key" line is skipped
        // altogether.
        check = false;
        code = 1;
    }
    if (check) {
        const accounts::ProviderSpec* row = accounts::provider_find("muse");
        const state::AccountAddress address{"muse", std::nullopt};
        const session::RunEnvironment run_env = session::RunEnvironment::process();
        const std::optional<session::AccountCredential> credential =
            row ? session::load_account_auth(*row, address, run_env) : std::nullopt;
        // Stays empty only while no verdict is reached; the test after the renewal relies on this.
        std::string line;
        if (!row || !credential) {
            line = shown("unchecked: {}", {row ? accounts::account_credential_or_error(*row, address, store ? &*store : nullptr)
                                               : std::string("muse")});
            code = 1;
        } else {
            MuseAnswer answer = muse_key_ask(*row, *credential, env);
            // Renewal needs a signed-in credential and an OAuth entry in quarnel's own store. A
            // plain key, or a sign-in found only in Muse's auth file, goes to the branches below
            // and is reported as rejected.
            if (answer.kind == MuseCheck::Rejected && credential->signed_in && entry && entry->oauth()) {
                // A rejected sign-in is renewed once, and the renewed token asked again.
                const RefreshResult renewed =
                    oauth_refresh_account(row->sign_in, renewal_client_of(*row), address, env, credential->key, nullptr,
                                          platform::unix_time_millis());
                // The renewal failed for a passing reason, so the sign-in may still be good: code
                // 1 and "try again", not a call to sign in.
                if (!renewed && renewed.error().transient) {
                    line = shown("rejected; renewal got no answer — try again ({})",
                                 {auth_status_message(answer.status, "")});
                    code = 1;
                } else if (renewed) {
                    // Everything but the key is kept, so the second question differs from the
                    // first in the token alone.
                    session::AccountCredential again = *credential;
                    again.key = renewed->entry.access;
                    const MuseAnswer second = muse_key_ask(*row, again, env);
                    if (second.kind == MuseCheck::Accepted)
                        line = shown("renewed (saved to quarnel/auth.json)");
                    else if (second.kind == MuseCheck::Rejected) {
                        line = shown("rejected, renewal refused — run `quarnel login muse`");
                        code = 4;
                    } else {
                        line = shown("unchecked: {}", {second.text});
                        code = 1;
                    }
                }
                // Reached with an empty line only when the renewal failed for good; the transient
                // failure and the successful renewal have each set their text.
                if (line.empty()) {
                    line = shown("rejected, renewal refused — run `quarnel login muse`");
                    code = 4;
                }
            } else if (answer.kind == MuseCheck::Accepted) {
                line = shown("valid");
            } else if (answer.kind == MuseCheck::Rejected) {
                line = shown("rejected, renewal refused — run `quarnel login muse`");
                code = 4;
            } else {
                line = shown("unchecked: {}", {answer.text});
                code = 1;
            }
        }
        report.cell("key", line);
    }
    // Printed whatever the check said, also when nobody is signed in, as it reads local files.
    report.cell("models", std::to_string(muse_model_count(env)));
    // A notice only; it does not change the exit code.
    if (const std::optional<std::string> meta = env.var("META_API_KEY"); meta && !meta->empty())
        report.cell("keys", shown("META_API_KEY is set aside (Meta's Model API uses MODEL_API_KEY)"));
    return code;
}

// --- claude-code ------------------------------------------------------------------------------

std::string account_text(const state::AccountAddress& address)
{
    return address.alias ? address.provider + "/" + *address.alias : address.provider;
}

// Empty for anything that is no dotted version, so it serves both to compare versions and to test
// whether a word or file name is one.
std::optional<accounts::DottedVersion> dotted(std::string_view text) { return accounts::version_parse_dotted(text); }

// The `initialize` handshake of a throwaway claude (no model request is sent) and whom it is
// signed in as; the probe itself refuses a key that would bill, a signed-out claude and a slot
// signed in as another account than its recorded e-mail. The verdict's handshake part: 0 signed
// in as expected, 4 a sign-in is needed, 1 anything else.
uint8_t claude_handshake_line(Report& report, const state::AccountAddress& address, const state::EnvSource& env)
{
    const Result<accounts::ClaudeCodeBackend> backend = session::claude_doctor_options(env, account_text(address));
    if (!backend) {
        report.cell("handshake", backend.error().message());
        return 1;
    }
    const accounts::ClaudeResult<accounts::ClaudeInitInfo> answer =
        accounts::claude_initialize_probe(accounts::claude_connection_settings_of(*backend));
    if (!answer) {
        // The probe's words are English; a claude that did not start is told in the UI language.
        const std::string& message = answer.error().message;
        // The replaced text is a temporary; it lives until the end of this full statement, so the
        // view stays valid while cell writes it.
        report.cell("handshake", state::lang_translates_now()
                                     ? state::replace_phrases(state::CLAUDE_HANDSHAKE_PHRASES, message).view()
                                     : std::string_view(message));
        return answer.error().failure == accounts::ClaudeFailureClass::SignInNeeded ? 4 : 1;
    }
    const accounts::ClaudeAccountInfo& account = answer->account;
    std::string line = account.email.empty() ? shown("signed in as {}", {shown("(no address named)")})
                                             : shown("signed in as {}", {account.email});
    // Plan and organization may be missing; an empty one is skipped along with its separator, so
    // no " · · " appears.
    for (const std::string* part : {&account.subscription_type, &account.organization})
        if (!part->empty())
            line += " · " + *part;
    line += " · " + shown("{} models", {std::to_string(answer->count)});
    report.cell("handshake", line);
    return 0;
}

// The version a release channel of Claude Code names ("latest" or "stable"), or why not.
std::expected<std::string, std::string> claude_release_channel_fetch(std::string_view channel)
{
    const std::string url = std::string(CLAUDE_RELEASE_BASE) + "/" + std::string(channel);
    ai::http::HttpResult<ai::http::HttpClient> client = ai::http::http_client_new(url);
    if (!client)
        return std::unexpected(url + ": " + ai::http::describe_provider_error(client.error()));
    const ai::http::HeaderList headers;
    const ai::http::HttpRequest request{"GET", headers, "", CLAUDE_CHANNEL_ANSWER_LIMIT};
    const auto answer = ai::http::http_request(*client, request, CLAUDE_CHANNEL_DEADLINE);
    if (!answer)
        return std::unexpected(url + ": " + ai::http::describe_provider_error(answer.error()));
    // Bytes that are no UTF-8 are replaced first, because the body may be quoted in the error text
    // below.
    const std::string body = text::utf8_lossy(answer->body);
    const std::string trimmed(text::trim_unicode_white_space(body));
    // A 200 is not enough: a proxy or login page can answer 200 as well, so the body has to read
    // as a version too.
    if (answer->status == 200 && dotted(trimmed))
        return trimmed;
    return std::unexpected(url + ": " + std::to_string(answer->status) + " " + trimmed);
}

// The channels' line; a pinned claude far behind the latest of its series gets a note.
std::string claude_latest_line(const std::optional<std::string>& version, bool pinned)
{
    // The stable channel is asked only if this one answered. An error text from either becomes the
    // whole line, and the caller's verdict does not depend on it.
    const std::expected<std::string, std::string> newest = claude_release_channel_fetch("latest");
    if (!newest)
        return newest.error();
    const std::expected<std::string, std::string> stable = claude_release_channel_fetch("stable");
    if (!stable)
        return stable.error();
    std::string line = shown("{} (stable {})", {*newest, *stable});
    // The lag is of interest only for a pinned program whose version is known.
    if (version && pinned) {
        const std::optional<accounts::DottedVersion> have = dotted(*version);
        const std::optional<accounts::DottedVersion> best = dotted(*newest);
        // Patch numbers compare only within one major.minor. With 2.1.283 installed, 2.1.303 gives
        // no note as 303 is not above 283 + 20, while 2.1.304 gives one saying 21 releases. The
        // sum is done in 64 bits so that a large patch number cannot wrap.
        if (have && best && have->major == best->major && have->minor == best->minor &&
            uint64_t(best->patch) > uint64_t(have->patch) + CLAUDE_PINNED_LAG)
            line += shown(" — the pinned one is {} releases behind: the server may refuse it (claude_code_version_too_old)",
                          {std::to_string(best->patch - have->patch)});
    }
    return line;
}

// Gathers the facts on the program first, then prints them, and runs the handshake between the
// lines. The version part and the handshake part are kept apart and joined at the end; lines such
// as "rollback", "keys", "latest" and "update" inform without touching the verdict.
uint8_t doctor_claude_code(Report& report, const state::AccountAddress& address, bool latest,
                           const state::EnvSource& env)
{
    // An address this account check refuses ends the report before any program is run.
    if (const std::optional<std::string> refused = accounts::claude_account_describe(env, address)) {
        report.line(*refused);
        return 1;
    }
    const accounts::ClaudeSettings settings = accounts::settings_cached_defaults(env);
    const std::string program = accounts::claude_program_path(env, settings.program);
    // Pinned means that the setting names something other than plain "claude" and QUARNEL_CLAUDE
    // does not override it.
    const bool pinned = !env.var("QUARNEL_CLAUDE") && program != "claude";

    std::optional<std::string> resolved;
    std::optional<fs::path> real;
    std::vector<std::string> rollback;
    // A program named by a path (QUARNEL_CLAUDE, a pinned setting) is that file, never searched.
    if (program.find('/') != std::string::npos) {
        if (platform::is_executable_file(program))
            resolved = program;
    } else if (const std::optional<std::string> path_value = env.var("PATH"))
        resolved = platform::find_program_on_path(program, *path_value);
    if (resolved) {
        // A claude that is a link usually points into a directory with one entry per version, and
        // its neighbours there are the versions to go back to. A plain file gives no target, and
        // the list stays empty.
        if (std::optional<fs::path> target = platform::read_symlink(*resolved)) {
            // A relative target counts from the directory of the link, not from the current one.
            if (target->is_relative())
                target = fs::path(*resolved).parent_path() / *target;
            real = *target;
            // Opening a directory that is missing or unreadable sets this code and yields no
            // entries, so there is simply no rollback line.
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator(real->parent_path(), error))
                if (dotted(entry.path().filename().string()))
                    rollback.push_back(entry.path().filename().string());
            // Sorted by version and not as text, where 2.1.99 would land after 2.1.283. Only names
            // that parse were added, so the dereference holds. The last one is the newest.
            std::ranges::sort(rollback, [](const std::string& a, const std::string& b) { return *dotted(a) < *dotted(b); });
        }
    }

    // The version: `PROGRAM --version` with the keys the bridge sets aside taken out.
    std::optional<std::string> version;
    std::string version_error;
    {
        // Runs `program` and not `resolved`: if the lookup found nothing, the start fails and its
        // error becomes the version line.
        platform::CapturedRequest request;
        request.program = program;
        request.args = {"--version"};
        request.env = platform::process_environment();
        accounts::command_scrub_credential_env(request.env, {});
        request.timeout_ms = 20'000;
        const Result<platform::CapturedRunIn> ran = platform::run_child_captured_in(request);
        if (!ran)
            version_error = shown("`{} --version` did not start: {}", {program, ran.error().message()});
        else {
            const std::string said = text::utf8_lossy(ran->run.out);
            // The version is expected as the first word, with anything behind it ignored. Any
            // other answer is quoted whole in the error.
            const std::vector<std::string_view> words = text::split_unicode_words(said);
            if (!words.empty() && dotted(words.front()))
                version = std::string(words.front());
            else
                version_error = shown("`{} --version` said {}", {program, std::string(text::trim_unicode_white_space(said))});
        }
    }

    std::vector<std::string> set_aside;
    // Variables set to an empty string are not worth a line. They are only reported here.
    for (std::string_view name : {"ANTHROPIC_API_KEY", "ANTHROPIC_AUTH_TOKEN"})
        if (const std::optional<std::string> value = env.var(name); value && !value->empty())
            set_aside.emplace_back(name);

    // 0 or 1 for the version and 0, 1 or 4 for the handshake; the verdict joins them bit by bit.
    uint8_t version_part = 0;
    uint8_t handshake_part = 0;
    report.line(account_text(address));
    std::string program_line = program;
    if (pinned)
        program_line += shown(" (claude_code_program: pinned for quarnel)");
    if (!resolved)
        program_line += shown(" — not found: Claude Code is to be installed");
    else {
        // Shows the way to the real file: the name as set, the path found if it differs, then the
        // link's target.
        if (*resolved != program)
            program_line += " → " + *resolved;
        if (real)
            program_line += " → " + real->string();
    }
    report.cell("program", program_line);

    if (!version) {
        report.cell("version", version_error);
        version_part = 1;
    } else {
        // `version` is set only after its word parsed as a dotted version, so this dereference
        // cannot meet an empty one.
        const accounts::DottedVersion have = *dotted(*version);
        const accounts::DottedVersion checked = *dotted(CLAUDE_CHECKED_VERSION);
        // Only a version below the floor counts against the verdict; one older or newer than the
        // checked version is just described.
        if (have < *dotted(CLAUDE_MIN_VERSION)) {
            report.cell("version", shown("{} — older than quarnel needs ({}): `claude update` or `{}`",
                                         {*version, CLAUDE_MIN_VERSION, CLAUDE_UPDATE_COMMAND}));
            version_part = 1;
        } else if (have == checked)
            report.cell("version", shown("{} — the one checked (floor {})", {*version, CLAUDE_MIN_VERSION}));
        else if (have < checked)
            report.cell("version", shown("{} — older than the one checked, {}, above the floor {}",
                                         {*version, CLAUDE_CHECKED_VERSION, CLAUDE_MIN_VERSION}));
        else
            report.cell("version",
                        shown("{} — newer than the one checked, {}: a failure of the protocol may be this (",
                              {*version, CLAUDE_CHECKED_VERSION}) +
                            "`ctest -R claude-contract`)");
    }
    if (real && real->has_parent_path()) {
        std::vector<std::string> others;
        // Compared as versions, so the installed one is left out however its file name is spelled.
        // If the version is unknown, all of them are listed.
        for (const std::string& name : rollback)
            if (!version || !(dotted(name) == dotted(*version)))
                others.push_back(name);
        if (!others.empty()) {
            std::string joined;
            for (const std::string& name : others)
                joined += (joined.empty() ? "" : ", ") + name;
            // The list is sorted upwards, so back() is the newest of the others, offered as a
            // complete path to paste into the setting.
            report.cell("rollback", joined + std::string(state::translate_ui_text(" · for quarnel alone: claude_code_program = ")) +
                                        "\"" + (real->parent_path() / others.back()).string() + "\"");
        }
    }
    // Runs even if the version was not found or is too old, so one report shows both problems.
    handshake_part = claude_handshake_line(report, address, env);
    for (const std::string& name : set_aside)
        report.cell("keys", shown("{} is set aside: claude-code pays by the subscription", {name}));
    if (latest)
        report.cell("latest", claude_latest_line(version, pinned));
    // The command to copy has to name the same account; without an alias the short form is enough.
    const std::string now = address.alias ? "quarnel doctor claude-code " + account_text(address) + " --update"
                                          : std::string(CLAUDE_UPDATE_COMMAND);
    if (settings.update == state::ClaudeUpdate::Off)
        report.cell("update", shown("off (claude_code_update) — quarnel runs nothing by itself · now: `{}`", {now}));
    else
        report.cell("update", shown("auto — quarnel runs `claude update` itself when the API refuses the version, and "
                                    "once a day at rest (claude_code_update = \"off\" stops it) · now: `{}`",
                                    {now}));
    // Gives 0, 1, 4, or 5 when the version and the sign-in both need attention. 5 has the general
    // wording, since signing in would not be all, and is returned as 4.
    const uint8_t verdict = uint8_t(version_part | handshake_part);
    const std::string_view word = verdict == 0 ? "ok" : verdict == 4 ? "a sign-in is needed" : "something is to be done";
    report.line(shown("verdict: {}", {state::translate_ui_text(word)}));
    return std::min<uint8_t>(verdict, 4);
}

// --- agy-cli ----------------------------------------------------------------------------------

// The first word of agy's answer that reads as a version number.
std::optional<std::string> agy_version_parse(std::string_view said)
{
    for (std::string_view word : text::split_unicode_words(said)) {
        // One leading "v" is dropped, so "v1.4.0" and "1.4.0" both give 1.4.0.
        if (word.starts_with('v'))
            word.remove_prefix(1);
        // It must begin with a digit and go on with digits, dots, dashes and lowercase letters:
        // "1.4.0-beta" passes, "1.4.0," does not because of the comma.
        if (!word.empty() && word.front() >= '0' && word.front() <= '9'
            && std::ranges::all_of(word, [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-' || (c >= 'a' && c <= 'z'); }))
            return std::string(word);
    }
    return std::nullopt;
}

// The "auth" line and what follows from it. With both flags false the check goes on to ask for the
// usage.
struct AgyAuthLine {
    std::string text;
    bool needs_sign_in = false;
    bool error = false;
};

// Puts the three outcomes of reading a token into words. The missing file and the read error have
// to return first, because std::get below throws if the variant holds something else.
AgyAuthLine agy_auth_line(const accounts::AgyTokenRead& token, std::string_view hint)
{
    if (std::holds_alternative<accounts::AgyTokenNoFile>(token))
        return {shown("not signed in (run `{}`)", {hint}), true, false};
    if (const accounts::AgyTokenError* error = std::get_if<accounts::AgyTokenError>(&token))
        return {error->message, false, true};
    const accounts::AgyTokenStatus& status = std::get<accounts::AgyTokenStatus>(token);
    const std::string email = status.email.value_or(std::string(state::translate_ui_text("unknown")));
    const std::string kind = status.auth_method.value_or("oauth");
    if (!status.expired)
        return {shown("signed in ({}, {})", {email, kind}), false, false};
    // An expired access token is no problem while a refresh token is there, so this still counts
    // as signed in.
    if (status.has_refresh)
        return {shown("signed in ({}, {}; access token expired, refresh token present)", {email, kind}), false, false};
    return {shown("token expired ({}) — run `{}`", {email, hint}), true, false};
}

// Has agy report its quota and prints that, or the reason there is none. Gives 0 with a quota, 4
// when agy wants a sign-in, whether the run or the parsed text says so, and 1 for any other
// failure.
uint8_t agy_usage_line(Report& report, const accounts::AgySlotEnv& overlay, std::string_view hint,
                       const state::EnvSource& env)
{
    const accounts::AgyRunResult run = accounts::agy_usage_run(env, overlay);
    if (const auto* sign_in = std::get_if<accounts::AgyRunSignIn>(&run)) {
        report.cell("usage", sign_in->message + shown(" (run `{}`)", {hint}));
        return 4;
    }
    if (const auto* missing = std::get_if<accounts::AgyRunNotFound>(&run)) {
        report.cell("usage", missing->message);
        return 1;
    }
    if (const auto* failed = std::get_if<accounts::AgyRunFailed>(&run)) {
        report.cell("usage", failed->message);
        return 1;
    }
    // The other three outcomes have returned above, so the variant holds the output here.
    const std::expected<ai::QuotaSnapshot, std::string> parsed =
        accounts::agy_usage_parse(std::get<accounts::AgyRunOutput>(run).out);
    if (parsed) {
        report.cell("usage", accounts::usage_report_render("", *parsed, ""));
        return 0;
    }
    // The parser gives its error as text only, so the case is recognised by the translated
    // sentence itself. Both places need exactly the same wording; if one changes, the code falls
    // from 4 to 1.
    if (parsed.error() == state::translate_ui_text("agy usage requires sign-in; sign in using agy itself")) {
        report.cell("usage", parsed.error() + shown(" (run `{}`)", {hint}));
        return 4;
    }
    report.cell("usage", parsed.error());
    return 1;
}

// Goes from the program to its version, home, sign-in and usage, and stops at the first thing that
// makes the next pointless. With an alias it looks at that account's isolated home, without one at
// agy's own.
uint8_t doctor_agy_cli(Report& report, const state::AccountAddress& address, const state::EnvSource& env)
{
    report.cell("account", account_text(address));
    const std::optional<std::string> program = accounts::agy_find_executable(env);
    if (!program) {
        report.cell("program", shown("agy executable not found; install agy or set QUARNEL_AGY to its absolute path"));
        return 1;
    }
    report.cell("program", *program);
    {
        platform::CapturedRequest request;
        request.program = *program;
        request.args = {"--version"};
        request.env = accounts::agy_bridge_environment(env, {});
        // One byte past the cap tells an answer that was cut from one that fitted.
        request.max_bytes = 4096 + 1;
        request.timeout_ms = 5000;
        const Result<platform::CapturedRunIn> ran = platform::run_child_captured_in(request);
        // None of these outcomes ends the check or changes its code; a program that cannot tell
        // its version may still answer about usage.
        if (!ran)
            report.cell("version", shown("catalog executable did not start"));
        else if (ran->timed_out)
            report.cell("version", shown("catalog executable timed out; keep the last known metadata"));
        else if (ran->run.out.size() > 4096)
            report.cell("version", shown("catalog executable output was unreadable or too large"));
        else if (ran->run.exit.code != 0)
            report.cell("version", shown("catalog executable failed; keep the last known metadata"));
        else if (const std::optional<std::string> version = agy_version_parse(text::utf8_lossy(ran->run.out)))
            report.cell("version", *version);
        else
            report.cell("version", shown("agy --version returned no version number"));
    }
    // Left empty without an alias, so the usage run gets no overrides.
    accounts::AgySlotEnv overlay;
    std::optional<fs::path> home;
    std::string hint = "agy acp --login";
    // The starting value reads as "not signed in", which is also what is reported when no home is
    // found.
    accounts::AgyTokenRead token = accounts::AgyTokenNoFile{};
    if (address.alias) {
        const std::optional<accounts::AgySlot> slot = accounts::agy_accounts_find(env, address);
        if (!slot) {
            report.cell("slot", accounts::agy_no_slot_message(address));
            return 1;
        }
        // The same home serves both the token read here and the environment of the usage run, so
        // both speak of one account.
        overlay = accounts::agy_slot_environment(slot->home);
        home = slot->home;
        hint = "quarnel login " + account_text(address);
        token = accounts::agy_slot_token_read(slot->home);
    } else {
        home = accounts::agy_own_home(env);
        if (home)
            token = accounts::agy_token_status_read(*home);
    }
    if (home)
        report.cell("home", home->string());
    const AgyAuthLine auth = agy_auth_line(token, hint);
    report.cell("auth", auth.text);
    if (auth.error)
        return 1;
    // An isolated account without a sign-in ends here. agy's own account still goes on, and the
    // usage run decides its code.
    if (address.alias && auth.needs_sign_in)
        return 4;
    return agy_usage_line(report, overlay, hint, env);
}

// --- versions ---------------------------------------------------------------------------------

fs::path absolute_or_given(const fs::path& path)
{
    // With the error code given, a path that cannot be made absolute is used as it came instead of
    // throwing.
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    return error ? path : absolute;
}

// Lists the installed builds with the role of each and, with `prune`, removes the surplus ones.
// The same rule is applied twice, here for the list and in versions_prune_keep for the removal, so
// the two have to agree.
uint8_t doctor_versions(Report& report, bool prune, const state::EnvSource& env)
{
    const std::optional<fs::path> data = state::data_dir_from_env(env);
    if (!data) {
        report.line(shown("no data directory: set HOME"));
        return 1;
    }
    const std::optional<fs::path> bin = self_install_bin_dir(env);
    if (!bin) {
        report.line(shown("no HOME: set it, or QUARNEL_BIN_DIR"));
        return 1;
    }
    // The command's path first and the data directory second; the second is what the listing and
    // the pruning work on.
    const agent::InstallPaths paths{absolute_or_given(*bin / agent::COMMAND_FILE_NAME), absolute_or_given(*data)};
    const std::optional<std::string> current = agent::current_version_of_command(paths);
    const std::vector<agent::VersionEntry> listed = agent::versions_list(paths.second);
    // Kept: the current build and the newest other one, to roll back to.
    std::vector<std::string> surplus;
    bool rollback_kept = false;
    for (const agent::VersionEntry& entry : listed) {
        if (current && entry.name == *current)
            continue;
        // The first build that is not the current one is kept, which relies on the list starting
        // with the newest. From 5, 4, 3, 2 with 4 current, 5 is kept and 3 and 2 are surplus. If
        // the current build is unknown, only the first is kept.
        if (!rollback_kept) {
            rollback_kept = true;
            continue;
        }
        surplus.push_back(entry.name);
    }
    for (const agent::VersionEntry& entry : listed) {
        std::string_view role = "kept: to roll back to, or your own build";
        if (current && entry.name == *current)
            role = "current";
        else if (std::ranges::find(surplus, entry.name) != surplus.end())
            role = "surplus";
        report.line("  " + entry.name + "  " + std::string(state::translate_ui_text(role)));
    }
    if (surplus.empty()) {
        report.line(shown("nothing surplus"));
        return 0;
    }
    if (!prune) {
        report.line(shown("{} surplus: quarnel doctor versions --prune removes them", {std::to_string(surplus.size())}));
        return 0;
    }
    // The 1 matches the single rollback build kept above. Without a known current build an empty
    // name is passed.
    const std::vector<std::string> removed = agent::versions_prune_keep(paths.second, current.value_or(""), 1);
    // The answer comes from what was really removed, which can be nothing even though the list
    // showed a surplus.
    if (removed.empty()) {
        report.line(shown("nothing surplus"));
        return 0;
    }
    std::string joined;
    for (const std::string& name : removed)
        joined += (joined.empty() ? "" : ", ") + name;
    report.line(shown("removed: {}", {joined}));
    return 0;
}

} // namespace

// Gives the indented label, translated and padded so that the values line up. A label without a
// row in the table is shown in English.
std::string doctor_label_cell(std::string_view english_label)
{
    // The report's own labels: some English words here have other Russian twins elsewhere
    // ("keys" of the keyboard, "usage" of tokens).
    static constexpr auto each_labels_text = [](auto& row, auto&& text) {
        // Both strings of a row have to be visited, as the packed table is built and read through
        // this function.
        text(row.first);
        text(row.second);
    };
    static constexpr auto LABELS_PACKED = text::pack_rows(
        [] {
            return std::to_array<std::pair<std::string_view, std::string_view>>({
                {"endpoint", "адрес"},
                {"auth", "вход"},
                {"key", "ключ"},
                {"keys", "ключи"},
                {"models", "модели"},
                {"program", "программа"},
                {"version", "версия"},
                {"rollback", "откат"},
                {"handshake", "рукопожатие"},
                {"latest", "последняя"},
                {"update", "обновление"},
                {"account", "аккаунт"},
                {"slot", "слот"},
                {"home", "каталог"},
                {"usage", "квота"},
            });
        },
        each_labels_text);
    static constexpr text::RowsView<text::packed_rows<LABELS_PACKED, decltype(each_labels_text)>> LABELS{};
    std::string label(english_label);
    if (state::lang_translates_now())
        for (const auto& [english, russian] : LABELS)
            if (english == english_label)
                label = russian;
    std::string cell = "  " + label;
    // Counts characters and not bytes: Cyrillic letters take two bytes in UTF-8, and byte counts
    // would pad the Russian labels too little.
    const size_t width = text::utf8_char_count(label);
    // The longest Russian label, "рукопожатие", has 11 characters, so 12 columns leave one space
    // behind it. English "handshake" has 9 and gets two. A longer label still gets one space.
    const size_t columns = state::lang_translates_now() ? 12 : 11;
    cell.append(width < columns ? columns - width : 1, ' ');
    return cell;
}

// Splits the words into flags and positional ones, settles help and `versions`, and reads the rest
// as an account address whose provider picks the check.
uint8_t doctor_command(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out)
{
    Report report(out);
    const auto has = [&](std::string_view flag) { return std::ranges::find(words, flag) != words.end(); };
    const bool latest = has("--latest");
    std::vector<std::string> positional;
    // Words that begin with "--" are kept out of the positional ones wherever they stand. "-h" has
    // one dash and stays, which is why it is looked for there next.
    for (const std::string& word : words)
        if (!(word.size() >= 2 && word.starts_with("--")))
            positional.push_back(word);
    // The help asked for by itself is an answer, not a usage error.
    const bool help_word = positional.size() == 1 && (positional[0] == "help" || positional[0] == "-h");
    if ((has("--help") && positional.empty()) || help_word) {
        (void)usage(report);
        return 0;
    }
    if (positional.empty())
        return usage(report);
    // Handled before the address is parsed, since "versions" is a task and no provider.
    if (positional.size() == 1 && positional[0] == "versions" && !has("--help"))
        return doctor_versions(report, has("--prune"), env);
    std::string address_text;
    if (positional.size() == 1)
        address_text = positional[0];
    else if (positional.size() == 2)
        address_text = positional[1].find('/') != std::string::npos ? positional[1] : positional[0] + "/" + positional[1];
    else
        return usage(report);
    const Result<state::AccountAddress> address = state::account_address_parse(address_text);
    if (!address) {
        report.raw(shown("{}: not an address", {address_text}) + "\n" +
                   std::string(state::translate_ui_text(DOCTOR_USAGE)) + "\n");
        return 1;
    }
    const std::string& provider = address->provider;
    const bool known = provider == "antigravity" || provider == "muse" || provider == "agy-cli" || provider == "claude-code";
    if (!known || has("--help"))
        return usage(report);
    if (provider == "antigravity")
        return doctor_antigravity(report, env);
    if (provider == "muse")
        return doctor_muse(report, env);
    if (provider == "agy-cli")
        return doctor_agy_cli(report, *address, env);
    // Takes the place of the report, so `--latest` has no effect beside it. It passes the same
    // account check as the report before anything is run.
    if (has("--update")) {
        if (const std::optional<std::string> refused = accounts::claude_account_describe(env, *address)) {
            report.line(*refused);
            return 1;
        }
        const Result<accounts::ClaudeCodeBackend> backend = session::claude_doctor_options(env, account_text(*address));
        if (!backend) {
            report.line(backend.error().message());
            return 1;
        }
        // The options are made from this account's own backend, so the update goes to the claude
        // which that account uses.
        const accounts::ClaudeUpdateNowOutcome updated = accounts::claude_update_now(
            accounts::claude_session_options_from_settings(accounts::claude_connection_settings_of(*backend)));
        report.line(updated.text);
        return updated.ok ? 0 : 1;
    }
    return doctor_claude_code(report, *address, latest, env);
}

} // namespace quarnel::cli
