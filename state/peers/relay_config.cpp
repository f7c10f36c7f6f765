#include "state/peers/relay_config.h"

#include "state/lang/lang.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_host_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_';
}

Error relay_error(std::string_view what, std::string_view text)
{
    std::string message(translate_ui_text(what));
    message += ": \"";
    message += text;
    message += "\"";
    return Error::invalid(std::move(message));
}

Error pin_error(std::string_view what)
{
    return Error::invalid(std::string(translate_ui_text(what)));
}

} // namespace

Result<RelayAddress> relay_url_parse(std::string_view text)
{
    const std::string_view url = text::trim_unicode_white_space(text);
    RelayAddress address;
    std::string_view rest;
    if (url.starts_with("tls://")) {
        address.scheme = RelayScheme::Tls;
        address.port = RELAY_TLS_DEFAULT_PORT;
        rest = url.substr(6);
    } else if (url.starts_with("wss://")) {
        address.scheme = RelayScheme::Wss;
        address.port = RELAY_WSS_DEFAULT_PORT;
        rest = url.substr(6);
    } else {
        return std::unexpected(relay_error("a relay address begins with tls:// or wss://", url));
    }

    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    if (slash != std::string_view::npos)
        address.path = std::string(rest.substr(slash));

    std::string_view host;
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return std::unexpected(relay_error("the relay address has an unclosed [", url));
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':')
                return std::unexpected(relay_error("the relay address has text after its host", url));
            port = after.substr(1);
            has_port = true;
        }
        for (char c : host)
            if (!is_hex_digit(c) && c != ':' && c != '.')
                return std::unexpected(relay_error("the relay address has an invalid host", url));
    } else {
        const size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            has_port = true;
        }
        for (char c : host)
            if (!is_host_char(c))
                return std::unexpected(relay_error("the relay address has an invalid host", url));
    }
    if (host.empty())
        return std::unexpected(relay_error("the relay address has no host", url));
    if (has_port) {
        uint32_t value = 0;
        if (port.empty() || port.size() > 5)
            return std::unexpected(relay_error("the relay address has an invalid port", url));
        for (char c : port) {
            if (c < '0' || c > '9')
                return std::unexpected(relay_error("the relay address has an invalid port", url));
            value = value * 10 + static_cast<uint32_t>(c - '0');
        }
        if (value == 0 || value > 65535)
            return std::unexpected(relay_error("the relay address has an invalid port", url));
        address.port = static_cast<uint16_t>(value);
    }
    for (char c : address.path)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return std::unexpected(relay_error("the relay address has an invalid path", url));
    address.host = std::string(host);
    return address;
}

Result<void> relay_pin_check(std::string_view text)
{
    const std::string_view pin = text::trim_unicode_white_space(text);
    std::string_view digits;
    if (pin.starts_with("sha256:") || pin.starts_with("SHA256:"))
        digits = pin.substr(7);
    else
        return std::unexpected(pin_error("a relay pin begins with sha256:"));
    size_t count = 0;
    for (char c : digits) {
        if (c == ' ' || c == ':')
            continue;
        if (!is_hex_digit(c))
            return std::unexpected(pin_error("a relay pin holds only hex digits after sha256:"));
        if (++count > 64)
            return std::unexpected(pin_error("a relay pin has more than 64 hex digits"));
    }
    if (count < 64)
        return std::unexpected(pin_error("a relay pin has fewer than 64 hex digits"));
    return {};
}

uint8_t peers_remote_parse(std::string_view text)
{
    const std::string_view word = text::trim_unicode_white_space(text);
    if (word == "off")
        return 0;
    if (word == "own")
        return 1;
    return 2;
}

} // namespace quarnel::state
