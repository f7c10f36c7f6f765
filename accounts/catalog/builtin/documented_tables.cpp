// Look-ups over the documented tables; the rows themselves are in documented_tables_data.cpp.
#include "accounts/catalog/builtin/documented_tables.h"

#include "ai/model_gates.h"
#include "platform/error.h"
#include "text/utf8.h"

#include <atomic>

namespace quarnel::accounts {

namespace {

// Each blob is checked once, on its first read; the answer is kept per table.
bool blob_checked(const PackedTable& table)
{
    // Only a valid result is stored, so a set flag means the whole blob passed. Two threads on
    // their first read may both run the check, which costs time but gives the same answer. The
    // flags pair with the tables array by index, so both need the same length and order.
    static std::atomic<bool> checked[4];
    const PackedTable* const tables[4] = {&DOCUMENTED_WINDOWS, &WINDOW_PREFIXES, &ANTIGRAVITY_OUTPUT_LIMITS,
                                          &EFFORT_LADDERS};
    for (size_t i = 0; i < 4; ++i)
        if (tables[i] == &table) {
            if (checked[i].load(std::memory_order_acquire))
                return true;
            const bool valid = text::utf8_is_valid(table.blob);
            if (valid)
                checked[i].store(true, std::memory_order_release);
            return valid;
        }
    // A table that is not one of the four named above, even a copy of one, has no flag and is
    // checked again on each call.
    return text::utf8_is_valid(table.blob);
}

// Gives text number at, counted across all rows, as a view into the blob. Neighbouring texts share
// an offset, which is why a table needs one more offset than it has texts, and equal offsets give
// an empty text.
std::string_view slice(const PackedTable& table, size_t at)
{
    const uint32_t begin = table.offsets[at];
    const uint32_t end = table.offsets[at + 1];
    // The blob as a whole can be valid UTF-8 while an offset still points past its end or into the
    // middle of a character, so each cut is tested here before substr.
    if (begin > end || end > table.blob.size() || !text::utf8_is_char_boundary(table.blob, begin) ||
        !text::utf8_is_char_boundary(table.blob, end))
        fatal(table.broken);
    return table.blob.substr(begin, end - begin);
}

void check_row(const PackedTable& table, size_t row)
{
    // The row is tested before any offset, value or flag is read, since those are bare pointers
    // with no length of their own.
    if (row >= table.rows)
        fatal("index out of bounds: documented table row");
    if (!blob_checked(table))
        fatal(table.broken);
}

constexpr std::string_view DATED_SUFFIX_SHAPE = "-0000-00-00";

// "-YYYY-MM-DD" exactly.
bool is_dated_suffix(std::string_view text)
{
    if (text.size() != DATED_SUFFIX_SHAPE.size())
        return false;
    // A 0 in the shape stands for one digit and a dash for itself. No calendar check is made, so
    // -9999-99-99 passes as well.
    for (size_t i = 0; i < text.size(); ++i) {
        if (DATED_SUFFIX_SHAPE[i] == '-' ? text[i] != '-' : (text[i] < '0' || text[i] > '9'))
            return false;
    }
    return true;
}

bool older_family(std::string_view model) { return ai::model_effort_is_fixed(model); }

constexpr std::string_view CLAUDE_CODE_MODELS_PAGE = "https://code.claude.com/docs/en/model-config";
constexpr std::string_view GEMINI_MODELS_PAGE = "https://ai.google.dev/gemini-api/docs/models";

// Takes a window row's name or a ladder row's prefix and compares it whole. A longer or shorter
// spelling of the names below therefore gets the general date at the end.
std::string_view google_date(std::string_view name)
{
    if (name == "gemini-4-neon" || name == "gemini-4-hydrogen")
        return "2026-11-26";
    if (name == "gemini-4-carbon")
        return "2026-11-17";
    return "2026-10-14";
}

} // namespace

DocumentedRow documented_table_text(const PackedTable& table, size_t row)
{
    check_row(table, row);
    // With two texts per row, row 2 starts at text 4 and takes texts 4 and 5. Using the table's
    // own count lets the same code read a table with more texts per row.
    const size_t first = table.texts * row;
    return DocumentedRow{slice(table, first), slice(table, first + 1), table.values[row]};
}

EffortLadderRow effort_ladder_row(size_t index)
{
    const PackedTable& table = EFFORT_LADDERS;
    if (index >= EFFORT_LADDER_ROWS)
        fatal("index out of bounds: effort ladder row");
    check_row(table, index);
    // Three texts are read per row, so row 2 covers texts 6, 7 and 8. The table must have at least
    // three texts per row and a flags array.
    const size_t first = table.texts * index;
    return EffortLadderRow{index,
                           slice(table, first),
                           slice(table, first + 1),
                           slice(table, first + 2),
                           table.values[index],
                           table.flags[index] == 1};
}

// The match runs one way only: a wanted moonshot-cn finds moonshot rows, but a wanted moonshot
// does not find a moonshot-cn row.
bool documented_provider_match(std::string_view wanted, std::string_view row_provider)
{
    if (wanted == row_provider)
        return true;
    if (row_provider == "moonshot")
        return wanted == "moonshot-cn";
    if (row_provider == "xiaomi")
        return wanted == "xiaomi-cn" || wanted == "xiaomi-sgp" || wanted == "xiaomi-ams";
    if (row_provider == "alibaba")
        return wanted == "alibaba-plan";
    return false;
}

bool documented_model_prefix_match(std::string_view model, std::string_view prefix)
{
    if (!model.starts_with(prefix))
        return false;
    if (model.size() == prefix.size())
        return true;
    if (prefix.ends_with('-') || prefix.ends_with('.'))
        return true;
    // The next character must be a separator, so that prefix gpt-6.1 takes gpt-6.1-x but not
    // gpt-6.10, where the next character is 0. The index is in range because equal lengths
    // returned above.
    const char next = model[prefix.size()];
    if (next == '-' || next == '.' || next == '[')
        return true;
    return prefix == "opus" && model == "opusplan";
}

DocumentedWindow documented_window_find(std::string_view provider, std::string_view model)
{
    // A name with an at sign gets no window at all, not even from an exact row. effort_ladder_find
    // differs here and still tries its exact rows.
    if (model.find('@') != std::string_view::npos)
        return {};
    // Exact names get a full pass of their own, so that no dated or prefix match from an earlier
    // row can hide them.
    for (size_t i = 0; i < DOCUMENTED_WINDOW_ROWS; ++i) {
        const DocumentedRow row = documented_table_text(DOCUMENTED_WINDOWS, i);
        if (row.name == model && documented_provider_match(provider, row.provider))
            return {row, DocumentedMatch::Exact};
    }
    // For a row named claude-sonnet-5, the model must continue with exactly eleven characters of
    // the dated shape. starts_with is tested first, which keeps the substr position within the
    // model.
    for (size_t i = 0; i < DOCUMENTED_WINDOW_ROWS; ++i) {
        const DocumentedRow row = documented_table_text(DOCUMENTED_WINDOWS, i);
        if (documented_provider_match(provider, row.provider) && model.starts_with(row.name) &&
            is_dated_suffix(model.substr(row.name.size())))
            return {row, DocumentedMatch::Other};
    }
    // This comes after the exact rows, so a table row for a full [1m] name wins, and before the
    // prefixes, which also accept a name that goes on with an opening bracket. The row is built
    // from literals and so stays valid like the table rows.
    if (provider == "claude-code" && model.size() >= 4 && model.ends_with("[1m]"))
        return {DocumentedRow{"claude-code", "[1m]", 1000000}, DocumentedMatch::Other};
    // The first matching prefix wins, so where two prefixes fit the same model, the table has to
    // hold the longer one first.
    for (size_t i = 0; i < WINDOW_PREFIX_ROWS; ++i) {
        const DocumentedRow row = documented_table_text(WINDOW_PREFIXES, i);
        if (documented_provider_match(provider, row.provider) && documented_model_prefix_match(model, row.name))
            return {row, DocumentedMatch::Other};
    }
    return {};
}

DocumentedSource documented_window_row(const DocumentedRow& row)
{
    // Pass the row that a look-up returned, not the provider that was asked for: moonshot-cn has
    // no branch here, though its rows do under moonshot. The row of a None match has an empty
    // provider and ends in the fatal call, so check the kind first.
    const std::string_view p = row.provider;
    if (p == "zai")
        return {"https://models.dev/providers/zai-coding-plan", "2026-09-27"};
    if (p == "kimi")
        return {"https://www.kimi.com/code/docs/models", "2026-09-27"};
    if (p == "qwen" || p == "alibaba")
        return {"https://www.alibabacloud.com/help/en/model-studio/text-generation-models", "2026-09-27"};
    if (p == "subq")
        return {"https://docs.subq.ai/models", "2026-12-02"};
    if (p == "muse")
        return {"muse:live-model-catalog", "2026-10-12"};
    if (p == "codex")
        return {"https://github.com/openai/codex/blob/5d1c2f0e/codex-rs/core/models.json", "2026-09-27"};
    if (p == "google")
        return {GEMINI_MODELS_PAGE, google_date(row.name)};
    if (p == "openai")
        return {"https://developers.openai.com/api/docs/models", "2026-09-27"};
    if (p == "xiaomi")
        return {"https://platform.xiaomimimo.com/docs/models", "2026-09-27"};
    if (p == "deepseek")
        return {"https://api-docs.deepseek.com/api/list-models", "2026-09-27"};
    if (p == "moonshot")
        return {"https://platform.moonshot.ai/docs/models", "2026-10-25"};
    if (p == "silkcompute")
        return {"https://docs.silkcompute.com/models", "2026-12-03"};
    if (p == "claude-code") {
        if (row.name == "claude-sonnet-5")
            return {"owner:claude-code-sonnet-window", "2026-09-29"};
        return {CLAUDE_CODE_MODELS_PAGE, "2026-11-02"};
    }
    if (p == "antigravity")
        return {"https://antigravity.google/docs/cli/headless", "2026-12-03"};
    if (p == "agent-platform")
        return {"https://cloud.google.com/vertex-ai/generative-ai/docs/models/gemini/4-argon", "2026-11-04"};
    // A provider added to the window or output tables needs a branch above, or the first request
    // for its source ends here.
    fatal("internal error: entered unreachable code: every built-in window has provenance");
}

std::optional<EffortLadderRow> effort_ladder_find(std::string_view provider, std::string_view model)
{
    // This model must not fall through to a broader qwen row, so it is turned away before either
    // pass, along with names that continue it after a separator.
    if (provider == "qwen" && documented_model_prefix_match(model, "qwen3.8-max-prime"))
        return std::nullopt;
    // For an older family, only rows with any_model set can apply, in both passes below.
    const bool older = older_family(model);
    for (size_t i = 0; i < EFFORT_LADDER_ROWS; ++i) {
        const EffortLadderRow row = effort_ladder_row(i);
        if (documented_provider_match(provider, row.provider) && row.prefix == model && (row.any_model || !older))
            return row;
    }
    // Placed between the passes so that a name with an at sign can match a row in full but never
    // through a prefix.
    if (model.find('@') != std::string_view::npos)
        return std::nullopt;
    // An empty prefix stands for every model and needs its own test, because
    // documented_model_prefix_match would look at the model's first character and refuse an
    // ordinary name. Such a row has to follow the provider's narrower rows, as the first match
    // wins.
    for (size_t i = 0; i < EFFORT_LADDER_ROWS; ++i) {
        const EffortLadderRow row = effort_ladder_row(i);
        if (documented_provider_match(provider, row.provider) && (row.any_model || !older) &&
            (row.prefix.empty() || documented_model_prefix_match(model, row.prefix)))
            return row;
    }
    return std::nullopt;
}

std::string_view effort_ladder_date(const EffortLadderRow& row)
{
    // The branches use the row's own provider and prefix, and the prefixes are compared as the
    // table spells them, trailing dash included: gpt-6.2- has a branch, gpt-6.2 would get the
    // general openai date.
    const std::string_view p = row.provider;
    const std::string_view prefix = row.prefix;
    if (p == "muse" || p == "meta")
        return "2026-10-12";
    if (p == "kimi")
        return prefix == "k3.1-pro" ? "2026-10-24" : "2026-10-25";
    if (p == "subq")
        return "2026-12-02";
    if (p == "qwen" || p == "devin" || p == "deepseek")
        return "2026-09-27";
    if (p == "codex")
        return "2026-11-18";
    if (p == "google")
        return google_date(prefix);
    if (p == "openai") {
        if (prefix == "gpt-6.2-")
            return "2026-12-01";
        if (prefix == "gpt-6.1-")
            return "2026-10-24";
        return "2026-09-27";
    }
    if (p == "alibaba")
        return "2026-11-17";
    if (p == "lithosai")
        return "2026-10-11";
    if (p == "moonshot" || p == "abliteration")
        return "2026-10-25";
    if (p == "anthropic")
        return prefix == "claude-haiku-5" ? "2026-10-24" : "2026-09-27";
    if (p == "openrouter")
        return "2026-09-24";
    if (p == "antigravity")
        return "2026-11-28";
    if (p == "claude-code") {
        if (prefix == "haiku")
            return "2026-10-24";
        if (prefix.size() >= 7 && prefix.starts_with("claude-"))
            return "2026-11-12";
        return "2026-09-29";
    }
    if (p == "ultramarine")
        return "2026-10-15";
    if (p == "silkcompute")
        return "2026-12-03";
    if (p == "agent-platform")
        return "2026-11-04";
    // As with the window sources, a new provider in the ladder table needs a branch above.
    fatal("internal error: entered unreachable code: every built-in ladder has a date");
}

} // namespace quarnel::accounts
