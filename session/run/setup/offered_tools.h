// session/run/setup/offered_tools.h: the tools a session offers the model at its start: the base
// rows, the rows its tool providers bring (MCP, task), the changes the agent type and the task's
// ssh variable make, and the guidance lines of the system prompt for the names offered. Pure
// functions, any thread.
#pragma once

#include "ai/dialects/provider_request.h"
#include "session/invocation.h"
#include "state/settings/settings.h"
#include "tools/shell/discovery.h"
#include "platform/error.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// read, write, edit, grep, find, bash, todo; the bash row's description follows the shell.
std::vector<ai::OfferedToolRow> base_tool_rows(tools::ShellKind shell);

// The rows a tool provider offers.
struct ProviderRows {
    std::vector<ai::OfferedToolRow> rows;
};
// The surviving rows of all providers in provider order with the index of the provider that
// answers each; a name taken by an earlier row is dropped.
struct ExtraTool {
    ai::OfferedToolRow row;
    size_t provider = 0;
};
std::vector<ExtraTool> extra_tools_merge(const std::vector<ProviderRows>& providers);

// For the tools the session adds later (`question`, `send_message`): whether the agent type's list
// (none: every tool) names them.
bool type_allows(const std::optional<std::vector<std::string>>& type_tools, std::string_view name);

// The rows of the tools the session adds at set-up that other parts of the program define
// (session search, memory, ssh): the tool catalogue's.
class SessionToolRows {
public:
    virtual ~SessionToolRows() = default;
    virtual Result<std::vector<ai::OfferedToolRow>> session_search_rows();
    // memory_search and memory_write
    virtual Result<std::vector<ai::OfferedToolRow>> memory_rows();
    // ssh_run, ssh_put, ssh_get, ssh_close
    virtual Result<std::vector<ai::OfferedToolRow>> ssh_rows();
};
std::shared_ptr<SessionToolRows> session_tool_rows();

// Appends the rows whose names are not offered yet.
void rows_add_missing(std::vector<ai::OfferedToolRow>& offered, std::vector<ai::OfferedToolRow> rows);
// The ssh rows, only when `bash` is offered and `ssh_run` is not.
void ssh_rows_add(std::vector<ai::OfferedToolRow>& offered, SessionToolRows& rows);

// What decides the two tools the session adds outside set-up.
struct LateToolFacts {
    InvocationKind kind = InvocationKind::Print;
    bool questions_flag = false;      // --questions
    bool data_dir_known = false;
    const state::Settings* settings = nullptr;
    std::optional<std::vector<std::string>> type_tools; // an --agent type's list
};
bool send_message_offered(const LateToolFacts& facts);
bool question_offered(const LateToolFacts& facts);

// The names of the offered rows, then the other tool names, then `send_message` and `question`
// when they will be offered.
std::vector<std::string> offered_tool_names(const std::vector<ai::OfferedToolRow>& offered,
                                            const std::vector<std::string>& other_names, const LateToolFacts& facts);

// The guidance line of each offered tool, in the table's order, one per line.
std::string tool_guidance_text(const std::vector<std::string>& names);

inline constexpr std::string_view CODE_INDEX_GUIDANCE =
    "\nsymbol: defs/uses; outline: shape; inject: repo map/sigs/memory; grep: other text.";
static_assert(CODE_INDEX_GUIDANCE.size() == 83);

// The prompt length the agent expects: the base text, plus the tools heading and the guidance.
size_t expected_prompt_length(std::string_view guidance_text);

} // namespace quarnel::session
