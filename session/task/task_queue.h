// session/task/task_queue.h: the queue through which the reader threads of a batch's subagents
// hand their events to the batch's loop; many producers, one receiver, any thread.
#pragma once

#include "agent/tasks/task_event.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace quarnel::session {

// One event of the task at `index`, or (no event) the end of its stream; or, with
// `answer_line`, the parent's answer to one of the task's questions, for its stdin.
struct TaskQueueItem {
    size_t index = 0;
    std::optional<agent::TaskEvent> event;
    std::optional<std::string> answer_line;
};

class TaskEventQueue {
public:
    enum class Recv : uint8_t { Item, Timeout, Disconnected };

    void producer_add();
    // A producer ended; the receiver sees the queue disconnected once none is left and the
    // queue is empty.
    void producer_done();
    // False when the receiver is gone.
    bool send(TaskQueueItem item);
    // The oldest item, waiting at most `wait`.
    Recv recv(TaskQueueItem& out, std::chrono::milliseconds wait);
    // The receiver is gone: later sends fail and the queued items are dropped.
    void close();
    bool closed();

private:
    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<TaskQueueItem> m_items;
    size_t m_producers = 0;
    bool m_closed = false;
};

} // namespace quarnel::session
