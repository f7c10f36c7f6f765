// agent/run/turn_services.cpp: what the services answer when the session installed none.
#include "agent/run/turn_services.h"
#include "accounts/usage/limit_failure.h"

#include "agent/attachment_rules.h"
#include "agent/exchange_failure.h"

namespace quarnel::agent {

// Having no opening notes is not a failure: this default succeeds and leaves the message as it is.
Result<void> TurnServices::opening_notes(AgentState&, std::string_view, ai::ChatMessage&)
{
    return {};
}

// Answers with an error instead of an empty success, so the caller can tell a service that is
// absent from one that had nothing to do. The other defaults built on `not_available` work the
// same way.
Result<void> TurnServices::permission_run_list_clear(AgentState&)
{
    return std::unexpected(Error::not_available("permissions"));
}

Result<bool> TurnServices::job_notes_add(AgentState&, TurnListener&)
{
    return std::unexpected(Error::not_available("background-job notes"));
}

Result<ai::ContentBlock> TurnServices::steer_attachment_read(std::string_view)
{
    return std::unexpected(Error::not_available("attachments sent into a running turn"));
}

Result<void> TurnServices::step_checkpoint_notes(AgentState&, uint32_t, TurnListener&)
{
    return std::unexpected(Error::not_available("step notes"));
}

// The check, its note and its completion give the same error, so the three steps agree that the
// service is absent.
Result<std::vector<std::string>> TurnServices::edited_code_check(AgentState&)
{
    return std::unexpected(Error::not_available("edited-code check"));
}

Result<std::string> TurnServices::edited_code_note(const std::vector<std::string>&)
{
    return std::unexpected(Error::not_available("edited-code check"));
}

Result<void> TurnServices::edited_code_check_done(AgentState&)
{
    return std::unexpected(Error::not_available("edited-code check"));
}

// Needs no installed service: the attachment budget is applied directly to the agent, and success
// is reported whatever that changed.
Result<void> TurnServices::attachment_weight_check(AgentState& agent)
{
    attachment_budget_apply(agent);
    return {};
}

// The model comes first here but the provider comes first in `attachment_refusal_for_model`. Both
// are string views, so the compiler would not notice a swap. The unnamed flag has no influence on
// this default.
Result<std::optional<std::string>> TurnServices::attachment_send_check(std::string_view model, std::string_view provider,
                                                                       bool, ai::WireDialect dialect,
                                                                       ai::AttachmentKind kind)
{
    return attachment_refusal_for_model(provider, model, dialect, kind);
}

// Passes the learned window on under the account and model, and reports success without any word
// on whether something was stored.
Result<void> TurnServices::context_window_learn(const std::filesystem::path& catalog_dir, std::string_view account,
                                                std::string_view model, uint64_t window)
{
    learn_context_window(catalog_dir, account, model, window);
    return {};
}

// No fold is attempted, so the caller gets an error and not a `FoldOutcome`, and the history is
// left as it was.
Result<FoldOutcome> TurnServices::overflow_fold(AgentState&, const TurnError&, uint32_t)
{
    return std::unexpected(Error::not_available("history folding"));
}

// Does real work even without an installed service, since `agent_run_wrapped` calls it after each
// run that returned a result, cancelled and refused ones included, and ignores what it answers.
Result<void> TurnServices::limit_windows_clear(std::string_view account, std::string_view model)
{
    accounts::limit_registry_clear_windows(account, model);
    return {};
}

Result<void> TurnServices::ultra_step_notes(AgentState&, const ai::TurnStreamState&, std::chrono::nanoseconds,
                                            TurnListener&)
{
    return std::unexpected(Error::not_available("ultra-mode step notes"));
}

Result<void> TurnServices::fast_mode_bookkeeping(AgentState&, const StreamSpeed&)
{
    return std::unexpected(Error::not_available("fast-mode bookkeeping"));
}

// Uses the same label as `job_notes_add`, so both places where job notes can be added report the
// same missing service; the answer is not touched.
Result<void> TurnServices::answer_job_notes_add(AgentState&, TurnAnswer&, bool)
{
    return std::unexpected(Error::not_available("background-job notes"));
}

} // namespace quarnel::agent
