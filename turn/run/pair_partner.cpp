/*
 * Answers one partner question from start to finish: it stops early on a raised cancel flag, makes
 * sure a connection exists, builds the request from the stored setup, runs it, and fits the reply.
 * A failure at any step returns as an error and leaves the log untouched. The connection and the
 * shared log are what carries over from one question to the next.
 */
#include "turn/run/pair_partner.h"

#include "agent/planning/side_request.h"
#include "agent/session_provider.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "turn/run/turn_context.h"

namespace quarnel::turn {

Result<std::string> partner_reply_fit(std::string_view reply)
{
    const std::string_view trimmed = text::trim_ascii_white_space(reply);
    if (trimmed.empty())
        return std::unexpected(Error::invalid(std::string(TEXT_PARTNER_EMPTY)));
    return text::truncate_with_ellipsis(trimmed, PARTNER_REPLY_MAX);
}

Result<std::string> PairPartner::answer(std::string_view question, std::optional<std::string_view> context)
{
    if (m_setup.cancel && m_setup.cancel->load())
        return std::unexpected(Error::invalid(std::string(agent::TEXT_SIDE_CANCELLED)));
    if (!m_connection) {
        if (!m_setup.connector)
            return std::unexpected(Error::invalid(std::string(TEXT_PARTNER_UNAVAILABLE)));
        Result<agent::ProviderConnection> opened = m_setup.connector->connect(m_setup.target);
        if (!opened)
            return std::unexpected(opened.error());
        // Stored only after a successful connect, so a failed one leaves the member empty and the
        // next question tries again.
        m_connection = std::move(*opened);
    }
    agent::AskPartnerRequest request = agent::ask_partner_request_build(
        m_setup.asking, m_setup.answering_model, m_setup.task, m_setup.history, question, context);
    // Changed on a copy: the setup's model stays as given for later questions.
    agent::TurnModel model = m_setup.model;
    model.system_prompt = std::move(request.system);
    model.prompt_sections.clear();
    const std::vector<ai::ChatMessage> history = {std::move(request.message)};
    agent::ConnectionSideProvider provider(*m_connection);
    agent::SideResult answered =
        agent::side_request_run(provider, model, m_setup.target.account.value_or(""), history, m_setup.cancel);
    if (!answered)
        return std::unexpected(Error::invalid(answered.error()));
    Result<std::string> reply = partner_reply_fit(answered->text);
    // The log gets the fitted reply, the same text the caller receives, and not the context.
    if (reply && m_setup.log)
        m_setup.log->push_back({std::string(question), *reply});
    return reply;
}

} // namespace quarnel::turn
