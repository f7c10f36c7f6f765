// The resident set's high-water mark of a process, for benchmarks that report memory.
#pragma once

#include <fstream>
#include <string>
#include <sys/types.h>

namespace quarnel::bench {
// VmHWM in KiB of `pid` (0: this process), 0 when unknown.
inline long peak_rss_kib(pid_t pid = 0)
{
    std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stol(line.substr(6));
    return 0;
}
} // namespace quarnel::bench
