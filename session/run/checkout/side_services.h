// session/run/checkout/side_services.h: small services a run calls around its session: holding
// the checkout's occupancy slot, the resume hint, the hand-over of a prepared session to the
// JSON-RPC server, and a plain download; main thread.
#pragma once

#include "ai/http/client.h"
#include "agent/connection_result.h"
#include "session/interrupt.h"
#include "state/env_source.h"
#include "platform/error.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::turn {
class SwitchConnector; // turn/run/limits_switch.h
} // namespace quarnel::turn

namespace quarnel::session {

struct Invocation; // session/invocation.h

// The run's hold on its checkout's occupancy slot; released when dropped.
class CheckoutOccupancy {
public:
    virtual ~CheckoutOccupancy() = default;
};

// The run's slot in the occupancy gate under the checkout's own git directory: none when `dir`
// is in no git repository (no gate is touched), else the held slot, or the discovery's or the
// gate's error unchanged. `parent` is the process id of the parent task when one names this
// process (QUARNEL_TASK_PARENT, else QUARNEL_TASK_WATCH).
Result<std::unique_ptr<CheckoutOccupancy>> register_session_occupancy(const std::filesystem::path& dir,
                                                                      std::optional<uint32_t> parent);

// "Resume this session with:" and the line that resumes session `id`, with a `cd` to the
// current directory first when the shell's PWD names another one. Never fails.
std::string resume_hint_text(std::string_view id);
// The same decision over given values (the current directory, PWD when set).
std::string resume_hint_text_for(std::string_view id, const std::filesystem::path& cwd,
                                 const std::optional<std::string>& pwd);

// The session the set-up prepared for the JSON-RPC server.
struct RunSession;

// What the server loop receives: the session and its connection, the working and configuration
// directories, whether the client shows the model's questions to a person, the interrupt flag and
// standard input. Everything is lent for the loop's run.
struct RpcServeRequest {
    RunSession& session;
    // Never empty; shared with the session's own model handle, through which the checker asks.
    std::shared_ptr<agent::ProviderConnection> connection;
    std::filesystem::path cwd;
    std::optional<std::filesystem::path> config_dir;
    bool questions = false;
    CancelFlag interrupt;
    InterruptibleStdin& input;
    // Why no connection could be made (no usable key, …); the server still answers, and the
    // methods that need the model refuse with this reason.
    std::optional<std::string> unusable = {};
    // The command line the session was set up from: a connection made again (a renewed sign-in,
    // another account) follows its rules (`--url`). None: the environment's alone.
    const Invocation* invocation = nullptr;
    // The link to the accounts: connects another account or model when the client switches
    // models. None when models may not be switched (recorded answers, no run target).
    std::shared_ptr<turn::SwitchConnector> accounts = {};
};

// The JSON-RPC server loop: success when its input ended or the interrupt flag stopped it, else
// the I/O error that ended it. Installed by the server; until then "the JSON-RPC server: not
// available yet".
using RpcServe = std::function<Result<void>(RpcServeRequest& request)>;
void rpc_serve_install(RpcServe serve);

// Hands the prepared session to the server; the configuration directory is resolved again from
// the environment and replaces the request's when found.
Result<void> rpc_session_launch(RpcServeRequest request, const state::EnvSource& env);

// A plain download takes at most this long and accepts at most this much.
inline constexpr std::chrono::seconds HTTP_GET_TIMEOUT{15};
inline constexpr uint64_t HTTP_GET_BODY_MAX = 16u << 20;

// One GET of `url` without headers on a fresh client: the body of a 200 answer; else
// "{url}: {status}", "{url}: {transport error}", or the parse error of a bad address. Nothing is
// retried beyond the transport's one resend on a stale connection. A key in the query travels
// only where credentials may go, and is never shown: errors name the address without its query.
Result<std::string> http_get_bytes(std::string_view url);
// The same within the given limits; `progress` hears the body's bytes as they arrive.
Result<std::string> http_get_bytes_within(std::string_view url, std::chrono::nanoseconds timeout, uint64_t body_max,
                                          const ai::http::ProgressFn& progress = {});

} // namespace quarnel::session
