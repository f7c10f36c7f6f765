// state/peers/pane_rpc.cpp: pane host registration and one request over its local socket.
#include "state/peers/pane_rpc.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <array>
#include <chrono>

#include "json/reader.h"
#include "platform/local_socket.h"

namespace quarnel::state {
namespace {

constexpr size_t REPLY_PIECE = 512;
constexpr size_t REPLY_MAX = 4096;
// A host that has not answered whole within this time loses the reply, not the session.
constexpr std::chrono::milliseconds REPLY_WAIT{2000};

// A variable that is not valid UTF-8 counts as unset.
std::string trimmed_var(const EnvSource& env, std::string_view name) {
    auto value = env.var(name);
    if (!value || !text::utf8_is_valid(*value))
        return std::string();
    return std::string(text::trim_unicode_white_space(*value));
}

} // namespace

std::string pipe_name_build(std::string_view path) { return std::string(path); }

std::optional<PaneHost> pane_host_from_env(const EnvSource& env, uint64_t now_ms) {
    if (trimmed_var(env, "TOLVY_ENV") != "1")
        return std::nullopt;
    std::string socket_path = trimmed_var(env, "TOLVY_SOCKET_PATH");
    std::string pane_id = trimmed_var(env, "TOLVY_PANE_ID");
    if (socket_path.empty() || pane_id.empty())
        return std::nullopt;
    PaneHost registration;
    registration.pipe_path = pipe_name_build(socket_path);
    registration.pane_id = std::move(pane_id);
    registration.source = env.var("DROVIK_MUX") == std::optional<std::string>("1") ? "drovik:quarnel" : "tolvy:quarnel";
    registration.counter = now_ms > UINT64_MAX / 1000 ? UINT64_MAX : now_ms * 1000;
    return registration;
}

bool pane_reply_ok(std::string_view reply) {
    size_t newline = reply.find('\n');
    json::JsonReader reader(reply.substr(0, newline));
    if (!json::json_begin_object(reader))
        return false;
    // Bounded by the reply's length: every step consumes bytes or fails.
    for (;;) {
        auto key = json::json_next_key(reader);
        if (!key)
            return false;
        if (!*key)
            return true;
        if (json::json_key_equals(**key, "error"))
            return false;
        if (!json::json_skip_value(reader))
            return false;
    }
}

std::optional<std::string> pane_rpc_call(const PaneHost& host, std::string_view request) {
    auto socket = platform::LocalSocket::connect_same_user(host.pipe_path);
    if (!socket || !socket->write_all(request))
        return std::nullopt;
    std::string reply;
    std::array<char, REPLY_PIECE> piece;
    auto deadline = std::chrono::steady_clock::now() + REPLY_WAIT;
    while (reply.size() < REPLY_MAX && reply.find('\n') == std::string::npos) {
        size_t room = std::min(piece.size(), REPLY_MAX - reply.size());
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto n = socket->read_some(std::span<char>(piece.data(), room), static_cast<int>(left.count()));
        if (!n)
            return std::nullopt;
        if (*n == 0)
            break;
        reply.append(piece.data(), *n);
    }
    std::string line = reply.substr(0, reply.find('\n'));
    if (!pane_reply_ok(line))
        return std::nullopt;
    return line;
}

bool pane_rpc_send(std::string_view line, PaneHost& registration) {
    if (pane_rpc_call(registration, line))
        return true;
    ++registration.failures;
    return false;
}

} // namespace quarnel::state
