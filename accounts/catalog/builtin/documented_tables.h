// accounts/catalog/builtin/documented_tables.h: what the providers' public documentation says about
// their models, compiled in: context windows by name and by prefix, Antigravity output limits and
// effort ladders, each with its source and date, and the look-ups over them. Read-only data;
// any thread; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quarnel::accounts {

// One table packed as a UTF-8 blob and offsets: text k of row r is
// blob[offsets[K*r + k] .. offsets[K*r + k + 1]].
struct PackedTable {
    std::string_view blob;
    const uint32_t* offsets = nullptr; // texts * rows + 1 entries
    const uint64_t* values = nullptr;  // one per row
    const uint8_t* flags = nullptr;    // one per row, ladders only
    size_t rows = 0;
    size_t texts = 0;
    std::string_view broken; // the fatal text of a damaged blob
};

inline constexpr size_t DOCUMENTED_WINDOW_ROWS = 66;
inline constexpr size_t WINDOW_PREFIX_ROWS = 17;
inline constexpr size_t ANTIGRAVITY_OUTPUT_ROWS = 8;
inline constexpr size_t EFFORT_LADDER_ROWS = 80;

extern const PackedTable DOCUMENTED_WINDOWS;        // provider, exact model name; window
extern const PackedTable WINDOW_PREFIXES;           // provider, name prefix; window
extern const PackedTable ANTIGRAVITY_OUTPUT_LIMITS; // provider, name prefix; output limit
extern const PackedTable EFFORT_LADDERS;            // provider, prefix, source; ladder bits

// A row of the window or output tables (or the "[1m]" window of Claude Code), borrowed.
struct DocumentedRow {
    std::string_view provider;
    std::string_view name; // a name or a prefix
    uint64_t value = 0;

    bool operator==(const DocumentedRow&) const = default;
};

// The first two texts and the value of a row; a damaged table is fatal.
DocumentedRow documented_table_text(const PackedTable& table, size_t row);

// Ladder bits: the low byte is an effort set (bit n for level n, bit 6 the "none" word,
// bit 7 always), bit 8 a row flag passed on to the callers as it stands.
inline constexpr uint64_t LADDER_BIT_NONE_WORD = 0x40;
inline constexpr uint64_t LADDER_BIT_KNOWN = 0x80;
inline constexpr uint64_t LADDER_BIT_ROW_FLAG = 0x100;

struct EffortLadderRow {
    size_t index = 0;
    std::string_view provider;
    std::string_view prefix; // empty: every model of the provider
    std::string_view source; // the documentation address
    uint64_t bits = 0;
    bool any_model = false; // also for the older families that take no effort control

    bool operator==(const EffortLadderRow&) const = default;
};

// Rows 0 to 79; a larger index is a broken call and fatal.
EffortLadderRow effort_ladder_row(size_t index);

// Equal names, or a regional or plan variant and the provider whose rows it shares
// (moonshot-cn/moonshot, xiaomi-cn|sgp|ams/xiaomi, alibaba-plan/alibaba).
bool documented_provider_match(std::string_view wanted, std::string_view row_provider);

// The model begins with the prefix and the prefix ends there: the two are equal, the prefix
// ends with "-" or ".", the model goes on with "-", "." or "[", or "opus" names "opusplan".
bool documented_model_prefix_match(std::string_view model, std::string_view prefix);

enum class DocumentedMatch : uint8_t { Exact = 0, Other = 1, None = 2 };

struct DocumentedWindow {
    DocumentedRow row; // the table's own provider, which may differ from the wanted one
    DocumentedMatch kind = DocumentedMatch::None;

    bool operator==(const DocumentedWindow&) const = default;
};

// Exact name, the name with a dated suffix, Claude Code's "[1m]" names, then the prefixes.
DocumentedWindow documented_window_find(std::string_view provider, std::string_view model);

struct DocumentedSource {
    std::string_view source; // a documentation address or an owner tag
    std::string_view date;   // YYYY-MM-DD

    bool operator==(const DocumentedSource&) const = default;
};

// The provenance of a window or output-limit row; a row provider without one is fatal.
DocumentedSource documented_window_row(const DocumentedRow& row);

// The first ladder row that applies to the model, exact names before prefixes.
std::optional<EffortLadderRow> effort_ladder_find(std::string_view provider, std::string_view model);

// The date the row was taken on.
std::string_view effort_ladder_date(const EffortLadderRow& row);

} // namespace quarnel::accounts
