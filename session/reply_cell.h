// session/reply_cell.h: the cell through which a thread that asks the UI a question waits for its
// answer, and the cells of the two questions the UI state holds while they are shown.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "agent/permissions/decision.h"
#include "turn/question_tool.h"

namespace quarnel::session {

// One answer handed from the UI thread to a thread that waits for it. The first answer wins;
// the waiter may give up at a deadline. Shared by the asking thread and the event.
template <class T>
class ReplyCell {
public:
    // False when an answer was already given (this one is dropped).
    bool answer(T value)
    {
        {
            std::lock_guard lock(m_mutex);
            if (m_answer || m_released)
                return false;
            m_answer = std::move(value);
        }
        m_ready.notify_all();
        return true;
    }
    std::optional<T> wait()
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [&] { return m_answer.has_value() || m_released; });
        return m_answer;
    }
    // Nothing when the deadline passed unanswered.
    std::optional<T> wait_until(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, deadline, [&] { return m_answer.has_value() || m_released; });
        return m_answer;
    }
    // The UI's end gives the question up unanswered: waiters wake at once, later answers drop.
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
        }
        m_ready.notify_all();
    }
    bool released() const
    {
        std::lock_guard lock(m_mutex);
        return m_released && !m_answer;
    }
    bool answered() const
    {
        std::lock_guard lock(m_mutex);
        return m_answer.has_value();
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_ready;
    std::optional<T> m_answer;
    bool m_released = false;
};

// The UI's end of a cell: a handle that releases the cell when its last copy goes, so a question
// dropped unanswered (its window replaced, the event discarded) wakes the thread that waits.
template <class T>
std::shared_ptr<ReplyCell<T>> reply_ui_end(const std::shared_ptr<ReplyCell<T>>& cell)
{
    return std::shared_ptr<ReplyCell<T>>(cell.get(), [cell](ReplyCell<T>*) { cell->release(); });
}
using PermissionReplyCell = ReplyCell<agent::PermissionAnswer>;
// The option the person chose; none when the question was closed unanswered.
using QuestionReplyCell = ReplyCell<std::optional<size_t>>;
// How a call of the model's question tool was answered: all its questions at once.
using ToolQuestionReplyCell = ReplyCell<turn::QuestionReply>;

} // namespace quarnel::session
