/*
 * Carries a task child's permission questions to its parent and brings the answers back. An asking
 * thread registers its number in the queue, writes the question line and then waits in short
 * slices, while a detached reader thread cuts the input into lines and pushes each parsed answer
 * to the waiter of its number. The queue, under one lock, is all that the two sides share.
 * Registration has to come before writing, and a question that is given up has to be unregistered,
 * or its entry would stay behind.
 */
#include "session/oneshot/task_asker.h"

#include "agent/tool_call_summary.h"
#include "json/reader.h"
#include "session/oneshot/task_events.h"
#include "session/task/task_relay.h"
#include "json/text.h"
#include "json/tool_args.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/thread_start.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace quarnel::session {

namespace {

// How often a waiting question looks at the turn's stop.
constexpr std::chrono::milliseconds TASK_ASK_POLL{50};
// A parent's answer is one short line; a longer one is skipped, not kept.
constexpr size_t TASK_ANSWER_LINE_MAX = 1u << 20;
// 256 << 10 is 262144 bytes; the 4096-byte read buffer lives on this stack, while the line itself
// grows on the heap.
constexpr size_t TASK_READER_STACK = 256u << 10;

void member(json::JsonWriter& w, std::string_view key, std::string_view value)
{
    json::jsonw_key(w, key);
    json::jsonw_string_bytes(w, value);
}

// The arguments as the parent gets them: a web call whose query or address holds a credential (one
// let through its refusal) is named by its redaction note, so the secret stays in this process.
std::string forwarded_arguments(const agent::PermissionQuestion& question)
{
    if ((question.name == "web_fetch" || question.name == "web_search") &&
        json::tool_args_parse_text(question.arguments).has_value() &&
        agent::web_call_credential_guard(question.name, question.arguments).has_value())
        return question.name + ": credential-containing arguments redacted";
    return question.arguments;
}

} // namespace

// The first answer to a number wins: a second one that arrives before the waiter has taken the
// first is dropped.
void TaskAnswerQueue::push(uint64_t ask, agent::PermissionAnswer answer)
{
    {
        const std::lock_guard guard(m_lock);
        auto waiter = std::ranges::find(m_waiters, ask, &Waiter::ask);
        if (waiter == m_waiters.end() || waiter->answer)
            return; // no question of this number waits, or it has its answer already
        waiter->answer = std::move(answer);
    }
    // Askers with different numbers share this condition variable, so all are woken and each looks
    // for its own answer; waking just one could pick a thread whose answer has not come.
    m_changed.notify_all();
}

void TaskAnswerQueue::reader_gone()
{
    {
        const std::lock_guard guard(m_lock);
        m_reader_alive = false;
    }
    m_changed.notify_all();
}

void TaskAnswerQueue::wait_begin(uint64_t ask)
{
    const std::lock_guard guard(m_lock);
    // A number that is already registered keeps its entry, along with an answer it may hold.
    if (std::ranges::find(m_waiters, ask, &Waiter::ask) == m_waiters.end())
        m_waiters.push_back(Waiter{ask, std::nullopt});
}

void TaskAnswerQueue::wait_end(uint64_t ask)
{
    const std::lock_guard guard(m_lock);
    std::erase_if(m_waiters, [ask](const Waiter& w) { return w.ask == ask; });
}

// Ends on the answer, on the reader's end or at the deadline, whichever is first. Taking an answer
// also removes the waiter, so `wait_end` is needed only when none came.
std::optional<agent::PermissionAnswer> TaskAnswerQueue::take_until(uint64_t ask,
                                                                   std::chrono::steady_clock::time_point deadline,
                                                                   bool& gone)
{
    std::unique_lock guard(m_lock);
    const auto answered = [&] {
        auto waiter = std::ranges::find(m_waiters, ask, &Waiter::ask);
        return waiter != m_waiters.end() && waiter->answer ? waiter : m_waiters.end();
    };
    m_changed.wait_until(guard, deadline, [&] { return answered() != m_waiters.end() || !m_reader_alive; });
    // Set even when an answer is returned; the answer was pushed before the reader ended and still
    // counts.
    gone = !m_reader_alive;
    // Looked up again because other threads may change the vector while the wait has released the
    // lock, which would leave an earlier iterator dangling.
    const auto waiter = answered();
    if (waiter == m_waiters.end())
        return std::nullopt;
    std::optional<agent::PermissionAnswer> answer = std::move(waiter->answer);
    m_waiters.erase(waiter);
    return answer;
}

