/*
 * Hands a web address to an external opener program as a single argument, after checking its
 * scheme and its bytes. There are two routes: one starts a single program and leaves a detached
 * thread to reap it, the other walks a candidate list, stops at the first program that starts and
 * waits for it in the calling thread. Both go through the same address check and the same spawn
 * helper, and the environment is read afresh on each call.
 */
#include "platform/open_url.h"

#include "platform/child_process.h"
#include "platform/env.h"
#include "platform/spawn_signals.h"
#include "platform/thread_start.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>

namespace quarnel::platform {

namespace {

// An empty string counts as blank too, since no character outside the set is found.
bool url_env_blank(const std::string& text)
{
    return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool address_may_open(std::string_view address)
{
    if (!address.starts_with("https://") && !address.starts_with("http://"))
        return false;
    // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8; a terminal acts on them too.
    for (size_t i = 0; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == 0xC2 && i + 1 < address.size() && static_cast<unsigned char>(address[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(address[i + 1]) <= 0x9F)
            return false;
    }
    if (const auto off = env_var("QUARNEL_NO_BROWSER"); off && !url_env_blank(*off))
        return false;
    return true;
}

// Starts `program` (looked up on PATH) with the address as its only argument and the standard
// streams on /dev/null; the child's id, or 0 when it could not be started.
pid_t opener_start(std::string program, std::string_view address)
{
    // A program that is not found gives 0, which is what moves browser_open_url on to its next
    // candidate.
    const auto found = spawn_program_path(program);
    if (!found)
        return 0;
    program = *found;
    const std::array<std::string, 1> args{std::string(address)};
    const std::vector<std::string> env = process_environment();
    SpawnArrays arrays = spawn_arrays(program, args, env);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return 0;
    }
    // Each step runs only while rc is 0, so the first failure skips the rest, the spawn included,
    // and still reaches the two destroy calls.
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = spawn_attr_default_signals(&attr);
    pid_t pid = 0;
    if (rc == 0)
        rc = posix_spawn(&pid, program.c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    // 0 can stand for failure because no child ever has that id in its parent.
    return rc == 0 ? pid : 0;
}

// Blocks until the child ends, retrying after signals. The exit status is dropped; the call is
// there so that no zombie remains.
void opener_wait(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

bool env_set(const char* name)
{
    const auto value = env_var(name);
    return value && !value->empty();
}

} // namespace

bool open_url_in_browser(std::string_view address)
{
    if (!address_may_open(address))
        return false;
    std::string program = "xdg-open";
    // The whole value is taken as one program name here, without splitting at separators as
    // browser_candidates does.
    if (const auto browser = env_var("BROWSER"); browser && !url_env_blank(*browser))
        program = *browser;
    const pid_t pid = opener_start(program, address);
    if (pid == 0)
        return false;
    // The opener may run as long as the browser does; a thread reaps it whenever it ends.
    std::thread([pid] { opener_wait(pid); }).detach();
    // True says only that the opener started, not that a page was shown.
    return true;
}

void open_url_in_browser_thread(std::string address)
{
    (void)thread_start_detached("browser", THREAD_STACK_USUAL,
                                [address = std::move(address)] { browser_open_url(address); });
}

std::vector<std::string> browser_candidates(std::string_view browser, bool under_wsl)
{
    std::vector<std::string> candidates;
    size_t at = 0;
    // Each pass takes one part and steps past its separator. For "a; b": at 0 the part is "a", at
    // 2 it is " b", trimmed to "b", and at becomes 5, past the size of 4, which ends the loop. An
    // empty value makes one pass and adds nothing.
    while (at <= browser.size()) {
        size_t end = browser.find_first_of(";:", at);
        if (end == std::string_view::npos)
            end = browser.size();
        std::string_view part = browser.substr(at, end - at);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        if (!part.empty())
            candidates.emplace_back(part);
        at = end + 1;
    }
    if (under_wsl)
        candidates.emplace_back("explorer.exe");
    candidates.emplace_back("xdg-open");
    return candidates;
}

void browser_open_url(std::string address)
{
    const auto browser = env_var("BROWSER");
    // Only an unset BROWSER takes this route, which returns without waiting for the opener. A
    // blank one goes on below, where the fallbacks alone are tried.
    if (!browser) {
        open_url_in_browser(address);
        return;
    }
    if (!address_may_open(address))
        return;
    const bool under_wsl = env_set("WSL_DISTRO_NAME") || env_set("WSL_INTEROP");
    for (const std::string& program : browser_candidates(*browser, under_wsl)) {
        // Starting is what counts: an opener that starts and then exits with an error still ends
        // the search.
        if (const pid_t pid = opener_start(program, address)) {
            opener_wait(pid);
            return;
        }
    }
}

} // namespace quarnel::platform
