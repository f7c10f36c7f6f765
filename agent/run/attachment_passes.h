// agent/run/attachment_passes.h: the two passes over the history's attachments at the opening
// of a run: restoring the bytes of attachments dropped before a resume within a budget, and
// telling the person which attachments go to the model as descriptions. Used on the agent loop's
// thread.
#pragma once

#include "ai/stream/wire_dialect.h"
#include "ai/content_block.h"
#include "agent/agent_state.h"
#include "platform/error.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::agent {

inline constexpr uint64_t RESTORE_BUDGET = 12'582'912; // 12 MiB per run

inline constexpr std::string_view TEXT_NOT_RESTORED = "attachment {} not restored: {}";
inline constexpr std::string_view TEXT_NOT_TAKEN = "the model did not take it";
inline constexpr std::string_view TEXT_FROM_STDIN = "it came in from stdin";
inline constexpr std::string_view TEXT_NO_SUCH_FILE = "there is no such file";
inline constexpr std::string_view TEXT_FILE_CHANGED = "the file has changed";
inline constexpr std::string_view TEXT_FILE_UNREADABLE = "the file cannot be read";
inline constexpr std::string_view TEXT_OVER_LIMIT_ONE =
    "attachment {} not restored: newer attachments have already taken up the limit of {}";
inline constexpr std::string_view TEXT_OVER_LIMIT_MANY =
    "{} attachments not restored: newer attachments have already taken up the limit of {}";
inline constexpr std::string_view TEXT_SENT_AS_DESCRIPTION = "{} — {} was sent as a description";

enum class RereadFailure : uint8_t { NoSuchFile = 0, Changed = 1, ChangedSize = 2, Unreadable = 3 };

// Reads an attached file back: its bytes when it still has the recorded size.
std::expected<ai::AttachmentBytes, RereadFailure> attachment_reread(const std::string& path, uint64_t size);

// Restores dropped attachment bytes, newest first, within the budget; notices go to the person.
// Clears the restore switch.
void attachment_restore_pass(AgentState& agent);

// Asks the send check for every attachment that still has bytes and tells the person which go
// as descriptions; `dialect` is the current one.
void attachment_description_pass(AgentState& agent, ai::WireDialect dialect);

} // namespace quarnel::agent
