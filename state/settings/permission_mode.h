// state/settings/permission_mode.h: the permission mode of a session and the shared cell that holds it;
// the functions are pure and the cell may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::state {

// Stored as one byte; 3 in a record means no mode was given.
enum class PermissionMode : uint8_t { Ask = 0, Auto = 1, Yolo = 2 };
inline constexpr uint8_t PERMISSION_MODE_UNSET = 3;

// Trims white space, then exactly "ask", "auto" or "yolo" (case-sensitive).
std::optional<PermissionMode> permit_mode_parse(std::string_view word);
std::string_view permit_mode_word(PermissionMode mode);

// The bits of a mode cell: bits 0-1 the chosen mode (3 is no mode and reads as Ask), bit 2 the mode was chosen
// explicitly in this session, bit 3 the project's rules ask for Ask.
inline constexpr uint8_t PERMISSION_MODE_BITS = 0x03;
inline constexpr uint8_t PERMISSION_MODE_EXPLICIT = 0x04;
inline constexpr uint8_t PERMISSION_MODE_PROJECT_ASK = 0x08;

// The mode in force for a cell byte: Ask when the project asks for it and the mode was not chosen
// explicitly, else the chosen mode.
PermissionMode permit_mode_effective(uint8_t byte);

// The session's mode byte, shared by the UI thread, the JSON-RPC reader and the turn's thread.
// Every change is a compare-and-swap loop on the one byte, so that a change made by one thread
// never loses a bit another thread wrote at the same time. Every check reads it anew.
class PermissionModeCell {
public:
    explicit PermissionModeCell(uint8_t start = 0) : m_byte(start) {}

    uint8_t load() const { return m_byte.load(); }
    PermissionMode effective() const { return permit_mode_effective(load()); }

    // A mode chosen by the person, the command line, the JSON-RPC client or the settings: marks
    // the choice explicit and keeps the project bit.
    void choose(PermissionMode mode);
    // After the rules were read: the project bit from the rules, the explicit bit kept, a stored
    // 3 made Ask.
    void apply_project_rules(bool project_asks_for_ask);
    // Replaces the byte with `next(old)` by a compare-and-swap loop (`next` may run more than
    // once); answers the byte stored.
    template <class Next>
    uint8_t update(Next next)
    {
        uint8_t old = m_byte.load();
        uint8_t wanted = next(old);
        while (!m_byte.compare_exchange_weak(old, wanted))
            wanted = next(old);
        return wanted;
    }

private:
    std::atomic<uint8_t> m_byte;
};

} // namespace quarnel::state
