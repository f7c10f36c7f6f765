// ai/http/response_reader.h: incremental parser of one HTTP/1.1 answer (heads, framing, chunks,
// trailers) under fixed metadata limits; lives inside one exchange on one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ai/http/message.h"
#include "ai/http/transport_error.h"

namespace quarnel::ai::http {

// Heads (interim ones included) and trailers together, and each chunk-size line on its own.
inline constexpr size_t METADATA_LIMIT = 65536;

enum class Framing : uint8_t { Head, ChunkSize, ChunkData, ChunkEnd, Trailers, Length, UntilClose, Done };

struct ResponseReader {
    Framing framing = Framing::Head;
    uint64_t remaining = 0; // ChunkData and Length: bytes left
    bool head_done = false;
    uint16_t status = 0;
    bool http11 = false;
    bool head_request = false;
    HeaderList headers;
    size_t metadata_bytes = 0;
    std::string pending;
    size_t head_scan = 0; // where the search for the end of the head resumes
    bool leftover = false;
    bool anything_received = false;
};

// Parses one complete head (status line, header lines, blank line). An interim 1xx answer other
// than 101 leaves the reader in Head; a final one sets status, headers and framing.
HttpResult<void> answer_head_parse(ResponseReader& reader, std::string_view head);

// The size of a chunk-size line (without CR LF); extensions after ";" are ignored.
HttpResult<uint64_t> chunk_size_parse(std::string_view line);

// Consumes what it can of `pending`; decoded body bytes are appended to `body`. Sets `leftover`
// when the answer ended with bytes still pending.
HttpResult<void> response_reader_parse(ResponseReader& reader, std::string& body);

// The content-length of the final head as a number, when it holds one.
std::optional<uint64_t> content_length_of(const HeaderList& headers);

// A text as a quoted literal with escapes, as error messages show a bad value.
std::string quoted_for_message(std::string_view text);

} // namespace quarnel::ai::http
