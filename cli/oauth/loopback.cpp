// cli/oauth/loopback.cpp: the redirect receiver, its wait and the pasted-callback reader.
#include "cli/oauth/loopback.h"

#include "cli/oauth/requests.h"
#include "platform/console.h"
#include "text/terminal_safe.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <chrono>

namespace quarnel::cli {

namespace {

constexpr std::string_view DONE_PAGE =
    "<!doctype html><meta charset=utf-8><title>quarnel</title><body style=\"font:16px system-ui;padding:3rem\">"
    "<h1>Done</h1><p>You can close this tab and go back to the terminal.</p>";
constexpr size_t REQUEST_LIMIT = 2048;
constexpr int REQUEST_TIME_LIMIT_MS = 5000;
constexpr auto REDIRECT_DEADLINE = std::chrono::seconds(300);

// Equal lengths are compared over every byte, so the time does not tell where they differ.
bool constant_time_equal(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}


std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && text::is_ascii_white_space(s[i]))
            ++i;
        const size_t start = i;
        while (i < s.size() && !text::is_ascii_white_space(s[i]))
            ++i;
        if (i > start)
            out.push_back(s.substr(start, i - start));
    }
    return out;
}

// The request up to the end of its headers, within the time limit in all; none when it could
// not be read (the connection is then just closed).
std::optional<std::string> read_request(platform::AcceptedConnection& connection)
{
    if (!connection.set_blocking())
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(REQUEST_TIME_LIMIT_MS);
    std::string bytes;
    uint8_t buffer[REQUEST_LIMIT];
    while (bytes.size() < REQUEST_LIMIT && bytes.find("\r\n\r\n") == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        auto got = connection.receive_within(std::span<uint8_t>(buffer, REQUEST_LIMIT - bytes.size()),
                                             static_cast<int>(left.count()));
        if (!got)
            return std::nullopt;
        if (*got == 0)
            break; // the peer shut its side: what came is the request
        bytes.append(reinterpret_cast<const char*>(buffer), *got);
    }
    std::string text;
    text::utf8_append_lossy(text, bytes);
    return text;
}

struct Handled {
    std::optional<std::string> code;  // a 200 answer: the wait ends with it
    std::optional<std::string> error; // the service refused: the wait ends with this text
};

Handled serve_request(const LoopbackListener& listener, platform::AcceptedConnection& connection)
{
    const auto request = read_request(connection);
    if (!request)
        return {};
    const auto parts = words(std::string_view(*request).substr(0, request->find('\n')));
    const std::string_view method = parts.size() > 0 ? parts[0] : std::string_view{};
    const std::string_view target = parts.size() > 1 ? parts[1] : std::string_view{};
    const std::string_view path = target.substr(0, target.find('?'));
    bool match = false;
    if (listener.numeric_form) {
        const auto state = url_query_param(target, "state");
        match = path == "/callback" && state && constant_time_equal(*state, listener.secret);
    } else {
        match = path.starts_with("/callback/") && constant_time_equal(path.substr(10), listener.secret);
    }
    const auto code = url_query_param(target, "code");
    Handled handled;
    std::string_view status = "404 Not Found";
    std::string_view body = "quarnel";
    if (method == "GET" && match) {
        if (code && !code->empty()) {
            status = "200 OK";
            body = DONE_PAGE;
            handled.code = *code;
        } else {
            status = "400 Bad Request";
            // The service sent the person back with a refusal: waiting longer cannot succeed.
            if (auto error = url_query_param(target, "error"); error && !error->empty()) {
                std::string reason = http_answer_summary(*error);
                if (auto about = url_query_param(target, "error_description"); about && !about->empty())
                    reason += " (" + http_answer_summary(*about) + ")";
                handled.error = "the sign-in was refused in the browser: " + reason;
            }
        }
    } else if (match) {
        status = "405 Method Not Allowed";
    }
    const std::string answer = "HTTP/1.1 " + std::string(status) + "\r\ncontent-type: text/html; charset=utf-8\r\n"
        + "content-length: " + std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + std::string(body);
    (void)connection.send_all(answer);
    return handled;
}

class TerminalPaste final : public ConsolePaste {
public:
    std::string pending_bytes() override { return platform::stdin_pending_bytes(); }

private:
    platform::EchoOff m_echo{platform::InputLines::ByteAtATime};
};

} // namespace

OAuthResult<LoopbackListener> oauth_loopback_listen(uint16_t port, std::string secret, bool numeric_form,
                                                    std::optional<std::string> fixed_redirect)
{
    const auto fail = [](const Error& error) { return "cannot open the receiver: " + error.message(); };
    auto v4 = platform::LoopbackListener::open(platform::AddressFamily::V4, port);
    if (!v4)
        return std::unexpected(fail(v4.error()));
    auto bound = v4->local_port();
    if (!bound)
        return std::unexpected(fail(bound.error()));
    LoopbackListener listener;
    listener.sockets.push_back(std::move(*v4));
    if (auto v6 = platform::LoopbackListener::open(platform::AddressFamily::V6, *bound))
        listener.sockets.push_back(std::move(*v6));
    for (auto& socket : listener.sockets)
        if (auto switched = socket.set_nonblocking(); !switched)
            return std::unexpected(fail(switched.error())); // the sockets close with `listener`
    listener.secret = std::move(secret);
    listener.fixed_redirect = std::move(fixed_redirect);
    listener.port = *bound;
    listener.numeric_form = numeric_form;
    return listener;
}

