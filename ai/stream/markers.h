// ai/stream/markers.h: holds back, while an answer streams, the trailer that the program reads
// after the turn (a follow-ups block, a bracketed line, the marker lines after them) and hands
// every other piece of text on; one scanner per text block, used on the thread that reads the
// stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quarnel::ai {

// The most text a scanner holds back before it gives up on a trailer.
inline constexpr size_t MARKER_PENDING_LIMIT = 24704;
// The opening tag counts the line feed before it; at the start of a block, and at a "<" in the
// middle of a line, that line feed counts as seen.
inline constexpr std::string_view FOLLOW_UPS_OPEN = "\n<quarnel-follow-ups>";
inline constexpr std::string_view FOLLOW_UPS_CLOSE = "</quarnel-follow-ups>";

// Where the content of a follow-ups block stands, read as a JSON array of strings.
enum class FollowUpsState : uint8_t {
    Start,
    ExpectString,
    InString,
    AfterBackslash,
    AfterString,
    AfterArray,
    Invalid,
    AfterLt,
};

enum class TrailerKind : uint8_t { None, FollowUps, Bracket };

struct MarkerScan {
    std::string pending;     // the text held back
    uint64_t tag_matched = 1; // bytes of FOLLOW_UPS_OPEN matched; 1 at a line start, 21 inside a block
    // Where, in `pending`, the text after a held trailer candidate begins; 0 when none is held.
    uint64_t line_start = 0;
    uint64_t released = 0; // bytes handed on from trailer lines
    bool pass_through = false;
    bool swallow = false;
    bool fed = false;
    bool bracket_line = false;
    // The last marker line was "CHECK:", "PAIR:" or "GOAL:", whose following lines belong to it.
    bool trailer_continues = false;
    FollowUpsState block_state = FollowUpsState::Start;
    // 0 at a line start, 1 on the line that ends a follow-ups block, 2 reading what may become a
    // marker name, 3 on a marker line, 4 on a continuation line, 5 on a line of white space.
    uint8_t trailer_state = 0;
    TrailerKind candidate = TrailerKind::None;
    // The follow-ups block ended at a line feed inside one of its strings.
    bool block_ended_in_string = false;
    // The follow-ups block ended with its closing tag: only then are marker lines after it shown.
    bool block_closed = false;
    // A blank line came after the last marker line.
    bool blank_since_marker = false;
    uint64_t current_line = 0; // where, in `pending`, the line being judged begins
    uint64_t block_content = 0; // where, in `pending`, a follow-ups block's content begins
};

// Where the visible pieces go.
struct MarkerOutput {
    void* context = nullptr;
    void (*emit)(void* context, std::string_view piece) = nullptr;

    void operator()(std::string_view piece) const { emit(context, piece); }
};

// A scanner at the start of a block, its pending buffer reserved at the limit.
MarkerScan marker_scan_new();

// Feeds one piece of a block's new text; hands the visible pieces to `out` in order.
void turn_markers_parse(MarkerScan& scan, std::string_view piece, MarkerOutput out);

// Used when another block becomes current: drops what is held (the caller has shown it) and
// hands every later piece on unchanged.
void turn_markers_reset(MarkerScan& scan);

// True for "ULTRA:", "GOAL:", "CHECK:", "HYPOTHESIS:", "RESULT:" and "PAIR:" exactly.
bool turn_markers_match_name(std::string_view text);

} // namespace quarnel::ai
