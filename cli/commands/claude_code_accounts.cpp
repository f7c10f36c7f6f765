/*
 * Passes a login or logout of a claude-code account on to the account code. A name test decides
 * whether the command belongs here, and the session's output sink is wrapped in the interface that
 * code writes to. The result comes back through an outcome object handed to the call.
 */
#include "cli/commands/claude_code_accounts.h"

#include "accounts/claude/slot_commands.h"

namespace quarnel::cli {
namespace {

// Keeps a reference to the sink, which therefore has to outlive this object.
class SinkOutput final : public accounts::AccountOutput {
public:
    explicit SinkOutput(session::OutputSink& out) : m_out(out) {}
    void write(std::string_view text) override { m_out.write_all(text); }
    void flush() override { m_out.flush(); }

private:
    session::OutputSink& m_out;
};

} // namespace

bool names_claude_code_account(const session::AccountCommandArgs& command)
{
    if (!command.account || (command.verb != session::AccountVerb::Login && command.verb != session::AccountVerb::Logout))
        return false;
    const std::string_view account = *command.account;
    // The slash in the prefix keeps out longer names such as "claude-codex".
    return account == "claude-code" || account.starts_with("claude-code/");
}

std::optional<accounts::AccountCommandOutcome> claude_code_account_command(const session::AccountCommandArgs& command,
                                                                           const state::EnvSource& env,
                                                                           session::OutputSink& out)
{
    if (!names_claude_code_account(command))
        return std::nullopt;
    SinkOutput writer(out);
    accounts::AccountCommandOutcome outcome;
    // The test above lets through just Login and Logout, so anything but Login here is a sign-out.
    const accounts::ClaudeAccountCommand request{
        command.account, command.verb == session::AccountVerb::Login ? accounts::AccountCommandKind::SignIn
                                                                     : accounts::AccountCommandKind::SignOut};
    accounts::claude_home_account_command(outcome, request, env, writer);
    return outcome;
}

} // namespace quarnel::cli
