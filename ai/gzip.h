// ai/gzip.h: gzip members written in one pass with a single fixed-code DEFLATE block, and the
// CRC-32 they carry; pure functions, any thread.
//
// The compressor trades ratio for speed and size: one table of recent positions, no hash
// chains, fixed Huffman codes. It serves large request bodies, where repeated JSON text
// compresses well enough this way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace quarnel::ai {

inline constexpr size_t GZIP_HEADER_BYTES = 10;
inline constexpr size_t GZIP_TRAILER_BYTES = 8;
// How far back a match may reach, and how long it may be.
inline constexpr size_t GZIP_WINDOW_BYTES = 32768;
inline constexpr size_t GZIP_MAX_MATCH = 258;
inline constexpr size_t GZIP_MIN_MATCH = 3;
// Positions remembered by the matcher: one per 13-bit key.
inline constexpr size_t GZIP_TABLE_ENTRIES = 8192;

// The CRC-32 of gzip and zlib (reflected polynomial 0xEDB88320), continued from `crc`: pass
// the previous result to checksum data in pieces, 0 to start.
uint32_t crc32_update(uint32_t crc, std::string_view bytes);
inline uint32_t crc32(std::string_view bytes) { return crc32_update(0, bytes); }

// A whole gzip member: header (no name, time 0, unknown system), one final fixed-code block,
// CRC-32 and the length modulo 2^32.
std::string gzip_compress(std::string_view bytes);

// Reads exactly one gzip member (RFC 1952: method 8, no reserved flags, optional extra field,
// name, comment and header CRC, which is checked) into `out`, inflating at most `limit` bytes,
// then checks the CRC-32 and the length; nothing may follow the member. The failure is its
// person's text: "gzip body is truncated", "gzip header is invalid", "gzip DEFLATE block is
// invalid", "gzip Huffman code is invalid", "gzip back-reference is out of range", "gzip body
// exceeds the decompressed cap", "gzip checksum mismatch", "gzip length mismatch", "bytes after
// the gzip member".
std::expected<void, std::string_view> gzip_member_read(std::string_view member, std::string& out, size_t limit);

} // namespace quarnel::ai
