// session/run/host/account_command.cpp: the UI's account command lines and their outcome.
#include "session/run/host/account_command.h"

#include <utility>

#include "accounts/credentials/auth_store.h"
#include "accounts/credentials/providers.h"
#include "session/run/account/credential.h"
#include "session/run/run_environment.h"
#include "session/run/target/run_target.h"
#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::session {
namespace {

// Keeps every write and hands the same bytes on to the caller's sink.
class CaptureSink final : public OutputSink {
public:
    // Stores only a reference to the function, so the caller's sink must outlive this object.
    explicit CaptureSink(const std::function<void(std::string_view)>& forward) : m_forward(forward) {}

    // Captures before forwarding, so the bytes are kept even when the sink is empty and nothing is
    // passed on.
    void write_all(std::string_view bytes) override {
        m_captured.append(bytes);
        if (m_forward)
            m_forward(bytes);
    }
    void flush() override {}
    // Adds the newline first and writes once, so the sink gets a whole line in one call.
    void line(std::string_view text) {
        std::string whole(text);
        whole += '\n';
        write_all(whole);
    }
    const std::string& captured() const { return m_captured; }

private:
    const std::function<void(std::string_view)>& m_forward;
    std::string m_captured;
};

bool is_program_account(std::string_view account, std::string_view program) {
    // The slash test keeps longer names apart: "agy-cli" and "agy-cli/work" match the program
    // "agy-cli", "agy-cli2" does not.
    return account == program || (account.starts_with(program) && account.substr(program.size()).starts_with('/'));
}

std::optional<RunTargetSnapshot> snapshot_of(const AccountCommandHost& host, const std::optional<Invocation>& invocation) {
    if (!invocation || !host.services.snapshot)
        return std::nullopt;
    // A target that cannot be resolved has no snapshot, whatever the reason.
    Result<std::optional<RunTargetSnapshot>> snapshot = host.services.snapshot(*invocation, host.env);
    if (!snapshot)
        return std::nullopt;
    // The service may itself answer with no snapshot, so none here covers no invocation, no
    // service, a failed service and an unresolved target alike.
    return std::move(*snapshot);
}

bool is_blank_output(std::string_view text) { return text::trim_unicode_white_space(text).empty(); }

std::string invocation_account_text(const Invocation& invocation) { return invocation.provider.value_or(""); }

// The bare account took over the credential the session used: the session goes on with it.
std::optional<std::string> main_account_succession(AccountCommandHost& host, const std::optional<RunTargetSnapshot>& before,
                                                   CaptureSink& out) {
    // Only a session on an aliased account other than "env" can be taken over by the bare account,
    // and without a snapshot from before the command there is nothing to compare with.
    if (!host.account || !host.account->alias || *host.account->alias == "env" || !before || !host.invocation)
        return std::nullopt;
    std::string_view provider = host.account->provider;
    // A session on clef is looked up under cloudflare, so the bare account it may go on with
    // carries the name of that row.
    if (provider == "clef")
        provider = "cloudflare";
    const accounts::ProviderSpec* row = accounts::provider_find(provider);
    if (!row)
        return std::nullopt;
    const std::optional<accounts::AuthStore> store = accounts::auth_load_from_env(host.env);
    // While the session's own entry is still stored there is no succession. A store that cannot be
    // loaded does not stop here; the snapshot comparison below then decides alone.
    if (store && accounts::auth_entry_of(*store, *host.account))
        return std::nullopt;

    const state::AccountAddress bare{std::string(row->name), std::nullopt};
    const Invocation aimed = invocation_with_account(*host.invocation, bare, host.model);
    const std::optional<RunTargetSnapshot> taken_over = snapshot_of(host, aimed);
    // The whole snapshot must match: provider, identity texts and flags. If the bare account
    // resolves to any other credential, the session is not moved to it.
    if (!taken_over || *taken_over != *before)
        return std::nullopt;
    // Taken before host.account is overwritten below, since the message names the old account.
    const std::string old_text = state::account_address_text(*host.account);
    out.line(state::translate_filled("account {} has become the main one: the session goes on with it as {}",
                                     {old_text, bare.provider}));
    // Both fields are references into the host's state, so the caller sees the new account at
    // once, and the refresh that follows resolves this re-aimed invocation.
    host.invocation = aimed;
    host.account = bare;
    return bare.provider;
}

RunContextChange context_unavailable(std::string message, CaptureSink& out) {
    // The message goes both into the captured output and into the change, and must be written
    // before it is moved away.
    out.line(message);
    return RunContextChange{RUN_CONTEXT_UNAVAILABLE, std::move(message), {}};
}

RunContextChange run_context_refresh(AccountCommandHost& host, const std::optional<RunTargetSnapshot>& before,
                                     CaptureSink& out) {
    if (!host.invocation)
        return {};
    // Resolves the invocation as it stands now, which a succession may just have re-aimed. A
    // succession was accepted because its snapshot equalled the earlier one, so unless the
    // credential changes again in between, it ends below as no change.
    const std::optional<RunTargetSnapshot> after = snapshot_of(host, host.invocation);
    // Two missing snapshots are also equal: a session that had no account and still has none gets
    // no message.
    if (before == after)
        return {};
    const std::string account = invocation_account_text(*host.invocation);
    if (!after)
        return context_unavailable(state::translate_filled(
                               "{}: there is no account — the turn will not go anywhere until you sign in: `/accounts`",
                               {account}),
                           out);
    // Tested after the account, so when both the account and the model are missing the person is
    // told to sign in first.
    if (host.model.empty())
        return context_unavailable(
            state::translate_filled("{}: there is a key but no model to go with — pick one: `/model`", {account}), out);
    // Without a builder the change becomes an unavailable one carrying the error text, and takes
    // the same way out as a builder that reports kind 6.
    RunContextChange change =
        host.services.run_context
            ? host.services.run_context(*host.invocation, host.env)
            : RunContextChange{RUN_CONTEXT_UNAVAILABLE, Error::not_available("rebuilding the session's run context").message(), {}};
    if (change.kind == RUN_CONTEXT_UNAVAILABLE) {
        out.line(change.message);
        return change;
    }
    out.line(state::translate_filled("{}: the session is already working with the new key", {account}));
    return change;
}

std::string output_text(const CaptureSink& out) {
    std::string text;
    // Converted once over the whole capture, so a character split between two writes stays in one
    // piece. The sink has already been given the raw bytes.
    text::utf8_append_lossy(text, out.captured());
    return text;
}

AccountCommandOutcome account_outcome_build(AccountCommandHost& host, const std::optional<RunTargetSnapshot>& before,
                                            CaptureSink& out, std::optional<std::string> target, bool refused) {
    AccountCommandOutcome outcome;
    // The order matters: the succession may re-aim host.invocation, which the refresh then reads,
    // and both may add lines, so the output is taken last.
    outcome.new_main_account = main_account_succession(host, before, out);
    outcome.change = run_context_refresh(host, before, out);
    outcome.output = output_text(out);
    outcome.target_account = std::move(target);
    outcome.refused = refused;
    return outcome;
}

// The switch after an outside program's command, when there is one.
std::optional<AccountSwitch> outside_switch(const AccountCommandHost& host, const OutsideAccountResult& result) {
    // A switch the program asks for comes first; the agy-cli rule below applies only when it asked
    // for none.
    if (result.switch_to)
        return account_switch_target(*result.switch_to, result.models, host.model);
    const std::optional<state::AccountAddress>& target = result.account;
    if (!target || target->provider != "agy-cli" || !host.account || host.account->provider != "agy-cli")
        return std::nullopt;
    // A session on the bare agy-cli follows the command to whichever alias it was about, while an
    // aliased session stays put unless the aliases match. From agy-cli, a command about
    // agy-cli/work gives a switch to agy-cli/work; from agy-cli/home it gives none.
    if (host.account->alias && host.account->alias != target->alias)
        return std::nullopt;
    AccountSwitch next{state::AccountAddress{"agy-cli", target->alias}, std::nullopt};
    if (!host.model.empty())
        next.model = host.model;
    return next;
}

Result<AccountCommandArgs> parse_words(const AccountCommandServices& services, AccountVerb verb,
                                       const std::vector<std::string>& words) {
    // A missing parser becomes an ordinary error, so the caller treats it like a line the grammar
    // refused.
    if (!services.parse)
        return std::unexpected(Error::not_available("reading an account command line"));
    return services.parse(verb, words);
}

// A sign-in of the session's own account: the new credential replaces the old one without a
// question, is checked where the session sends its turns, and is asked as a key when the refused
// one was a key.
void ui_sign_in_mark(const AccountCommandHost& host, const std::optional<RunTargetSnapshot>& before,
                     AccountCommandArgs& args) {
    // Set ahead of the checks, so it holds even when the line names no account or a different one;
    // the later marks need the session's own account.
    args.ui_replace = true;
    if (!args.account || !host.account)
        return;
    const Result<state::AccountAddress> address = state::account_address_parse(*args.account);
    if (!address || !(*address == *host.account))
        return;
    // The snapshot's flags describe the run's target, so they are used only when that target has
    // the same provider as the account being signed in to.
    if (!before || before->provider != address->provider)
        return;
    // Only an address the session itself sends this account's key to: --url, else
    // QUARNEL_BASE_URL, as the run takes them.
    if (host.invocation && !args.url && before->identity_flags[2]) {
        std::optional<std::string> url = host.invocation->url;
        // The variable is read only when the invocation has no address at all. One that is set but
        // blank still stops this fallback, and the test below then drops it.
        if (!url)
            url = host.env.var("QUARNEL_BASE_URL");
        if (url && !text::trim_unicode_white_space(*url).empty())
            args.session_url = std::move(url);
    }
    // Taking cursor-agent's sign-in is asked for by name: no key in its place.
    if (!before->identity_flags[0] && !args.key && !args.import)
        args.key_prompt = true;
}

} // namespace

