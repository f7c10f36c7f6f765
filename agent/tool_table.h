// agent/tool_table.h: the agent's own tools offered to the model (web, image, pair partner,
// code index, schedules, books, git, swarm, the sidebar's note card, and the families that wait
// for a cold prompt cache) and whether a request switches on the provider's own server-side
// search. Rows are added only when missing and removed by name, so that an unchanged session
// offers byte-identical tools. Used on the agent's thread.
#pragma once

#include "ai/dialects/provider_request.h"
#include "ai/stream/wire_dialect.h"
#include "platform/error.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::agent {

// A fixed tool definition.
struct AgentToolDef {
    std::string_view name;
    std::string_view description;
    std::string_view schema;
};
// Every text field of a definition, in one fixed order: the tables of definitions are kept
// packed (text/packed_rows.h).
inline constexpr auto each_agent_tool_text = [](AgentToolDef& def, auto&& text) {
    text(def.name);
    text(def.description);
    text(def.schema);
};
// The definition of one of the agent's own tools by name; none for other names.
const AgentToolDef* agent_tool_def(std::string_view name);

// The session's services the table asks about. Each answer is Result: a service whose subsystem
// is missing answers "not available yet", and the table then counts it as absent.
class AgentToolServices {
public:
    virtual ~AgentToolServices() = default;
    // Whether the session has a web client, and whether it has a search engine configured.
    virtual bool has_web_client();
    virtual Result<bool> web_search_engine_configured();
    // The image service: a provider configured and usable.
    virtual Result<bool> image_provider_ready();
    virtual bool has_code_index();
    virtual Result<bool> code_index_ready();
    virtual bool has_scheduler();
    virtual Result<bool> scheduler_cron_tools_apply();
    virtual bool has_books();
    virtual Result<bool> book_tools_apply();
    // The permission rules (re-read first) hold a deny rule for `web_search`.
    virtual Result<bool> web_search_denied();
    virtual Result<bool> swarm_is_active();
};

// The tool families the tool-call batch grows (gh, ssh, lean, linear, json_query) and the history
// tests it offers; installed by that layer, "not available yet" until then.
class ToolFamilyGrowers {
public:
    virtual ~ToolFamilyGrowers() = default;
    // Runs the grower of one family ("gh", "ssh", "lean", "linear", "json_query"); `asked` is the
    // lean grower's flag. Answers whether the offered list changed.
    virtual Result<bool> grow(std::string_view family, std::vector<ai::OfferedToolRow>& offered, bool asked);
    // "ssh", "github", "json": whether the history shows use of it.
    virtual Result<bool> history_mentions(std::string_view what);
    // The history was rewritten in place (a fold): what was read of it is read again.
    virtual void history_rewritten() {}
};

enum class CodeIndexDecision : uint8_t { Undecided, Off, On, Ask };

// A code-index note waiting to be inserted into the system prompt at its byte position.
struct PendingIndexNote {
    std::string text;
    size_t position = 0;
};

// The span of instructions inserted into the system prompt by the last project-context reload.
struct InsertedSpan {
    size_t start = 0;
    size_t length = 0;
    bool operator==(const InsertedSpan&) const = default;
};

inline constexpr uint8_t TOOL_WISH_SSH = 1;
inline constexpr uint8_t TOOL_WISH_GH = 2;
inline constexpr uint8_t TOOL_WISH_JSON_QUERY = 4;

// The agent's tool switches and the offered list.
struct AgentToolState {
    std::vector<ai::OfferedToolRow> offered_tools;
    bool prefix_changed = false;
    bool request_sent = false; // a request went out already: changes mark the prefix
    bool web_search_allowed = false;
    bool web_fetch_allowed = false;
    bool image_generate_allowed = false;
    bool index_tools_allowed = false;
    bool provider_search_switch = false;
    bool connection_own_host = false;
    bool schedule_tools_pending = false;
    bool book_tools_pending = false;
    bool git_tool_wanted = false;
    bool git_tool_checked = false;
    std::optional<PendingIndexNote> pending_index_note;
    CodeIndexDecision code_index_decision = CodeIndexDecision::Undecided;
    std::optional<std::vector<std::string>> pending_tool_names;
    uint8_t tool_wishes = 0;
    bool sidebar_host_present = false;
    bool pair_partner = false;
    std::filesystem::path working_dir;
    std::shared_ptr<AgentToolServices> services;
    std::shared_ptr<ToolFamilyGrowers> growers;
};

// The request's dialect; none on the path where the connection leads the whole turn itself.
using RequestDialect = std::optional<ai::WireDialect>;

bool tool_offered(const std::vector<ai::OfferedToolRow>& offered, std::string_view name);
// Removes every row of that name; answers whether one was removed.
bool tool_remove(std::vector<ai::OfferedToolRow>& offered, std::string_view name);
// Appends the fixed row when it is missing; answers whether it was added.
bool tool_add_missing(std::vector<ai::OfferedToolRow>& offered, std::string_view name);

bool server_search_enabled(AgentToolState& tools, std::string_view provider, std::string_view model,
                           RequestDialect dialect);
bool tool_def_web(AgentToolState& tools, std::string_view provider, std::string_view model, RequestDialect dialect);
void tool_def_image_generate(AgentToolState& tools);
void tool_def_ask_partner(AgentToolState& tools);
// The agent's own families, then the pair partner's row. `system_prompt` and `inserted` take the
// code-index note.
void tool_table_agent(AgentToolState& tools, bool lazy_tools_allowed, std::string& system_prompt,
                      std::optional<InsertedSpan>& inserted);

} // namespace quarnel::agent
