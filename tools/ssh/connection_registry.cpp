#include "tools/ssh/connection_registry.h"

#include "platform/file.h"
#include "platform/process_tree.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace quarnel::tools {

namespace {

using namespace std::chrono_literals;

std::string_view first_word(std::string_view text)
{
    return text.substr(0, text.find(' '));
}

} // namespace

std::string ssh_pipe_key(std::string_view destination, const std::optional<std::string>& jump,
                         const std::optional<std::string>& key)
{
    std::string text(destination);
    if (jump)
        text += " -J " + *jump;
    if (key)
        text += " -i " + *key;
    return text;
}

void ssh_connection_close(platform::ChildProcess& child)
{
    if (child.stdin_pipe.valid())
        (void)platform::write_all(child.stdin_pipe.get(), "exit\n");
    child.stdout_pipe = platform::Fd();
    child.stderr_pipe = platform::Fd();
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    while (!child.reaped) {
        if (auto state = platform::child_try_wait(child.pid); !state || state->has_value()) {
            child.reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    if (child.reaped)
        platform::release_process_job_object(child.pid);
    else
        platform::kill_child_tree_and_wait(child); // with its group: a jump host's ssh is its child
    child.stdin_pipe = platform::Fd();
}

bool ssh_kept_matches(std::string_view key, std::optional<std::string_view> host)
{
    if (!host)
        return true;
    if (first_word(key) == *host)
        return true;
    const size_t jump = key.find(" -J ");
    return jump != std::string_view::npos && first_word(key.substr(jump + 4)) == *host;
}

std::vector<std::string> ssh_kept_close_matching(KeptPipeTable& table, std::optional<std::string_view> host)
{
    std::vector<std::pair<std::string, std::shared_ptr<KeptPipe>>> matching;
    {
        const std::lock_guard guard(table.lock);
        for (const auto& [key, pipe] : table.entries)
            if (ssh_kept_matches(key, host))
                matching.emplace_back(key, pipe);
    }
    std::vector<std::string> closed;
    for (auto& [key, pipe] : matching) {
        const std::lock_guard guard(pipe->lock);
        std::optional<PipeChild> child = std::exchange(pipe->child, std::nullopt);
        if (!child)
            continue;
        ssh_connection_close(child->process);
        closed.push_back(key);
    }
    std::sort(closed.begin(), closed.end());
    return closed;
}

} // namespace quarnel::tools
