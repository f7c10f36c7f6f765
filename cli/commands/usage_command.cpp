/*
 * Parses the words of `quarnel usage` and then either reports or claims. Without --claim-reset it
 * streams the quota lines of all accounts through FileSink, or writes one named account's report
 * as a single text. With the flag it resolves the typed or chosen account to a provider row and
 * address and uses a limit reset on it. Parsing finishes before any account is touched, so a bad
 * word costs nothing.
 */
#include "cli/commands/usage_command.h"

#include <optional>
#include <string>
#include <string_view>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "accounts/usage/usage_cache.h"
#include "cli/commands/account_services.h"
#include "cli/commands/balance_query.h"
#include "state/lang/lang.h"
#include "state/models/account_address.h"
#include "text/terminal_safe.h"

namespace quarnel::cli {

namespace {

void write_line(std::FILE* out, const std::string& text)
{
    const std::string line = text + "\n";
    (void)std::fwrite(line.data(), 1, line.size(), out);
}

// Adapts a stdio stream to the sink every_account_quota_lines writes to. The stream is borrowed:
// the caller keeps it open for the sink's life and closes it.
class FileSink final : public session::OutputSink {
public:
    explicit FileSink(std::FILE* out) : m_out(out) {}
    void write_all(std::string_view bytes) override { (void)std::fwrite(bytes.data(), 1, bytes.size(), m_out); }
    void flush() override { (void)std::fflush(m_out); }

private:
    std::FILE* m_out;
};

// The account a claim without a named account is for: the stored default start, else the first
// Antigravity account, else Antigravity itself.
std::string claim_account(const state::EnvSource& env)
{
    // Each failure on the way, such as no store, no default or no matching entry, falls back to
    // the bare provider name, so the caller gets a name to look up in every case.
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(env);
    if (!store)
        return "antigravity";
    if (const std::optional<state::AccountAddress> use = accounts::auth_use_address(*store))
        return state::account_address_text(*use);
    // A failed search and an empty result are treated alike; the emptiness test is what makes
    // front() valid.
    if (const Result<std::vector<state::AccountAddress>> found = accounts::auth_find_entries(*store, "antigravity");
        found && !found->empty())
        return state::account_address_text(found->front());
    return "antigravity";
}

} // namespace

uint8_t usage_subcommand(const std::vector<std::string>& words, const state::EnvSource& env, std::FILE* out)
{
    std::optional<std::string> account;
    bool claim = false;
    for (const std::string& word : words) {
        // Words are judged from left to right: `--help --bogus` prints the help and gives 0, while
        // `--bogus --help` stops at the first word with 2.
        if (word == "-h" || word == "--help") {
            write_line(out, std::string(state::translate_ui_text("usage: quarnel usage [ACCOUNT] [--claim-reset]")));
            return 0;
        }
        if (word == "--claim-reset") {
            claim = true;
            continue;
        }
        std::optional<std::string> error;
        if (word.starts_with("-"))
            error = state::translate_filled("unknown `usage` flag `{}`; expected `--claim-reset`", {word});
        else if (account)
            error = state::translate_filled("unexpected `usage` argument `{}`", {word});
        if (error) {
            // The message repeats a word as it was typed, so it is made displayable before it
            // reaches the terminal.
            write_line(out, "quarnel: " + std::string(text::display_safe_text(*error)));
            return 2;
        }
        account = word;
    }
    if (!claim) {
        if (!account) {
            FileSink sink(out);
            return uint8_t(every_account_quota_lines(env, sink));
        }
        std::string report;
        const int code = account_usage_report(*account, std::nullopt, env, report);
        // The signed-out mark tells the terminal UI and the host jobs; the person reads the text.
        if (report.starts_with(accounts::SIGNED_OUT_MARKER))
            report.erase(0, accounts::SIGNED_OUT_MARKER.size());
        // An empty report stays empty instead of becoming a blank line; others end with a newline,
        // added only when missing.
        if (!report.empty() && report.back() != '\n')
            report += '\n';
        (void)std::fwrite(report.data(), 1, report.size(), out);
        return uint8_t(code);
    }
    // A typed name and a chosen one go through the same lookup, so a misspelt account ends with 2
    // before any claim is tried.
    const std::string chosen = account.value_or(claim_account(env));
    const Result<accounts::ProviderMatch> match = accounts::find_provider_by_name(chosen);
    if (!match) {
        write_line(out, "quarnel: " + std::string(text::display_safe_text(match.error().message())));
        return 2;
    }
    // Built from the match, not from the typed text, so the claim and both result lines name the
    // account that was resolved.
    const std::string address = state::account_address_text(match->address);
    // This is the step that uses up a reset, so the checks that can refuse the command come before
    // it.
    const Result<std::string> claimed = limit_reset_use(*match->row, address, env);
    if (!claimed) {
        write_line(out, "quarnel: " + address + ": " + claimed.error().message());
        return 1;
    }
    write_line(out, address + ": " + *claimed);
    return 0;
}

} // namespace quarnel::cli