std::string loopback_redirect_uri(const LoopbackListener& listener)
{
    if (listener.fixed_redirect)
        return *listener.fixed_redirect;
    if (listener.numeric_form)
        return "http://127.0.0.1:" + std::to_string(listener.port) + "/callback";
    return "http://localhost:" + std::to_string(listener.port) + "/callback/" + listener.secret;
}

std::unique_ptr<ConsolePaste> terminal_console_paste() { return std::make_unique<TerminalPaste>(); }

std::optional<std::string> console_line_poll(ConsolePaste* paste, ConsoleLine& line)
{
    if (!paste)
        return std::nullopt;
    std::string bytes = std::move(line.unread);
    line.unread.clear();
    bytes += paste->pending_bytes();
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r' || c == '\n') {
            line.unread = bytes.substr(i + 1);
            // A terminal may pass C1 controls and direction overrides through in a pasted line.
            std::string finished = text::text_without_unsafe(line.text);
            line.text.clear();
            return finished;
        }
        if (c == 8 || c == 127) {
            // One whole character goes, not one byte of it.
            while (!line.text.empty() && (static_cast<unsigned char>(line.text.back()) & 0xC0) == 0x80)
                line.text.pop_back();
            if (!line.text.empty())
                line.text.pop_back();
            continue;
        }
        if (c < 0x20)
            continue;
        line.text += static_cast<char>(c);
    }
    return std::nullopt;
}

OAuthResult<std::string> pasted_callback_parse(std::string_view pasted, std::string_view expected_state,
                                               bool bare_code_allowed)
{
    std::string_view text = text::trim_ascii_white_space(pasted);
    if (text.starts_with("curl ")) {
        for (const std::string_view word : words(text)) {
            if (word.starts_with("http://") || word.starts_with("https://") || word.starts_with("/callback")) {
                text = word;
                break;
            }
        }
    }
    if (text.empty())
        return std::unexpected(std::string("nothing was pasted — the code or the callback URL is needed"));
    if (text.find('?') == std::string_view::npos) {
        if (bare_code_allowed)
            return std::string(text);
        return std::unexpected(
            std::string("a bare code is only taken with --paste: the default sign-in waits for the browser's callback"));
    }
    text = text.substr(0, text.find('#'));
    std::optional<std::string> state = url_query_param(text, "state");
    if (!state || state->empty()) {
        state.reset();
        const std::string_view before = text.substr(0, text.find('?'));
        const size_t at = before.find("/callback/");
        if (at != std::string_view::npos)
            state = url_query_decode(before.substr(at + 10));
    }
    if (!state)
        return std::unexpected(
            std::string("the pasted callback URL has no state — run `quarnel login devin --paste` again"));
    if (!constant_time_equal(*state, expected_state))
        return std::unexpected(std::string("the pasted callback URL belongs to another sign-in: its state is not the "
                                           "one asked for — run `quarnel login devin --paste` again"));
    auto code = url_query_param(text, "code");
    if (!code || code->empty())
        return std::unexpected(
            std::string("the pasted callback URL has no code — run `quarnel login devin --paste` again"));
    return *code;
}

OAuthResult<std::string> oauth_wait_redirect(LoopbackListener& listener, ConsolePaste* paste, const ConsoleWriter& out)
{
    out("waiting for the confirmation (or paste the callback URL here)…\n");
    const auto deadline = std::chrono::steady_clock::now() + REDIRECT_DEADLINE;
    ConsoleLine line;
    for (;;) {
        bool handled_one = false;
        for (auto& socket : listener.sockets) {
            auto accepted = socket.accept_pending();
            if (!accepted)
                return std::unexpected("the receiver does not answer: " + accepted.error().message());
            if (!*accepted)
                continue;
            handled_one = true;
            Handled handled = serve_request(listener, **accepted);
            if (handled.code)
                return std::move(*handled.code);
            if (handled.error)
                return std::unexpected(std::move(*handled.error));
        }
        if (auto typed = console_line_poll(paste, line); typed && !text::trim_ascii_white_space(*typed).empty())
            return pasted_callback_parse(*typed, listener.secret, false);
        if (handled_one)
            continue;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(std::string("the browser did not answer in time"));
        if (auto waited = sign_in_wait(std::chrono::milliseconds(50)); !waited)
            return std::unexpected(waited.error());
    }
}

OAuthResult<std::string> oauth_wait_redirect(LoopbackListener& listener, bool console_paste_allowed,
                                             const ConsoleWriter& out)
{
    std::unique_ptr<ConsolePaste> paste = console_paste_allowed ? terminal_console_paste() : nullptr;
    return oauth_wait_redirect(listener, paste.get(), out);
}

} // namespace quarnel::cli
