// ai/code_assist/session.h: the Cloud Code Assist back end's per-connection session; owned by its
// connection and used by the one thread running that connection's exchange.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarnel::ai::code_assist {

struct CodeAssistSession {
    // What the last exchange's stream reported; emptied before each exchange, set after it.
    std::optional<int64_t> last_consumed_credits;
    std::optional<int64_t> last_remaining_credits;
    std::optional<std::string> last_trace_id;

    std::string project;        // the Code Assist project id
    std::string catalog_model;  // the model `model_variants` was derived for
    std::string model;          // the model name the exchanges ask for
    std::vector<std::string> model_variants;
    std::vector<std::string> extra_list; // kept by the session code above this layer

    // Optional texts filled by the session code; only the last two are read by the exchange.
    std::optional<std::string> extra_text_1;
    std::optional<std::string> extra_text_2;
    std::optional<std::string> session_id;
    std::optional<std::string> user_prompt_id;

    uint64_t request_counter = 0; // one more per exchange, part of the request id
    uint8_t flags = 0;            // kept by the session code above this layer
    bool model_has_effort_suffix = false; // the model name ends in "-" and an effort word
    bool model_variants_valid = false;    // `model_variants` belongs to `catalog_model`
    bool use_credits = false;             // ask the service to spend the account's AI credits

    explicit CodeAssistSession(std::string project_id) : project(std::move(project_id)) {}
};

} // namespace quarnel::ai::code_assist
