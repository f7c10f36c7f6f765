// state/settings/check/syntax.h: the line format of settings.toml (lines, comments, section
// headers), its syntax check and the one-line settings warning; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// Where a reader of settings.toml stands. The numbers are fixed: other code stores them.
enum class SettingsSection : uint8_t {
    TopLevel = 0,
    RotationArray = 1, // continuation lines of a `rotation` array
    FallbackArray = 2,
    CouncilArray = 3,
    Efforts = 4,
    Windows = 5,
    Output = 6,
    Tiers = 7,
    Names = 8,
    Levels = 9,
    QuotaAutoResetAccounts = 10,
    Ship = 11,
    Verbosity = 12,
    Overlays = 13,
    BashEnv = 14,
    Unknown = 15,
};

enum class SettingsWarningKind : uint8_t {
    Value = 0,        // a top-level value that was not taken
    Effort = 1,       // an [efforts] entry
    Window = 2,       // a [windows] entry
    OutputLimit = 3,  // an [output] entry
    SpeedTier = 4,    // a [tiers] entry
    AccountName = 5,  // a [names] entry
    EffortLevels = 6, // a [levels] entry
    EnvVar = 7,       // a [bash_env] entry
    Fatal = 8,        // a syntax error or an unreadable file: nothing of the text is used
};

// One finding about a settings text.
struct SettingsWarning {
    SettingsWarningKind kind = SettingsWarningKind::Fatal;
    // Value: the settings key; section kinds: the entry's key as written; Fatal: none.
    std::optional<std::string> key;
    std::string message;
    // 1-based; 0 when the warning belongs to no line.
    uint64_t line = 0;

    bool operator==(const SettingsWarning&) const = default;
};

// Walks the lines of a settings text: cut at each LF, a CR just before it dropped; a last
// line without LF is a line, a final LF adds no empty line. Holds a view of the text.
class SettingsLines {
public:
    explicit SettingsLines(std::string_view text) : m_rest(text) {}
    // The next line, or none at the end of the text.
    std::optional<std::string_view> next();
    // The 1-based number of the line that next() returned last (0 before the first).
    uint64_t number() const { return m_number; }

private:
    std::string_view m_rest;
    uint64_t m_number = 0;
};

// The line up to its first `#` outside quotes (not trimmed). In "..." a backslash makes the
// next character plain; '...' has no escapes; an unclosed run goes to the end of the line.
std::string_view settings_strip_comment(std::string_view line);
// Comment cut and Unicode white space trimmed: the content every rule works on.
std::string_view settings_line_content(std::string_view line);

// A stripped, trimmed line to its section; anything that is not a known header is Unknown.
SettingsSection settings_section_from_header(std::string_view content);

// The first 40 characters (scalar values) of a text, or all of it; nothing marks the cut.
std::string_view settings_entry_excerpt(std::string_view text);

// The syntax check of a whole text: none when it passes, else the first error as a Fatal warning.
std::optional<SettingsWarning> settings_scan_lines(std::string_view text);

// "settings.toml: line N: MESSAGE — CONSEQUENCE (and M more lines)"; English only.
std::string settings_format_warning(const SettingsWarning& warning, uint64_t more);

} // namespace quarnel::state
