// ai/code_assist/gzip_choice.h: whether a Cloud Code Assist body goes out gzip-compressed, and
// the process-wide list of hosts that refused it; any thread (the list has its own lock).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ai/http/message.h"
#include "ai/http/transport_error.h"

namespace quarnel::ai::code_assist {

// Smaller bodies are sent as they are.
inline constexpr size_t GZIP_MIN_BODY_BYTES = 32768;

// Remembers, until the process ends, that the host (ASCII letters lower-cased) refused gzip.
void gzip_refusing_hosts_add(std::string_view host);
// True when the host, ASCII letters lower-cased, is on that list.
bool gzip_refusing_hosts_contains(std::string_view host);

struct GzipBody {
    std::string body;        // the gzip member
    http::HeaderList headers; // the caller's headers plus ("content-encoding", "gzip")
};

// The compressed body and its headers when the body is at least 32 KiB, the host has not
// refused gzip, the headers name no content-encoding and the member is smaller than the body;
// otherwise nothing, and the body goes out as it is.
std::optional<GzipBody> code_assist_gzip_choice(std::string_view host, const http::HeaderList& headers,
                                                std::string_view body);

// True when the answer to a compressed body says the host cannot take gzip: an HttpStatus
// error before any event arrived, with status 415 or 501, or 400 whose body mentions gzip,
// content-encoding, decompressing or invalid JSON (any letter case).
bool code_assist_is_gzip_refusal(const http::TransportError& error, bool event_seen);

} // namespace quarnel::ai::code_assist