// There is no quoting: a quote mark is an ordinary character, and a value containing a space
// becomes two words.
std::vector<std::string> account_line_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    for (size_t pos = 0; pos < line.size();) {
        const text::Utf8Step step = text::utf8_decode_at(line, pos);
        // Bytes that do not decode never count as white space; they are copied into the word
        // unchanged.
        if (step.valid && text::is_unicode_white_space(step.code_point)) {
            // The test for an empty word makes a run of spaces act as one separator, so
            // "codex/work   --url" gives two words. The exchange leaves the word empty for the
            // next one.
            if (!word.empty())
                words.push_back(std::exchange(word, {}));
        } else {
            word.append(line.substr(pos, step.length));
        }
        pos += step.length;
    }
    // The last word has no white space after it to close it.
    if (!word.empty())
        words.push_back(std::move(word));
    return words;
}

AccountCommandOutcome account_command_run(AccountCommandHost& host, AccountVerb verb, uint8_t ui_flag,
                                          std::string_view line, const std::function<void(std::string_view)>& sink) {
    // Must be taken before the command runs, because the command may replace or remove the very
    // credential it describes.
    const std::optional<RunTargetSnapshot> before = snapshot_of(host, host.invocation);
    CaptureSink out(sink);

    Result<AccountCommandArgs> parsed = parse_words(host.services, verb, account_line_words(line));
    if (!parsed) {
        out.line(parsed.error().message());
        // Nothing ran, but the outcome is built the usual way, so the refusal line reaches the
        // output and a credential that changed in the meantime is still noticed. The build leaves
        // the exit code at 0, so it is set afterwards.
        AccountCommandOutcome outcome = account_outcome_build(host, before, out, std::nullopt, true);
        outcome.exit_code = 2;
        return outcome;
    }
    AccountCommandOptions options{std::move(*parsed), true, ui_flag};
    // The marks have to be in place before the command is handed the options. Logout, auth and a
    // login with another flag go through unmarked.
    if (verb == AccountVerb::Login && ui_flag == 1)
        ui_sign_in_mark(host, before, options.args);
    // Refers into options, because parsed has been moved from and must not be read any more.
    const std::optional<std::string>& account = options.args.account;
    const bool login_or_logout = verb == AccountVerb::Login || verb == AccountVerb::Logout;

    int exit_code = 0;
    std::optional<state::AccountAddress> target;
    std::optional<OutsideAccountResult> outside;
    // Only login and logout go to the outside programs; any other verb on such an account takes
    // the general command.
    if (login_or_logout && account && (is_program_account(*account, "agy-cli") || is_program_account(*account, "claude-code"))) {
        const bool agy = is_program_account(*account, "agy-cli");
        const auto& command = agy ? host.services.agy_cli : host.services.claude_code;
        Result<OutsideAccountResult> ran =
            command ? command(options, host.env, out)
                    : std::unexpected(Error::not_available(agy ? "the agy-cli account commands" : "the Claude Code account commands"));
        if (ran) {
            exit_code = ran->exit_code;
            target = ran->account;
            // Runs after a logout as well as a login, and whatever the exit code, as long as the
            // command returned a result. The step gets the code and can tell the cases apart.
            if (host.services.after_login)
                host.services.after_login(exit_code, ran->accounts, host.env);
            // Moved last, after its fields have been read. It stays empty when the command failed
            // to run, which rules out a switch below.
            outside = std::move(*ran);
        } else {
            out.line(ran.error().message());
            exit_code = 1;
        }
    } else {
        // A host that does not install this service is treated as having no console.
        const bool console = host.services.stdin_is_console && host.services.stdin_is_console();
        Result<AccountCommandRan> ran =
            host.services.general ? host.services.general(options, host.env, out, console)
                                  : std::unexpected(Error::not_available("the account commands"));
        if (ran) {
            exit_code = ran->exit_code;
            target = ran->account;
        } else {
            out.line(ran.error().message());
            exit_code = 1;
        }
    }
    // Tested before the outcome is built, since the lines added there would make a silent command
    // look as if it had spoken. Output of white space alone counts as silent.
    if (is_blank_output(out.captured()))
        out.line(state::translate_filled("done (code {})", {std::to_string(exit_code)}));
    std::optional<std::string> target_text;
    if (target)
        target_text = state::account_address_text(*target);

    if (outside) {
        // A switch returns early: no succession is tried and no context rebuilt, because the
        // session is about to leave the current account. The change keeps its default, no change,
        // and the host's state is left as it was.
        if (std::optional<AccountSwitch> next = outside_switch(host, *outside)) {
            AccountCommandOutcome outcome;
            outcome.output = output_text(out);
            outcome.target_account = std::move(target_text);
            outcome.switch_ = std::move(next);
            outcome.exit_code = exit_code;
            return outcome;
        }
    }
    AccountCommandOutcome outcome = account_outcome_build(host, before, out, std::move(target_text), false);
    outcome.exit_code = exit_code;
    return outcome;
}

