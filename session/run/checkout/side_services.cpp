// session/run/checkout/side_services.cpp: the checkout's occupancy registration, the resume hint,
// the hand-over to the JSON-RPC server and the plain download.
#include "session/run/checkout/side_services.h"

#include "ai/http/client.h"
#include "ai/http/credential_guard.h"
#include "ai/http/provider_error.h"
#include "agent/repo_probe.h"
#include "session/current_dir.h"
#include "state/fs/dirs.h"
#include "state/git/repo_discover.h"
#include "state/lang/lang.h"
#include "state/occupancy/session_occupancy.h"
#include "platform/env.h"
#include "platform/file.h"
#include "text/shell_quote.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <mutex>
#include <system_error>
#include <utility>

namespace quarnel::session {
namespace fs = std::filesystem;

namespace {

// Guards rpc_serve_slot(); hold it only to copy or replace the function, not while the server
// runs.
std::mutex& hooks_lock()
{
    static std::mutex lock;
    return lock;
}

RpcServe& rpc_serve_slot()
{
    static RpcServe serve;
    return serve;
}

// The address as an error names it: terminal-safe, and cut before a query that carries a key.
std::string shown_url(std::string_view url, const ai::http::HttpUrl& parsed)
{
    std::string shown;
    // The cut is made at the first question mark, so a/b?key=K is shown as a/b?… and nothing of
    // the query reaches an error text.
    if (ai::http::request_carries_credential(parsed, {}))
        text::push_sanitized_text(std::string(url.substr(0, url.find('?'))) + "?…", shown);
    else
        text::push_sanitized_text(url, shown);
    return shown;
}

// The held slot; dropping it unlocks and closes the slot file.
class HeldOccupancy final : public CheckoutOccupancy {
public:
    explicit HeldOccupancy(state::OccupancySlot slot) : m_slot(std::move(slot)) {}

private:
    // Released by its own destructor, which the virtual destructor of CheckoutOccupancy reaches
    // when the caller drops the base pointer.
    state::OccupancySlot m_slot;
};

} // namespace

// Success has two forms: a null pointer outside a repository and a held slot inside one, so test
// the pointer before using it. The caller must keep the result for as long as the checkout counts
// as occupied.
Result<std::unique_ptr<CheckoutOccupancy>> register_session_occupancy(const fs::path& dir,
                                                                      std::optional<uint32_t> parent)
{
    const std::optional<state::RepoLocation> dirs = QUARNEL_TRY(state::git_repo_discover(dir));
    if (!dirs)
        return std::unique_ptr<CheckoutOccupancy>();
    // The 0 passed without a parent is only a filler; the flag before it says whether the number
    // counts.
    state::OccupancySlot slot =
        QUARNEL_TRY(state::session_occupancy_take(dirs->git_dir, parent.has_value(), parent.value_or(0)));
    return std::unique_ptr<CheckoutOccupancy>(std::make_unique<HeldOccupancy>(std::move(slot)));
}

// For a session ab1 in /w with the shell elsewhere, the second line is cd '/w' && quarnel --resume
// ab1; without a move it starts at quarnel. The id is made terminal-safe before it is quoted for
// the shell.
std::string resume_hint_text_for(std::string_view id, const fs::path& cwd, const std::optional<std::string>& pwd)
{
    std::string text(state::translate_ui_text("Resume this session with:"));
    std::string safe_id;
    if (text::text_is_terminal_safe(id))
        safe_id = id;
    else
        text::push_sanitized_text(id, safe_id);

    std::string dir;
    text::utf8_append_lossy(dir, cwd.native());

    // A directory whose name would put control characters on the terminal gets the short form,
    // without the `cd` line.
    bool moved = false;
    // Without PWD there is nothing to compare with, so no `cd` is offered.
    if (pwd && text::text_is_terminal_safe(dir)) {
        fs::path shell_dir(*pwd);
        // PWD may reach the directory through a symbolic link. Resolving it first keeps such a
        // shell from counting as moved; when that fails, PWD is compared as it stands.
        if (Result<fs::path> canonical = platform::canonical_path(shell_dir))
            shell_dir = std::move(*canonical);
        moved = !agent::path_components_equal(shell_dir, cwd);
    }
    text += '\n';
    if (moved) {
        text += "cd ";
        text += text::shell_single_quoted(dir);
        text += " && ";
    }
    text += "quarnel --resume ";
    text += text::shell_word(safe_id);
    text += '\n';
    return text;
}

std::string resume_hint_text(std::string_view id)
{
    return resume_hint_text_for(id, current_dir_or_dot(), platform::env_var("PWD"));
}

void rpc_serve_install(RpcServe serve)
{
    const std::lock_guard guard(hooks_lock());
    rpc_serve_slot() = std::move(serve);
}

Result<void> rpc_session_launch(RpcServeRequest request, const state::EnvSource& env)
{
    RpcServe serve;
    {
        // The function is copied under the lock and called after it is released. Held through the
        // loop, the lock would block every rpc_serve_install until the server ended.
        const std::lock_guard guard(hooks_lock());
        serve = rpc_serve_slot();
    }
    if (!serve)
        return std::unexpected(Error::not_available("the JSON-RPC server"));
    // When the environment names no directory, the one already in the request stays.
    if (std::optional<fs::path> config_dir = state::config_dir_from_env(env))
        request.config_dir = std::move(config_dir);
    return serve(request);
}

Result<std::string> http_get_bytes_within(std::string_view url, std::chrono::nanoseconds timeout, uint64_t body_max,
                                          const ai::http::ProgressFn& progress)
{
    ai::http::HttpResult<ai::http::HttpUrl> parsed = ai::http::http_url_parse(url);
    if (!parsed)
        return std::unexpected(Error::invalid(ai::http::describe_provider_error(parsed.error())));
    // Must come before the parsed address is moved into the client, since the credential check
    // reads it.
    const std::string shown = shown_url(url, *parsed);
    ai::http::HttpClient client;
    client.origin = std::move(*parsed);
    const ai::http::HeaderList headers;
    const ai::http::HttpRequest request{"GET", headers, "", body_max};
    ai::http::HttpResult<ai::http::HttpResponse> answer = ai::http::http_request(client, request, timeout, progress);
    if (!answer)
        return std::unexpected(Error::invalid(shown + ": " + ai::http::describe_provider_error(answer.error())));
    // Only 200 counts as success: a 204 or a redirect status that reaches this point becomes an
    // error ending in its number.
    if (answer->status != 200)
        return std::unexpected(Error::invalid(shown + ": " + std::to_string(answer->status)));
    return std::move(answer->body);
}

// Applies the default limits: 15 seconds, and 16 times 1,048,576, that is 16,777,216 bytes.
Result<std::string> http_get_bytes(std::string_view url)
{
    return http_get_bytes_within(url, HTTP_GET_TIMEOUT, HTTP_GET_BODY_MAX);
}

} // namespace quarnel::session
