// platform/installed.h: one process-wide value that an upper layer installs (a service behind a
// hook) and any thread reads; a read hands out a copy taken under the value's lock.
#pragma once

#include <mutex>
#include <utility>

namespace quarnel::platform {

template <class T>
class Installed {
public:
    explicit Installed(T initial = T{}) : m_value(std::move(initial)) {}

    T get() const
    {
        const std::lock_guard guard(m_lock);
        return m_value;
    }

    void set(T value)
    {
        const std::lock_guard guard(m_lock);
        m_value = std::move(value);
    }

private:
    mutable std::mutex m_lock;
    T m_value;
};

} // namespace quarnel::platform
