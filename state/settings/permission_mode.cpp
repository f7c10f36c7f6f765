/*
 * Converts between mode words, modes and the single byte that a session's cell holds. The two
 * writers of the cell each keep the bit the other one sets, and the mode in force is worked out
 * only on reading, so a project's wish can come and go without losing the chosen mode.
 */
#include "state/settings/permission_mode.h"
#include "text/packed_texts.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {
// The position is the enumerator's number, because both conversions index by it; the order must
// follow PermissionMode.
constexpr auto MODE_WORDS = text::pack_texts([] { return std::to_array<std::string_view>({"ask", "auto", "yolo"}); });

} // namespace

std::optional<PermissionMode> permit_mode_parse(std::string_view word)
{
    const std::string_view trimmed = text::trim_unicode_white_space(word);
    for (size_t i = 0; i < std::size(MODE_WORDS); ++i)
        if (trimmed == MODE_WORDS[i])
            return PermissionMode(i);
    return std::nullopt;
}

std::string_view permit_mode_word(PermissionMode mode)
{
    return MODE_WORDS[size_t(mode)];
}

PermissionMode permit_mode_effective(uint8_t byte)
{
    // 0x0A (project bit, Yolo) reads as Ask, while 0x0E, with the explicit bit as well, reads as
    // Yolo.
    if ((byte & PERMISSION_MODE_PROJECT_ASK) != 0 && (byte & PERMISSION_MODE_EXPLICIT) == 0)
        return PermissionMode::Ask;
    const uint8_t mode = byte & PERMISSION_MODE_BITS;
    // A value no mode has (3) never grants more than asking.
    return mode == PERMISSION_MODE_UNSET ? PermissionMode::Ask : PermissionMode(mode);
}

void PermissionModeCell::choose(PermissionMode mode)
{
    uint8_t old = m_byte.load();
    uint8_t next = 0;
    do {
        // A failed exchange reloads `old`, so this is computed afresh each round. Choosing Auto
        // over 0x0A stores 0x0D.
        next = uint8_t((old & PERMISSION_MODE_PROJECT_ASK) | PERMISSION_MODE_EXPLICIT | uint8_t(mode));
    } while (!m_byte.compare_exchange_weak(old, next));
}

void PermissionModeCell::apply_project_rules(bool project_asks_for_ask)
{
    uint8_t old = m_byte.load();
    uint8_t next = 0;
    do {
        uint8_t mode = old & PERMISSION_MODE_BITS;
        if (mode == PERMISSION_MODE_UNSET)
            mode = uint8_t(PermissionMode::Ask);
        // The old project bit is left out on purpose of the mask, so rules that no longer ask
        // clear it: 0x0A becomes 0x02.
        next = uint8_t((old & PERMISSION_MODE_EXPLICIT) | mode
                       | (project_asks_for_ask ? PERMISSION_MODE_PROJECT_ASK : 0));
    } while (!m_byte.compare_exchange_weak(old, next));
}

} // namespace quarnel::state
