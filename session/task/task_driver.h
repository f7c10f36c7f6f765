// session/task/task_driver.h: starting one subagent as a child process of this program (its
// JSON Lines events read by two reader threads into the batch's queue, its prompt written to
// its stdin by a third), and the letters a running child is sent. Called on the loop thread
// of a batch or crew runner.
#pragma once

#include "session/task/task_command.h"
#include "session/task/task_queue.h"
#include "session/task/task_state.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::session {

// A child's stdout line longer than this is skipped, so a child that never ends a line cannot
// grow its parent without bound.
inline constexpr size_t TASK_LINE_MAX = 16u << 20;
inline constexpr std::string_view TEXT_LETTER_NOT_DELIVERED =
    "not delivered: this subagent took its task on stdin and reads no letters";

// Reads a subagent command's arguments for a run inside this process (QUARNEL_TASK_INLINE=1);
// installed by the command line. Without it such a run fails to start, "not available yet".
using TaskArgsParse = std::function<Result<Invocation>(std::span<const std::string> args)>;
void task_args_parse_install(TaskArgsParse parse);

// An optional "+" and decimal digits within 64 bits; none for anything else.
std::optional<uint64_t> task_env_number(std::string_view text);

// Starts the subagent; the state is running, or ended with "subagent failed to start: ...".
TaskState task_driver_start(TaskCommand command, size_t index, std::optional<std::string> stdin_text,
                            const std::shared_ptr<TaskEventQueue>& queue);

// The letters waiting for the call at an index (taken: they are removed from where they wait).
using TaskLetterSource = std::function<std::vector<std::string>(size_t index)>;
void task_deliver_letters(std::vector<TaskState>& states, const TaskLetterSource& letters, size_t offset,
                          const TaskEventSink& sink);

// A letter as one stdin line: backslash, line feed and carriage return escaped.
std::string letter_to_stdin_line(std::string_view letter);

} // namespace quarnel::session
