#include "tools/ssh/connection_registry.h"

#include "platform/file.h"
#include "platform/process_tree.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quarnel::tools {

namespace {

using namespace std::chrono_literals;

// Takes out of the map every connection the filter selects; run under the registry's lock.
std::vector<std::pair<std::string, std::shared_ptr<KeptConnection>>>
ssh_connections_take_matching(std::map<std::string, std::shared_ptr<KeptConnection>>& map,
                              const std::optional<std::string>& destination)
{
    std::vector<std::pair<std::string, std::shared_ptr<KeptConnection>>> taken;
    for (auto it = map.begin(); it != map.end();) {
        if (destination && it->second->destination != *destination) {
            ++it;
            continue;
        }
        taken.emplace_back(it->first, std::move(it->second));
        it = map.erase(it);
    }
    return taken;
}

} // namespace

Result<std::filesystem::path> ssh_sockets_base_dir(SshConnectionRegistry& registry)
{
    std::lock_guard guard(registry.base_lock);
    if (!registry.sockets_base) {
        registry.sockets_base = registry.sockets_base_compute
                                    ? registry.sockets_base_compute()
                                    : Result<std::filesystem::path>(std::unexpected(Error::not_available("ssh sockets directory")));
    }
    return *registry.sockets_base;
}

void ssh_master_stop(platform::ChildProcess& master)
{
    if (master.stdin_pipe.valid())
        (void)platform::write_all(master.stdin_pipe.get(), "exit\n");
    master.stdout_pipe = platform::Fd();
    master.stderr_pipe = platform::Fd();
    const auto deadline = std::chrono::steady_clock::now() + 300ms;
    while (!master.reaped) {
        if (auto state = platform::child_try_wait(master.pid); !state || state->has_value()) {
            master.reaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(10ms);
    }
    if (!master.reaped)
        platform::kill_child_tree_and_wait(master);
    else
        platform::release_process_job_object(master.pid);
    master.stdin_pipe = platform::Fd();
}

std::vector<std::string> ssh_connections_close(SshConnectionRegistry& registry,
                                               const std::optional<std::string>& destination)
{
    std::vector<std::pair<std::string, std::shared_ptr<KeptConnection>>> taken;
    {
        std::lock_guard guard(registry.lock);
        taken = ssh_connections_take_matching(registry.connections, destination);
    }
    std::vector<std::string> closed;
    for (auto& [name, connection] : taken) {
        std::lock_guard guard(connection->lock);
        std::optional<platform::ChildProcess> master = std::exchange(connection->master, std::nullopt);
        if (!master)
            continue;
        ssh_master_stop(*master);
        closed.push_back(name);
    }
    std::sort(closed.begin(), closed.end());
    return closed;
}

void ssh_registry_shutdown(SshConnectionRegistry& registry)
{
    if (!registry.settings_computed.load())
        return;
    (void)ssh_connections_close(registry, std::nullopt);
    auto base = ssh_sockets_base_dir(registry);
    if (!base)
        return;
    const std::filesystem::path dir = *base / registry.run_id;
    std::vector<std::string> host_files;
    const auto listed = platform::list_directory(dir, 100'000, [&](const platform::DirEntry& entry) {
        if (entry.name.starts_with("known_hosts-"))
            host_files.push_back(entry.name);
        return true;
    });
    if (!listed)
        return;
    for (const std::string& name : host_files)
        (void)platform::remove_file(dir / name);
    (void)platform::remove_file(dir); // only an empty directory goes
}

} // namespace quarnel::tools
