// platform/process_image.h: replacing the running program image in this same process (the
// in-place restart): the process id, the console and the descriptors kept open stay, so handed
// jobs remain this process's children. Main thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.h"

namespace quarnel::platform {

// The path of the running executable (the kernel's view, links resolved); none when it cannot be
// told. A file replaced on disk while running keeps the " (deleted)" suffix the kernel gives it.
std::optional<std::filesystem::path> current_exe_path();

// The command this process was started by, as it was typed (its first argument); none when the
// system cannot tell.
std::optional<std::string> started_command();

struct ImageReplace {
    std::string program;                          // an absolute or relative path, never looked up
    std::vector<std::string> args;                // after the program's name
    std::vector<std::string> env;                 // exactly the new image's environment
    std::optional<std::filesystem::path> working_dir; // none: this process's
    std::span<const int> keep_fds;                // open across the exec; every other one closes on exec
};

// Replaces the program image: the descriptors of `keep_fds` lose close-on-exec, the signal mask
// and the dispositions this program changed go back to their defaults, the directory changes,
// then execve. Returns only on failure (the system's error text alone), with everything it
// changed put back.
Error replace_process_image(const ImageReplace& request);

} // namespace quarnel::platform
