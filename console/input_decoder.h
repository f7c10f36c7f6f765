// console/input_decoder.h: turns the terminal's input bytes into `InputEvent`s: keys in the
// legacy and the kitty forms, SGR mouse reports, bracketed paste, focus and size reports and the
// replies to the start-up queries; unknown sequences are dropped. Owned by the UI thread.
#pragma once

#include "console/input_event.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::console {

struct InputDecoder {
    // Bytes received and not yet dropped; the first `pos` are consumed.
    std::string buf;
    size_t pos = 0;
    // A lone ESC was taken out as the Esc key after its wait; cleared by the next feed.
    bool esc_taken = false;
    // The last feed ended with ESC.
    bool tail_esc = false;
    // The last decoded or dropped sequence was an SGR mouse report.
    bool after_mouse = false;
    // `tail_esc` when the lone ESC was taken out; cleared by the next feed.
    bool esc_taken_tail = false;
    // How far a paste's end marker was already looked for (offset from `pos`), so that a long
    // paste arriving in many batches is searched once.
    size_t paste_scanned = 0;
};

// Appends one batch of input bytes.
void input_feed_bytes(InputDecoder& decoder, std::string_view bytes);
// The next event; `Pending` when nothing complete is left. Call until `Pending`.
InputEvent input_decode(InputDecoder& decoder);

// The key of one byte or one UTF-8 character; none when it names no key.
std::optional<KeyEvent> input_key_from_bytes(std::string_view bytes);
// The key named by the number of a CSI … u or CSI … ~ sequence.
std::optional<KeyCode> csi_u_key(uint32_t n);
std::optional<KeyCode> csi_tilde_key(uint32_t n);

// A lone ESC cannot be told from the start of a sequence until a moment has passed, nor ESC ESC
// from Esc pressed before an arrow whose bytes are still to come: when the buffer holds exactly
// one or two unconsumed ESC not yet taken, the milliseconds to wait before they are a key (300
// after a batch that ended in ESC, else 50); none otherwise.
std::optional<int> input_lone_esc_wait(const InputDecoder& decoder);
// Takes the waiting ESC out at its deadline and gives its key: Esc with no modifiers, or Alt+Esc
// for ESC ESC.
KeyEvent input_take_lone_esc(InputDecoder& decoder);

} // namespace quarnel::console
