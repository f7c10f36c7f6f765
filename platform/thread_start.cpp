// platform/thread_start.cpp: pthread threads with a chosen stack size.
#include "platform/thread_start.h"

#include <pthread.h>

#include <climits>
#include <memory>
#include <string>

#include "platform/thread_name.h"

namespace quarnel::platform {

namespace {

struct ThreadStart {
    std::string name;
    std::move_only_function<void()> body;
};

void* thread_main(void* argument)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(argument));
    set_current_thread_name(start->name);
    start->body();
    return nullptr;
}

} // namespace

Result<void> thread_start_detached(std::string_view name, size_t stack_size, std::move_only_function<void()> body)
{
    pthread_attr_t attributes;
    if (int err = pthread_attr_init(&attributes); err != 0)
        return std::unexpected(Error::from_errno("pthread_attr_init", err));
    const size_t least = PTHREAD_STACK_MIN;
    int err = pthread_attr_setstacksize(&attributes, stack_size < least ? least : stack_size);
    if (err == 0)
        err = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::string(name), std::move(body)});
    pthread_t thread;
    if (err == 0)
        err = pthread_create(&thread, &attributes, thread_main, start.get());
    pthread_attr_destroy(&attributes);
    if (err != 0)
        return std::unexpected(Error::from_errno("pthread_create", err));
    start.release(); // the thread owns it now
    return {};
}

} // namespace quarnel::platform
