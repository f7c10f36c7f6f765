// keys/app_helpers.h: small operations the effect executor and the slash commands call: the
// accounts window's lists replaced after a reload, a subagent task's usage line, the cached
// working directory, a notice from the session side, and a result slot a worker thread waits on.
// UI thread, except the slot (any thread, under its lock).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run_utils.h"
#include "app/fwd.h"
#include "app/models/models_state.h"

namespace quarnel::keys {

// The accounts were read again: the window's account list and its second list are replaced;
// a question that waited (a removal) is dropped with "List changed; removal cancelled", and the
// cursor stays on its account and model. Nothing happens while the window is closed.
void accounts_list_replace(app::AppState& state, std::vector<app::AccountRowEntry> accounts,
                           std::vector<app::AccountRowEntry> second);

// A subagent task's usage line "NAME\tINPUT\tOUTPUT\tFOURTH": the row of that name and `model`
// takes the numbers, is marked reported and forgets its previous usage; a complete line (input
// and output read and not both 0) adds the row's cost to the tasks' and the session's totals; an
// incomplete one, where the row had usage before, marks some cost unknown. The main task's
// record is updated the same way when the line names it.
void task_usage_line_apply(app::AppState& state, std::string_view model, std::string_view line);

// Why the repository window and the worktree commands cannot work here, in the order a person
// would mend it (git off in the settings, no repository, the git thread not running); none when
// the session's git thread watches a repository.
std::optional<std::string_view> repository_unwatched_reason(const app::AppState& state);

// The `@` mentions of a message about to be sent: each image or PDF they name joins the pending
// attachments (once), and what cannot be attached is told in a notice. The message goes as typed.
void attach_mentions_take(app::AppState& state, std::string_view text);

// The path an `/attach` argument names: a leading '@' dropped; one word (quoted or with escaped
// blanks) or else the whole text; a file:// address decoded.
std::string attach_path_from_argument(std::string_view argument);

// `/attach PATH` and dropped paths: the file (a relative path against the working directory,
// a file:// address decoded) goes with the next message; a refusal is shown as a notice.
// An empty argument lists the attachments instead.
void attach_path_with_notice(app::AppState& state, std::string_view argument);

// `/attach` alone: the attachments of the next message with their numbers, or how to add one.
void attach_list_notice(app::AppState& state);

// `/detach`: every attachment goes; `/detach N` (a leading `+` taken) drops the Nth and the later
// ones move up; another argument is refused with a notice and nothing changes.
void detach_with_notice(app::AppState& state, std::string_view argument);

// The session's notice, translated and shown as its own line (never merged with the last).
void app_push_notice_via_session(app::AppState& state, std::string_view text);

} // namespace quarnel::keys
