// session/oneshot/task_asker.h: the permission questions of a task child whose parent answers
// them (QUARNEL_TASK_ASK=1): each question goes out as one numbered JSON line on standard output,
// and the parent's numbered answers come back on standard input through a reader thread into a
// shared queue. The asker runs on the permission pass's thread; the queue may be used from any.
#pragma once

#include "agent/permissions/asker.h"
#include "platform/error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::session {

// The parent's answers, each with the number of the question it answers, and whether the reader
// that fills the queue still runs. An answer goes to the question of its number while that question
// waits; one for no waiting question (given up, or never asked) is dropped, so two questions
// waiting at once each get their own answer and the queue holds at most one entry per waiter.
class TaskAnswerQueue {
public:
    void push(uint64_t ask, agent::PermissionAnswer answer);
    // The reader ended: no answer will come any more.
    void reader_gone();
    // Question `ask` waits from now on (before its line goes out, so a quick answer is kept).
    void wait_begin(uint64_t ask);
    // Question `ask` waits no more; an answer kept for it is dropped.
    void wait_end(uint64_t ask);
    // The answer to question `ask`, waiting at most until `deadline`; none when it did not come
    // (`gone` then says whether the reader ended).
    std::optional<agent::PermissionAnswer> take_until(uint64_t ask, std::chrono::steady_clock::time_point deadline,
                                                      bool& gone);

private:
    struct Waiter {
        uint64_t ask = 0;
        std::optional<agent::PermissionAnswer> answer;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Waiter> m_waiters;
    bool m_reader_alive = true;
};

// Writes one question line (a line feed at its end) in one piece; false when it could not.
using TaskLineWriter = std::function<bool(std::string_view line)>;

// The question line: type, ask, id, tool, summary, args, rule, why, once, gloss (only when the
// question has one), scratch.
std::string task_question_line(uint64_t ask, const agent::PermissionQuestion& question);

// An answer line of the parent, as the subagent relay writes it (task_answer_line_parse); none for
// any other line.
std::optional<std::pair<uint64_t, agent::PermissionAnswer>> task_answer_line_read(std::string_view line);

class TaskPermissionAsker final : public agent::PermissionAsker {
public:
    TaskPermissionAsker(std::shared_ptr<TaskAnswerQueue> answers, TaskLineWriter write)
        : m_answers(std::move(answers)), m_write(std::move(write))
    {
    }
    // Every failure (a stopped turn, a failed write, a reader that ended) is a deny with an empty
    // reason; an answer to a question given up is dropped; the stop is looked at every 50 ms. Any
    // number of threads may ask at once.
    agent::PermissionAnswer ask(const agent::PermissionQuestion& question,
                                const agent::InterruptedTest& interrupted) override;
    bool can_ask() const override { return true; }

private:
    std::shared_ptr<TaskAnswerQueue> m_answers;
    TaskLineWriter m_write;
    std::atomic<uint64_t> m_counter = 0;
};

// The process's standard output as a question line's writer: one write and a flush.
TaskLineWriter task_stdout_line_writer();

// Starts the thread that reads the parent's lines from the descriptor into the queue (lines that
// are no answers are skipped) and marks the reader gone at the end of input.
Result<void> task_answer_reader_start(std::shared_ptr<TaskAnswerQueue> answers, int fd);

} // namespace quarnel::session