AccountSwitch account_switch_target(const state::AccountAddress& account,
                                    const std::optional<std::vector<std::string>>& models,
                                    std::string_view session_model) {
    AccountSwitch next{account, std::nullopt};
    // The bare agy-cli keeps the session's model without checking it against any list; with no
    // session model the choice is left open.
    if (account.provider == "agy-cli" && !account.alias) {
        if (!session_model.empty())
            next.model = std::string(session_model);
        return next;
    }
    if (models) {
        // The session's model wins if it is listed, else the first entry is taken. With the list
        // a, b a session on b keeps b and a session on c moves to a; an empty list leaves the
        // model unset.
        for (const std::string& model : *models)
            if (model == session_model)
                next.model = model;
        if (!next.model && !models->empty())
            next.model = models->front();
        return next;
    }
    // With no list to check against, the name decides: a session model starting with "claude-" is
    // kept, anything else gives way to the fixed default.
    next.model = session_model.starts_with("claude-") ? std::string(session_model) : std::string("claude-sonnet-5");
    return next;
}

Result<std::optional<RunTargetSnapshot>> run_target_snapshot(const Invocation& invocation, const state::EnvSource& env) {
    // The run environment shares ownership of its source, while the caller only lends one, so it
    // is given a clone.
    const RunEnvironment run_env(std::shared_ptr<const state::EnvSource>(env.clone_box()));
    Result<RunTarget> target = run_target_resolve(invocation, std::nullopt, state::ModelRef{}, run_env);
    // The reason is dropped and an empty snapshot returned, so a target that fails to resolve
    // compares equal to one without a credential.
    if (!target)
        return std::optional<RunTargetSnapshot>();
    const std::optional<AccountCredential> credential = load_account_auth(*target->provider, target->account, run_env);
    if (!credential)
        return std::optional<RunTargetSnapshot>();
    RunTargetSnapshot snapshot;
    snapshot.provider = std::string(target->provider->name);
    // Equality goes by position, so each text needs its fixed place. The key itself is among them,
    // which is how a new key under the same account shows up as a change.
    snapshot.identity_texts = {credential->key, credential->base_url, credential->account_id, credential->thinking_off};
    snapshot.identity_flags = {credential->signed_in, credential->history_in_cloud, target->url_allowed};
    return std::optional(std::move(snapshot));
}

Invocation invocation_with_account(const Invocation& invocation, const state::AccountAddress& account,
                                   std::string_view model) {
    // Starts from a full copy, so everything but the provider and the model, such as a custom
    // address, carries over.
    Invocation next = invocation;
    next.provider = state::account_address_text(account);
    if (model.empty())
        next.model.reset();
    else
        next.model = std::string(model);
    return next;
}

} // namespace quarnel::session
