// ai/http/message.h: the HTTP/1.1 request head and small header and duration texts of answers;
// pure functions, any thread.
#pragma once

#include "text/ascii.h"
#include "text/white_space.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/http/url.h"

namespace quarnel::ai::http {

// (name, value) pairs in order; names as sent, compared without regard to ASCII case.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The program's version, "0.1.0", as the build stamped it.
std::string_view program_version_text();
// "quarnel/" and the version.
std::string user_agent_text();

// accept "*/*" and the user agent: the defaults of an ordinary request.
HeaderList default_request_headers();

// Token characters of methods and header names: ASCII letters, digits and !#$%&'*+-.^_`|~.
bool is_token_text(std::string_view text);
// A header value may hold any byte but the controls 0x00-0x1F (tab allowed) and 0x7F.
bool is_header_value_text(std::string_view text);
// True when the method and every header are well formed.
bool request_is_well_formed(std::string_view method, const HeaderList& headers);

struct RequestHead {
    std::string head;          // the head, with the body appended when it is small
    std::string_view separate; // the body when it is written after the head, else empty
};

// Bodies up to this size leave in the same write as the head.
inline constexpr size_t INLINE_BODY_LIMIT = 65536;

// method SP path " HTTP/1.1", host (with the port when not the scheme's default), each default
// the caller does not override, the caller's headers in order, content-length (also "0").
RequestHead request_head_write(const HttpUrl& origin, std::string_view method, const HeaderList& headers,
                               std::string_view body, const HeaderList& defaults);

// The first value whose name equals `name` without regard to ASCII case.
std::optional<std::string_view> header_find(const HeaderList& headers, std::string_view name);

// "45s", "1h30m", "2days", "1.5s" as whole seconds (a fraction of a second counts as one);
// none for anything else, including "30ms", "90" and fractions of larger units.
std::optional<uint64_t> duration_text_seconds(std::string_view text);

// Text helpers shared by the answer readers.
using text::ascii_equal_nocase;
using text::ascii_lower;

} // namespace quarnel::ai::http
