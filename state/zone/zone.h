// state/zone/zone.h: the local time zone taken the POSIX way (TZ, TZif zone files, else UTC):
// the offset from UTC at an instant and the instant of a local wall-clock time. Pure functions;
// the process's zone is built once and then read from any thread without locks.
#pragma once

#include "state/env_source.h"
#include "text/dates.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarnel::state {

// When daylight time begins or ends: day `weekday` (0 Sunday) of week `week` (1-5, 5 the last)
// of `month`, at `time` seconds after local midnight (may be negative or past 24 hours).
struct TzTransitionRule {
    uint8_t month = 0;
    uint8_t week = 0;
    uint8_t weekday = 0;
    int64_t time = 0;
    bool operator==(const TzTransitionRule&) const = default;
};

enum class TzRuleKind : uint8_t { Fixed = 0, Dst = 1, None = 2 };

// Zone files are a few kilobytes; a larger file is not one.
inline constexpr size_t ZONE_FILE_MAX = 1 << 20;

// A POSIX TZ rule; offsets are seconds east of UTC.
struct PosixTzRule {
    TzRuleKind kind = TzRuleKind::None;
    int64_t std_offset = 0;
    int64_t dst_offset = 0;
    TzTransitionRule start; // in local standard time
    TzTransitionRule end;   // in local daylight time
    bool operator==(const PosixTzRule&) const = default;
};

struct Zone {
    PosixTzRule rule;                // kind None when the zone comes from a file or was not found
    std::optional<std::string> tzif; // the whole TZif file in use
};

// The rule of a POSIX TZ text; kind None when the text is not one.
PosixTzRule tz_rule_parse(std::string_view text);

// The UTC offset at `instant` read from TZif bytes (versions 1 to 4); none when the bytes are
// not usable for that instant.
std::optional<int64_t> zone_parse_tzif(std::string_view bytes, int64_t instant);

// The offset under a rule of kind Fixed or Dst (0 for kind None).
int64_t zone_offset_at(const PosixTzRule& rule, int64_t instant);

// The zone's offset at an instant: its file first, then its rule, else 0.
int64_t zone_offset(const Zone& zone, int64_t instant);

// The instant at which local time `local_seconds` occurs: the earlier one of a repeated hour,
// the instant of the change for a skipped one.
int64_t zone_local_to_utc(int64_t local_seconds, const Zone& zone);

// Builds the zone from TZ, TZDIR and the zone files; never fails (UTC when nothing is found).
Zone zone_build(const EnvSource& env);

// The process's zone, built from its own environment on the first call and kept unchanged.
const Zone& zone_resolve();

// The calendar arithmetic is text's (text/dates.h).
using text::CivilDate;
using text::civil_from_days;
using text::civil_from_time;
using text::floor_div;

// Where the zone is looked for: the zone file's path and the rule text (TZ without its one
// leading colon; none when TZ is unset or not valid text).
struct ZoneSource {
    std::string path;
    std::optional<std::string> rule_text;
};
ZoneSource zone_source(const EnvSource& env);

} // namespace quarnel::state