std::string task_question_line(uint64_t ask, const agent::PermissionQuestion& question)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    member(w, "type", "question");
    json::jsonw_key(w, "ask");
    json::jsonw_u64(w, ask);
    member(w, "id", question.id);
    member(w, "tool", question.name);
    member(w, "summary", question.summary);
    member(w, "args", forwarded_arguments(question));
    member(w, "rule", question.rule);
    member(w, "why", question.why);
    json::jsonw_key(w, "once");
    json::jsonw_bool(w, question.once);
    if (question.domain)
        member(w, "gloss", question.domain->key);
    member(w, "scratch", question.note);
    json::jsonw_end_object(w);
    w.buffer += '\n';
    // The buffer is a member of a local, which a plain return would copy, hence the explicit move.
    return std::move(w.buffer);
}

std::optional<std::pair<uint64_t, agent::PermissionAnswer>> task_answer_line_read(std::string_view line)
{
    std::optional<TaskAnswerLine> answer = task_answer_line_parse(line);
    if (!answer)
        return std::nullopt;
    return std::pair{answer->id, std::move(answer->answer)};
}

agent::PermissionAnswer TaskPermissionAsker::ask(const agent::PermissionQuestion& question,
                                                 const agent::InterruptedTest& interrupted)
{
    const auto stopped = [&interrupted] { return interrupted && interrupted(); };
    if (stopped())
        return agent::PermissionAnswer::deny();
    // The atomic increment gives threads asking at once different numbers, starting at 1.
    const uint64_t number = ++m_counter;
    // Waiting begins before the line goes out: the parent may answer at once.
    m_answers->wait_begin(number);
    if (!m_write(task_question_line(number, question))) {
        m_answers->wait_end(number);
        return agent::PermissionAnswer::deny();
    }
    for (;;) {
        bool gone = false;
        // The answer is looked for before the stop, so one that arrives in the same slice as a
        // stop is still used. A slice that ends with neither starts another 50 ms wait.
        if (std::optional<agent::PermissionAnswer> answer =
                m_answers->take_until(number, std::chrono::steady_clock::now() + TASK_ASK_POLL, gone))
            return std::move(*answer);
        if (gone || stopped()) {
            m_answers->wait_end(number);
            return agent::PermissionAnswer::deny();
        }
    }
}

TaskLineWriter task_stdout_line_writer()
{
    return [](std::string_view line) {
        // One call writes the whole line under the stream's own lock, so it never interleaves with
        // the run's other output lines.
        return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fflush(stdout) == 0;
    };
}

Result<void> task_answer_reader_start(std::shared_ptr<TaskAnswerQueue> answers, int fd)
{
    // A thread name holds 15 bytes.
    return platform::thread_start_detached("quarnel-taskans", TASK_READER_STACK, [answers, fd] {
        // Kept across reads, since a line may be split between two buffers or several lines may
        // arrive in one.
        std::string line;
        std::array<char, 4096> buffer{};
        bool skipping = false;
        for (;;) {
            const Result<size_t> read = platform::read_some(fd, buffer);
            // A read error ends the thread just as the end of input does.
            if (!read || *read == 0)
                break;
            for (size_t i = 0; i < *read; ++i) {
                const char byte = buffer[i];
                if (byte != '\n') {
                    // Up to 1048576 bytes are kept. One byte more marks the line as skipped, and
                    // the bytes kept so far are thrown away at its line feed, after which reading
                    // goes on normally.
                    if (line.size() < TASK_ANSWER_LINE_MAX)
                        line.push_back(byte);
                    else
                        skipping = true;
                    continue;
                }
                if (!skipping)
                    if (auto answer = task_answer_line_read(line))
                        answers->push(answer->first, std::move(answer->second));
                line.clear();
                skipping = false;
            }
        }
        // Comes after the last push, so a waiter that sees the reader gone can still find an
        // answer pushed earlier.
        answers->reader_gone();
    });
}

} // namespace quarnel::session
