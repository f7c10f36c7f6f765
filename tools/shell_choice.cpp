#include "tools/shell_choice.h"

#include <mutex>

namespace quarnel::tools {

namespace {

struct ShellSetting {
    std::mutex lock;
    std::optional<std::string> shell;
};

ShellSetting& shell_setting()
{
    static ShellSetting setting;
    return setting;
}

} // namespace

void shell_setting_publish(std::optional<std::string> shell)
{
    std::lock_guard guard(shell_setting().lock);
    shell_setting().shell = std::move(shell);
}

std::optional<std::string> shell_setting_current()
{
    std::lock_guard guard(shell_setting().lock);
    return shell_setting().shell;
}

} // namespace quarnel::tools
