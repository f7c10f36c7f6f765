// console/input_event.h: one decoded piece of terminal input (a key, a mouse report, a paste, a
// terminal reply) with fixed numbers; plain values, any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarnel::console {

// Modifier bits of a key; no other bit is ever set.
enum KeyMods : uint8_t { MOD_NONE = 0, MOD_SHIFT = 1, MOD_ALT = 2, MOD_CTRL = 4 };

enum class KeyTag : uint8_t {
    Char = 0,
    Enter = 1,
    Tab = 2,
    Backspace = 3,
    Delete = 4,
    Insert = 5,
    Esc = 6,
    Up = 7,
    Down = 8,
    Left = 9,
    Right = 10,
    Home = 11,
    End = 12,
    PageUp = 13,
    PageDown = 14,
    ScrollUp = 15,
    ScrollDown = 16,
    Wheel = 17,
    MouseDown = 18,
    MouseDrag = 19,
    MouseUp = 20,
    Click = 21,
    PanelClick = 22,
    ButtonClick = 23,
    F = 24,
    // Never a key: marks an empty key slot.
    None = 25,
};

// A key: a tag and at most seven bytes of data. Mouse columns and rows are 0-based.
class KeyCode {
public:
    constexpr KeyCode() = default;
    static constexpr KeyCode plain(KeyTag tag) { return KeyCode(tag, 0, 0, 0); }
    static constexpr KeyCode character(char32_t ch) { return KeyCode(KeyTag::Char, 0, 0, ch); }
    static constexpr KeyCode function(uint8_t n) { return KeyCode(KeyTag::F, n, 0, 0); }
    static constexpr KeyCode wheel(bool up, uint16_t col, uint16_t row) { return KeyCode(KeyTag::Wheel, up, col, row); }
    // MouseDown, MouseDrag or MouseUp.
    static constexpr KeyCode mouse(KeyTag tag, uint16_t col, uint16_t row) { return KeyCode(tag, 0, col, row); }
    static constexpr KeyCode click(uint16_t row, uint16_t col) { return KeyCode(KeyTag::Click, 0, col, row); }
    static constexpr KeyCode panel_click(uint16_t row) { return KeyCode(KeyTag::PanelClick, 0, 0, row); }
    static constexpr KeyCode button_click(uint16_t index, uint16_t col) { return KeyCode(KeyTag::ButtonClick, 0, col, index); }

    constexpr KeyTag tag() const { return m_tag; }
    constexpr char32_t ch() const { return m_wide; }
    constexpr uint8_t n() const { return m_small; }
    constexpr bool up() const { return m_small != 0; }
    constexpr uint16_t col() const { return m_narrow; }
    constexpr uint16_t row() const { return uint16_t(m_wide); }
    constexpr uint16_t index() const { return uint16_t(m_wide); }

    constexpr bool operator==(const KeyCode&) const = default;

private:
    constexpr KeyCode(KeyTag tag, uint8_t small, uint16_t narrow, uint32_t wide)
        : m_tag(tag), m_small(small), m_narrow(narrow), m_wide(wide) {}

    KeyTag m_tag = KeyTag::None;
    uint8_t m_small = 0;
    uint16_t m_narrow = 0;
    uint32_t m_wide = 0;
};
static_assert(sizeof(KeyCode) == 8);

struct KeyEvent {
    KeyCode code;
    uint8_t mods = MOD_NONE;
    constexpr bool operator==(const KeyEvent&) const = default;
    // The key with no modifier.
    constexpr bool is_plain(KeyTag tag) const { return code.tag() == tag && mods == MOD_NONE; }
    // Ctrl and the character, nothing else.
    constexpr bool is_ctrl(char32_t c) const { return mods == MOD_CTRL && code == KeyCode::character(c); }
};

enum class InputKind : uint8_t {
    Key = 0,
    Paste = 1,
    Focus = 2,
    Resize = 3,
    Background = 4,
    NotesReply = 5,
    TerminalVersion = 6,
    Pending = 7,
};

// One decoded event. `text` (Paste, NotesReply, TerminalVersion) views the decoder's buffer
// and is valid until the next feed; whoever keeps it copies it.
struct InputEvent {
    InputKind kind = InputKind::Pending;
    KeyEvent key;
    std::string_view text;
    // Focus: gained; Background: light.
    bool flag = false;
    uint16_t cols = 0;
    uint16_t rows = 0;

    bool operator==(const InputEvent&) const = default;
};

} // namespace quarnel::console
