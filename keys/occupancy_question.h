// keys/occupancy_question.h: the start-up's "Working copy" question, asked before the first task
// when other live sessions work in this checkout or when that cannot be told, and its messages.
// UI thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/fwd.h"
#include "app/inquiry_state.h"

namespace quarnel::keys {

// Row numbers of the in-use question's options (bit i of the answer's chosen set).
enum class OccupancyChoice : uint8_t { FreshWorktree = 0, Stay = 1, Resume = 2, Exit = 3 };

// Installs the question as the state's inquiry (dropping any there) and answers the reply cell
// the start-up waits on. `in_use`: other sessions use the working copy (four rows and a free row
// for a worktree name); otherwise the check failed (two rows, no free row).
std::shared_ptr<app::InquiryReplyCell> occupancy_inquiry(app::AppState& state, std::string_view message, bool in_use);

// "N other live quarnel session(s) use this working copy. …"; Russian puts the count after a colon.
void occupancy_in_use_message(std::string& out, bool russian, uint64_t count);
// "Cannot verify checkout occupancy: ERROR. No task has started."
void occupancy_unverified_message(std::string& out, bool russian, std::string_view error);

} // namespace quarnel::keys
