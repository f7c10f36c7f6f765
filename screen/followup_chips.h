// screen/followup_chips.h: the rows of the follow-ups block: one chip per follow-up (its key
// cell, mark and stars), the row shown while they are refreshed, and the key hint in the longest
// wording that fits. UI thread; pure over what they are given.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen/window_box.h"

namespace quarnel::screen {

// One row of the block.
struct FollowUpChip {
    std::string_view text;
    char key = '0';          // '0' the refresh row, '1'-'8' the follow-ups in order
    bool selected = false;   // marked by the person
    bool inactive = false;   // the input holds text: nothing can be picked
    bool refreshing = false; // a refresh runs
    uint8_t stars = 0;       // the follow-up's rank, 0 to 3
    uint8_t max_stars = 0;   // the highest rank of the block, 0 when none is ranked
};

// One wording of the key hint: `prefix` in bold prompt, then in dim `lead`, "1-" and the choice
// digit when present, and `tail`.
struct KeyHintVariant {
    std::string_view prefix;
    std::string_view lead;
    std::optional<uint8_t> choice_digit;
    std::string_view tail;
    // Characters of the three texts, and 3 for "1-N".
    uint64_t width() const;
    bool operator==(const KeyHintVariant&) const = default;
};

// Writes the chip at the block's width `width` into the next frame line.
void followup_chip_row(const WindowRoles& roles, const FollowUpChip& chip, uint64_t width,
                       render::FrameLines& lines);
// The star column of an active chip: its stars in the rank's colour, padded to the column.
void followup_star_cell(const WindowRoles& roles, const FollowUpChip& chip, std::string& line);
// The row that stands for the refresh row while a refresh runs: the key cell, the bouncing gauge,
// "Refreshing follow-ups…" and the time since the refresh was asked for.
void followup_refreshing_row(const WindowRoles& roles, std::optional<uint64_t> elapsed_ms, uint64_t width,
                             render::FrameLines& lines);

// The hints while the chips are inactive and while a refresh runs, in the longest form that fits.
std::string_view followup_erase_hint(uint64_t width);
std::string_view followup_cancel_hint(uint64_t width);
// The key hint for the block: what Enter does with a selection or in goal mode, the choice keys.
KeyHintVariant followup_key_hint(bool any_selected, bool goal_mode, size_t count, uint64_t width);
// The first of the variants not wider than `width`, else `last_resort`.
KeyHintVariant followup_pick_variant(std::span<const KeyHintVariant, 3> variants, KeyHintVariant last_resort,
                                     uint64_t width);

} // namespace quarnel::screen
