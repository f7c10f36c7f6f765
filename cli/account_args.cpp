/*
 * Turns the words after `login`, `logout` or `auth` into one record, stopping at the first error.
 * The parse loop tries each argument as a flag without a value, then as a positional word, then as
 * a flag with a value, and passes what it finds to small helpers that check it and write it to the
 * record. Verb, account and flags may come in many orders, so whether they fit together is judged
 * only after the last argument is read. A request for help skips that last judgement.
 */
#include "cli/account_args.h"

#include "text/packed_rows.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::cli {

namespace {

struct VerbWord {
    std::string_view word;
    session::AccountVerb verb;
};

constexpr auto each_auth_verbs_text = [](auto& row, auto&& text) { text(row.word); };
// The message in cli_account_word spells these verbs out by hand, so a new row needs a change
// there too.
constexpr auto AUTH_VERBS_PACKED = text::pack_rows(
    [] {
        return std::to_array<VerbWord>({
            {"check", session::AccountVerb::AuthCheck},
            {"use", session::AccountVerb::AuthUse},
            {"models", session::AccountVerb::AuthModels},
            {"balance", session::AccountVerb::AuthBalance},
            {"import", session::AccountVerb::AuthImport},
        });
    },
    each_auth_verbs_text);
constexpr text::RowsView<text::packed_rows<AUTH_VERBS_PACKED, decltype(each_auth_verbs_text)>> AUTH_VERBS{};

bool has_white_space(std::string_view text)
{
    // Steps by decoded character, not by byte, so a multi-byte space such as U+3000 (three bytes)
    // is found. Bytes that do not decode are stepped over and never count as white space.
    for (size_t pos = 0; pos < text.size();) {
        const text::Utf8Step step = text::utf8_decode_at(text, pos);
        if (step.valid && text::is_unicode_white_space(step.code_point))
            return true;
        pos += step.length;
    }
    return false;
}

// The provider part of an account text: before the first "/", or all of it.
std::string_view account_provider_part(std::string_view account)
{
    // Without a "/", find gives npos, which substr takes as "to the end".
    // "gemini-interactions/work" gives "gemini-interactions".
    return account.substr(0, account.find('/'));
}

Result<void> store_valued(session::AccountCommandArgs& record, std::string_view name, std::string value)
{
    // These names must match takes_value: one that is missing here falls through to success with
    // nothing stored. Key, URL and API are kept as given, the other three only once their check
    // passes. A repeated flag replaces the earlier value.
    if (name == "--key")
        record.key = std::move(value);
    else if (name == "--url")
        record.url = std::move(value);
    else if (name == "--api")
        record.api = std::move(value);
    else if (name == "--model")
        record.model = QUARNEL_TRY(cli_check_model_name(value));
    else if (name == "--thinking-off")
        record.thinking_off = QUARNEL_TRY(cli_check_thinking_off(value));
    else if (name == "--interactions-history")
        record.interactions_history = QUARNEL_TRY(cli_parse_interactions_history(value));
    return {};
}

bool takes_value(std::string_view name)
{
    for (std::string_view known : {"--key", "--url", "--api", "--model", "--thinking-off", "--interactions-history"})
        if (name == known)
            return true;
    return false;
}

} // namespace

// A bare `auth` starts as AuthList; cli_account_word may still change that to a more exact verb.
std::optional<session::AccountVerb> account_verb_from_word(std::string_view word)
{
    if (word == "login")
        return session::AccountVerb::Login;
    if (word == "logout")
        return session::AccountVerb::Logout;
    if (word == "auth")
        return session::AccountVerb::AuthList;
    return std::nullopt;
}

bool cli_account_flag(session::AccountCommandArgs& record, std::string_view name)
{
    // False means the name is not one of these and the record is untouched, so the caller can go
    // on to try it as a word or a valued flag.
    if (name == "--all")
        record.all = true;
    else if (name == "--primary")
        record.primary = true;
    else if (name == "--paste" || name == "--no-browser")
        record.paste = true;
    else if (name == "--no-check")
        record.no_check = true;
    else if (name == "--dry-run")
        record.dry_run = true;
    else if (name == "--access-key")
        record.access_key = true;
    else if (name == "--import")
        record.import = true;
    else if (name == "--help" || name == "-h")
        record.help = true;
    else
        return false;
    return true;
}

Result<void> cli_account_word(session::AccountCommandArgs& record, std::string_view word)
{
    // AuthList doubles as "no verb chosen yet". In `auth use openai/work` the word "use" turns it
    // into AuthUse, so "openai/work" no longer enters this branch and becomes the account. An
    // account straight after `auth` is therefore an error.
    if (record.verb == session::AccountVerb::AuthList) {
        for (const VerbWord& verb : AUTH_VERBS) {
            if (word == verb.word) {
                record.verb = verb.verb;
                return {};
            }
        }
        return std::unexpected(
            cli_error("`auth` has no `{}` command; there are check, use, models, balance and import", {word}));
    }
    record.account = std::string(word);
    return {};
}

Result<std::string> cli_check_model_name(std::string_view value)
{
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    // Trimming comes first, so " m1 " is accepted as "m1", while "m 1", "m1@work" and a blank
    // value are refused.
    if (trimmed.empty() || trimmed.find('@') != std::string_view::npos || has_white_space(trimmed))
        return std::unexpected(
            cli_error("--model expects a model name without `@` or spaces, and what came was \"{}\"", {trimmed}));
    return std::string(trimmed);
}

