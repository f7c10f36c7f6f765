// turn/run/pair_partner.h: the pair partner's side of a pair turn: one `ask_partner` question of
// the agent answered by a side request on the partner's own connection, made through the shared
// connector on first use and kept for the turn's later questions. The agent's own thread.
#pragma once

#include "agent/pair/pair_prompts.h"
#include "agent/pair_connector.h"
#include "agent/provider_connection.h"
#include "agent/turn_records.h"
#include "ai/http/deadline.h"
#include "turn/own_tools.h"
#include "turn/run/switch_state.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::turn {

class SharedConnector;

inline constexpr std::string_view TEXT_PARTNER_UNAVAILABLE = "partner provider unavailable";
inline constexpr std::string_view TEXT_PARTNER_EMPTY = "partner returned an empty reply";
inline constexpr size_t PARTNER_REPLY_MAX = 4096;

// The reply trimmed; longer than 4096 bytes it is cut to 4093 on a character boundary and "..."
// appended; an empty one is an error.
Result<std::string> partner_reply_fit(std::string_view reply);

class PairPartner final : public agent::PairConnector {
public:
    struct Setup {
        SwitchTarget target;                // the partner's model and account
        std::string partner_label;
        agent::TurnModel model;             // the partner's request settings
        // What the question goes with: who asks, the answering partner's reference, the pair's
        // task and the asking partner's conversation.
        agent::PairSide asking = agent::PairSide::A;
        std::string answering_model;
        std::string task;
        std::vector<ai::ChatMessage> history;
        std::shared_ptr<SharedConnector> connector;
        ai::http::SharedFlag cancel;
        // Every answered question is kept here for the pair record.
        std::shared_ptr<std::vector<PartnerExchange>> log;
    };
    explicit PairPartner(Setup setup) : m_setup(std::move(setup)) {}
    Result<std::string> answer(std::string_view question, std::optional<std::string_view> context) override;

private:
    Setup m_setup;
    std::optional<agent::ProviderConnection> m_connection;
};

} // namespace quarnel::turn
