// session/worker/extension_command.cpp: the extension command's answer as a notice.
#include "session/worker/extension_command.h"

#include "text/white_space.h"

namespace quarnel::session {

// Turns a slash command handed to the worker into one notice string, splitting the job's text into
// name and arguments and asking the extension host to run it.
std::string extension_command_run(agent::ExtensionHooks* host, std::string_view name, std::string_view args)
{
    const std::string word(name);
    if (!host)
        return "the extensions are not connected: there is no `/" + word + "` command";
    const std::optional<std::string> answer = host->run_command(name, args);
    if (!answer)
        return "there is no `/" + word + "` command";
    if (text::trim_unicode_white_space(*answer).empty())
        return "/" + word + ": empty";
    return *answer;
}

std::string extension_command_job(agent::ExtensionHooks* host, std::string_view text)
{
    // "deploy now fast" gives `deploy` and "now fast"; without a blank, substr(0, npos) takes the
    // whole text as the name and the arguments stay empty.
    const size_t blank = text.find(' ');
    const std::string_view name = text.substr(0, blank);
    const std::string_view args = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return extension_command_run(host, name, args);
}

} // namespace quarnel::session
