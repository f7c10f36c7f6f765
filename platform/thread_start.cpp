// platform/thread_start.cpp: pthread threads with a chosen stack size.
#include "platform/thread_start.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <vector>

#include <pthread.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/thread_name.h"

static_assert(sizeof(pthread_t) == sizeof(unsigned long), "a join handle is kept as unsigned long");

namespace quarnel::platform {

namespace {

// pthread_create passes a single pointer, so the name and body travel together in one heap object.
struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* thread_main(void* argument)
{
    // Ownership is taken first, so the body and what it captured are freed on this thread once it
    // ends.
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    if (!start->name.empty())
        set_current_thread_name(start->name);
    start->body();
    return nullptr;
}

} // namespace

Result<void> thread_start_detached(std::string_view name, size_t stack_size, std::move_only_function<void()> body)
{
    pthread_attr_t attributes;
    // The pthread calls return their error instead of setting errno, so that result is what goes
    // into the Error.
    if (int err = pthread_attr_init(&attributes); err != 0)
        return std::unexpected(Error::from_errno("pthread_attr_init", err));
    const size_t least = PTHREAD_STACK_MIN;
    // A size below the system's least would be refused, so it is raised to that.
    int err = pthread_attr_setstacksize(&attributes, stack_size < least ? least : stack_size);
    if (err == 0)
        err = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
    pthread_t thread;
    // The pointer is only lent here: if the start fails, `start` still owns the object and drops
    // the body unrun.
    if (err == 0)
        err = pthread_create(&thread, &attributes, thread_main, start.get());
    pthread_attr_destroy(&attributes);
    if (err != 0)
        return std::unexpected(Error::from_errno("pthread_create", err));
    start.release(); // the thread owns it now
    return {};
}

JoinableThread::JoinableThread(JoinableThread&& other) noexcept
    : m_thread(other.m_thread), m_started(other.m_started)
{
    // Without this both objects would detach or join the same thread.
    other.m_started = false;
}

JoinableThread& JoinableThread::operator=(JoinableThread&& other) noexcept
{
    if (this != &other) {
        // The thread held until now is let go, not waited for.
        if (m_started)
            pthread_detach(static_cast<pthread_t>(m_thread));
        m_thread = other.m_thread;
        m_started = other.m_started;
        other.m_started = false;
    }
    return *this;
}

JoinableThread::~JoinableThread()
{
    if (m_started)
        pthread_detach(static_cast<pthread_t>(m_thread));
}

void JoinableThread::join()
{
    if (!m_started)
        return;
    // Cleared so that neither a second join nor the destructor uses the handle again.
    m_started = false;
    pthread_join(static_cast<pthread_t>(m_thread), nullptr);
}

Result<JoinableThread> thread_start_joinable(size_t stack_size, std::move_only_function<void()> body)
{
    pthread_attr_t attributes;
    if (int err = pthread_attr_init(&attributes); err != 0)
        return std::unexpected(Error::from_errno("pthread_attr_init", err));
    const size_t least = PTHREAD_STACK_MIN;
    int err = pthread_attr_setstacksize(&attributes, stack_size < least ? least : stack_size);
    // With an empty name thread_main skips the naming step.
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(), std::move(body)});
    pthread_t thread;
    if (err == 0)
        err = pthread_create(&thread, &attributes, thread_main, start.get());
    pthread_attr_destroy(&attributes);
    if (err != 0)
        return std::unexpected(Error::from_errno("pthread_create", err));
    // The new thread may have freed the object by now, so the pointer is given up without being
    // followed.
    start.release(); // the thread owns it now
    JoinableThread joinable;
    joinable.m_thread = static_cast<unsigned long>(thread);
    joinable.m_started = true;
    return joinable;
}

void run_spread(size_t count, size_t threads, size_t stack_size, const std::function<void(size_t)>& each)
{
    std::atomic<size_t> next{0};
    const auto work = [&] {
        // Each fetch_add hands out a different index, so no two threads get the same one. A thread
        // stops at its first index not below `count`, which leaves the counter past the end.
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            each(i);
    };
    // The calling thread counts as one: 10 calls on 4 threads want 3 helpers, 2 calls on 8 threads
    // want 1, and `threads` 0 is taken as 1 and wants none. A `count` of 0 is handled apart
    // because 0 - 1 would wrap to a huge size.
    const size_t wanted = count == 0 ? 0 : std::min(threads == 0 ? 1 : threads, count) - 1;
    std::vector<JoinableThread> helpers;
    helpers.reserve(wanted); // before any starts: a helper must never be left running unwaited
    // The helpers use this frame: whatever leaves it (a call that throws, a thread not had), they
    // are waited for first, and take nothing more once something threw.
    struct JoinAll {
        std::vector<JoinableThread>& helpers;
        std::atomic<size_t>& next;
        size_t count;
        ~JoinAll()
        {
            // Moving the counter to `count` makes the next fetch in every helper end its loop;
            // calls already running still finish before the joins return.
            if (std::uncaught_exceptions() > 0)
                next.store(count);
            // `join_all` is declared after `helpers` and `next`, so it is destroyed before them
            // and they outlive every helper.
            for (JoinableThread& helper : helpers)
                helper.join();
        }
    } join_all{helpers, next, count};
    for (size_t i = 0; i < wanted; ++i) {
        // Each helper runs its own copy of `work`, but the copies refer to the same counter and
        // the same `each`.
        Result<JoinableThread> started = thread_start_joinable(stack_size, work);
        if (!started)
            break;
        helpers.push_back(std::move(*started));
    }
    // The calling thread takes indices as well, so the work gets done even with no helper; on
    // return `join_all` waits for calls still running elsewhere.
    work();
}

JoinableThread tui_spawn_thread(std::move_only_function<void()> body)
{
    auto started = thread_start_joinable(UI_WORKER_STACK, std::move(body));
    if (!started)
        fatal("failed to spawn thread: " + started.error().message());
    return std::move(*started);
}

} // namespace quarnel::platform
