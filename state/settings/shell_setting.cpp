/*
 * Keeps one optional string behind a mutex, both created on first use inside functions, so that
 * static initialisers elsewhere can already call them; a reader gets its copy while the lock is
 * held.
 */
#include "state/settings/shell_setting.h"

#include <mutex>

namespace quarnel::state {

namespace {

std::mutex& shell_lock()
{
    static std::mutex lock;
    return lock;
}

std::optional<std::string>& shell_value()
{
    static std::optional<std::string> value;
    return value;
}

} // namespace

void shell_setting_publish(std::optional<std::string> shell)
{
    std::lock_guard guard(shell_lock());
    shell_value() = std::move(shell);
}

std::optional<std::string> shell_setting_current()
{
    std::lock_guard guard(shell_lock());
    return shell_value();
}

} // namespace quarnel::state