Result<std::string> cli_check_thinking_off(std::string_view value)
{
    const std::string_view trimmed = text::trim_unicode_white_space(value);
    constexpr std::string_view native = "native:";
    // "native:" needs something other than white space after it: "native:0" passes, "native: "
    // does not. The prefix stays in the returned text.
    if (trimmed == "omit" || trimmed == "disable"
        || (trimmed.starts_with(native) && !text::trim_unicode_white_space(trimmed.substr(native.size())).empty()))
        return std::string(trimmed);
    return std::unexpected(cli_error("--thinking-off `{}`: expected omit, disable or native:VALUE", {trimmed}));
}

Result<session::InteractionsHistory> cli_parse_interactions_history(std::string_view value)
{
    // The match is exact, without the trimming that the model and thinking checks do.
    if (value == "local")
        return session::InteractionsHistory::Local;
    if (value == "cloud")
        return session::InteractionsHistory::Cloud;
    return std::unexpected(cli_error("--interactions-history expects local or cloud"));
}

Result<void> cli_check_account_flags(const session::AccountCommandArgs& record)
{
    // When a history was given and this test passes, the verb is known to be Login, so the
    // login-only tests in the other branch can be skipped.
    if (record.interactions_history != session::InteractionsHistory::NotGiven) {
        // The account is tested for presence before it is dereferenced at the end of the
        // condition.
        if (!record.account || record.verb != session::AccountVerb::Login
            || account_provider_part(*record.account) != "gemini-interactions")
            return std::unexpected(cli_error("--interactions-history requires `quarnel login gemini-interactions[/alias]`"));
    } else if (record.verb != session::AccountVerb::Login) {
        if (record.model)
            return std::unexpected(cli_error("--model is a login flag: `quarnel login provider[/alias] --model NAME`"));
        if (record.thinking_off)
            return std::unexpected(cli_error(
                "--thinking-off is a login flag: `quarnel login custom[/alias] --thinking-off omit|disable|native:VALUE`"));
        if (record.url || record.api)
            return std::unexpected(cli_error(
                "--url and --api are login flags: `quarnel login custom[/alias] --url URL --api openai|anthropic`"));
        if (record.access_key)
            return std::unexpected(cli_error("--access-key is a login flag: `quarnel login alibaba[/alias] --access-key`"));
        if (record.import)
            return std::unexpected(cli_error("--import is a login flag: `quarnel login cursor[/alias] --import`"));
    }
    if (record.dry_run && record.verb != session::AccountVerb::AuthImport)
        return std::unexpected(
            cli_error("--dry-run is an import flag: `quarnel auth import [windows|wsl|DIR] --dry-run`"));
    // The order matters: the account's presence is settled before its text is searched for "/".
    // `logout openai --primary` passes, `logout openai/work --primary` does not.
    if (record.primary) {
        if (record.verb != session::AccountVerb::Logout)
            return std::unexpected(cli_error("--primary is a logout flag: `quarnel logout provider --primary`"));
        if (record.all)
            return std::unexpected(cli_error("--primary and --all cannot be combined"));
        if (!record.account)
            return std::unexpected(cli_error(
                "--primary names the primary account of a provider: `quarnel logout provider --primary`"));
        if (record.account->find('/') != std::string::npos)
            return std::unexpected(cli_error(
                "--primary expects a bare provider name, not an alias: `quarnel logout provider --primary`"));
    }
    return {};
}

Result<session::AccountCommandArgs> cli_parse_account_args(session::AccountVerb first, ArgSeq& args)
{
    session::AccountCommandArgs record;
    record.verb = first;
    while (std::optional<session::OsText> arg = args.next()) {
        const size_t eq = arg->find('=');
        const std::string_view name = std::string_view(*arg).substr(0, eq);
        // Kept optional so that `--key=` (an empty value) differs from `--key` (no value yet).
        std::optional<std::string_view> inline_value;
        if (eq != std::string::npos)
            inline_value = std::string_view(*arg).substr(eq + 1);

        if (cli_account_flag(record, name))
            continue;
        // A lone "-" or a name of one character is a word, "=" and all.
        if (name.empty() || !name.starts_with('-') || text::utf8_decode_at(name, 0).length == name.size()) {
            QUARNEL_TRY(cli_account_word(record, os_text_lossy(*arg)));
            continue;
        }
        // Asked before a value is fetched, so an unknown flag is reported as such and not as one
        // lacking its value.
        if (!takes_value(name))
            return std::unexpected(cli_error(
                "unknown flag `{}`; the login/logout/auth commands have --key, --model, --url, --api, --thinking-off, "
                "--interactions-history, --all, --primary, --paste, --no-check, --dry-run, --access-key and --import",
                {os_text_lossy(*arg)}));
        QUARNEL_TRY(store_valued(record, name, QUARNEL_TRY(cli_required_value(name, inline_value, args))));
    }
    // Help is honoured even beside flags that do not fit together; errors met during the loop are
    // still returned.
    if (!record.help)
        QUARNEL_TRY(cli_check_account_flags(record));
    return record;
}

} // namespace quarnel::cli
