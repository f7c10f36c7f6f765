// session/task/task_relay.h: a subagent's permission questions reach the parent's asker and the
// answers travel back. In the parent, one "quarnel-taskask" thread per question asks through
// `SubagentAsker` and hands the answer line to the run's loop, which writes it to the child's
// stdin; in the child, one reader takes the task's first line (its prompt), then hands each
// answer line to the waiting asker and keeps every other line as a letter. Any thread.
#pragma once

#include "agent/side_inbox.h"
#include "agent/permissions/asker.h"
#include "agent/tasks/task_event.h"
#include "ai/http/deadline.h"
#include "platform/error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::session {

class TaskAnswerQueue;
class TaskEventQueue;

// One field of a control line: a line feed as backslash-n, a carriage return as backslash-r, a
// backslash doubled; everything else, tabs included, as it is.
std::string line_field_escape(std::string_view text);
// The reverse, for every text line a task child reads on its standard input: trailing carriage
// returns and line feeds are dropped, a backslash before any other character is dropped and the
// character kept, a lone final backslash dropped.
std::string task_input_unescape(std::string_view text);

// "\a", the id, a tab, allow / remember / deny, a tab, the escaped reason (empty unless deny), a
// line feed. Allow-always is "remember"; the other positive answers are "allow".
std::string task_answer_line(uint64_t id, const agent::PermissionAnswer& answer);

struct TaskAnswerLine {
    uint64_t id = 0;
    agent::PermissionAnswer answer;
    bool operator==(const TaskAnswerLine&) const = default;
};
// An answer line of the parent (its line end included or not); none for a letter.
std::optional<TaskAnswerLine> task_answer_line_parse(std::string_view line);

// The question a child sent, as the parent's asker takes it.
agent::PermissionQuestion task_question_permission(const agent::TaskQuestion& question);

inline constexpr std::string_view SUBAGENT_ASKS = "a subagent asks: ";

// Asks the asker installed in the parent's slot, the summary after "a subagent asks: "; an empty
// slot denies with no reason; positive answers other than allow-always come back as allow.
agent::PermissionAnswer subagent_asker_ask(agent::SharedAskerSlot& slot, const agent::PermissionQuestion& question,
                                           const agent::InterruptedTest& interrupted);

// The asker of an in-process subagent, over its parent's slot.
class SubagentAsker final : public agent::PermissionAsker {
public:
    explicit SubagentAsker(std::shared_ptr<agent::SharedAskerSlot> parent) : m_parent(std::move(parent)) {}
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question,
                                const agent::InterruptedTest& interrupted) override
    {
        return subagent_asker_ask(*m_parent, question, interrupted);
    }
    bool can_ask() const override { return m_parent->can_ask(); }

private:
    std::shared_ptr<agent::SharedAskerSlot> m_parent;
};

// A fresh slot holding a `SubagentAsker` over `parent`, for an in-process child's permission state.
std::shared_ptr<agent::SharedAskerSlot> subagent_asker_slot(std::shared_ptr<agent::SharedAskerSlot> parent);

// A child asks one question at a time; more relays than this open at once for one task are
// refused (denied at once), so a child that floods questions cannot pile up threads.
inline constexpr uint32_t TASK_RELAYS_MAX = 8;

// Starts the relay of one question: asks on its own thread (`stop` ends a wait early) and sends
// the answer line for the task at `index` on the queue; `open` counts the task's relays while
// they run. False when no thread could start or `open` is at the bound.
bool task_ask_relay_start(std::shared_ptr<agent::SharedAskerSlot> parent, const agent::TaskQuestion& question,
                          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<TaskEventQueue> queue,
                          size_t index, std::shared_ptr<std::atomic<uint32_t>> open);

// The child's side. Reads the task's first line from `fd` (unescaped and trimmed as a prompt
// read from stdin); what came after it is kept for the reader. None when input ended first.
std::optional<std::string> task_prompt_line_read(int fd);

// Starts the reader of the parent's lines on stdin: answers into `answers` (dropped when none),
// letters into `inbox`; marks the answers' reader gone at the end of input.
Result<void> task_answer_read_start(std::shared_ptr<agent::SideInbox> inbox, ai::http::SharedFlag cancel,
                                    std::shared_ptr<TaskAnswerQueue> answers);

// One line of the reader: an answer queued, a letter kept, or nothing. Exposed for the tests.
void task_answer_read_line(std::string_view line, agent::SideInbox* inbox, TaskAnswerQueue* answers);

} // namespace quarnel::session
