/*
 * Turns the text of models.toml into sections and back, and holds the rules both ways rely on.
 * Text is cut into cleaned lines and fed one at a time to CatalogReader, whose state says which
 * array is open; its finish step drops an unclosed section, filters out names that are not chat
 * models and sorts the rest. Columns are tied to models by position alone, so code that removes or
 * moves a model does the same to each column of matching length and leaves the others as they are.
 * The writer puts names out without escaping, which holds because catalog_name_valid bars the
 * characters that would need it.
 */
#include "accounts/catalog/models_toml.h"

#include "state/models/model_name.h"
#include "state/sort.h"
#include "text/ascii.h"
#include "text/char_class.h"
#include "text/number.h"
#include "text/packed_texts.h"
#include "text/byte_order_mark.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <charconv>

namespace quarnel::accounts {

CatalogAccount::CatalogAccount() = default;
CatalogAccount::CatalogAccount(const CatalogAccount&) = default;
CatalogAccount::CatalogAccount(CatalogAccount&&) noexcept = default;
CatalogAccount& CatalogAccount::operator=(const CatalogAccount&) = default;
CatalogAccount& CatalogAccount::operator=(CatalogAccount&&) noexcept = default;
CatalogAccount::~CatalogAccount() = default;
bool CatalogAccount::operator==(const CatalogAccount&) const = default;

namespace {

// The longest word below has 13 bytes, so a longer run cannot match and is skipped without
// comparing. A word longer than this limit would be listed in vain.
constexpr size_t CHAT_RUN_MAX_BYTES = 15;
// Each component gets three decimal digits of the key. Clamping keeps a large one from spilling
// into the component above it: 2024 counts as 999, not as 2 major versions and 24.
constexpr uint64_t VERSION_COMPONENT_MAX = 999;

// The words must be in lower case, as the comparison lowers only the letters of the name.
constexpr auto NOT_CHAT_WORDS = text::pack_texts([] {
    return std::to_array<std::string_view>({
        "tts",   "audio", "speech", "transcribe", "transcription", "whisper", "realtime", "live",
        "lyria", "music", "image",  "imagen",     "imagine",       "banana",  "dall",     "video",
        "veo",   "sora",  "embed",  "embedding",  "moderation",    "rerank",  "batch",
});
});

// Lowers only `a`; `b` must already be in lower case or it cannot match.
bool equals_ascii_nocase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (text::ascii_lower(a[i]) != b[i])
            return false;
    return true;
}

// Cuts the line at the first "#" outside double quotes and trims it.
std::string_view clean_line(std::string_view line)
{
    // A quote simply toggles the state. The line `"a#b", # note` keeps its first "#" and is cut at
    // the second, leaving `"a#b",`.
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"')
            quoted = !quoted;
        else if (line[i] == '#' && !quoted) {
            line = line.substr(0, i);
            break;
        }
    }
    return text::trim_unicode_white_space(line);
}

// The lines of the text, each cleaned; a carriage return before a line feed is dropped.
template <class Visit>
void for_each_clean_line(std::string_view text, const Visit& visit)
{
    // Read with the mark, a first line that is a header or the version line would go unseen.
    text = text::utf8_skip_byte_order_mark(text);
    size_t start = 0;
    // With "<=" an empty text, or the end after a final line feed, still yields one empty line,
    // which the visitors pass over. The loop leaves through `last`, not through this condition.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!last && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (!visit(clean_line(line)))
            return;
        if (last)
            break;
        start = end + 1;
    }
}

// The trimmed, non-empty items of a comma-separated list; the visitor answers false to stop.
template <class Visit>
bool for_each_list_item(std::string_view list, const Visit& visit)
{
    size_t start = 0;
    // Empty items are skipped, so the trailing comma the writer puts after each entry adds
    // nothing: `1, 2,` gives two items.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string_view::npos)
            comma = list.size();
        const std::string_view item = text::trim_unicode_white_space(list.substr(start, comma - start));
        start = comma + 1;
        if (!item.empty() && !visit(item))
            return false;
    }
    return true;
}

// Strips every quote at either end, paired or not, so a header may be written with or without
// quotes around the address.
std::string_view toml_strip_quotes(std::string_view text)
{
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

// Compacts the section in place, keeping the order. `remove` needs one entry per model.
void remove_models_where(CatalogAccount& section, const std::vector<bool>& remove)
{
    // The valid columns are picked before `models` shrinks, since validity compares the two
    // lengths; checked afterwards, each of them would look invalid and keep its old entries.
    std::vector<std::vector<uint64_t>*> valid;
    for (const CatalogColumnSpec& spec : CATALOG_COLUMNS)
        if (catalog_column_valid(section, section.*spec.column))
            valid.push_back(&(section.*spec.column));
    size_t kept = 0;
    for (size_t i = 0; i < section.models.size(); ++i) {
        if (remove[i])
            continue;
        // Until the first removal both indices are equal, and moving a string onto itself could
        // lose its text.
        if (kept != i) {
            section.models[kept] = std::move(section.models[i]);
            for (std::vector<uint64_t>* column : valid)
                (*column)[kept] = (*column)[i];
        }
        ++kept;
    }
    section.models.resize(kept);
    for (std::vector<uint64_t>* column : valid)
        column->resize(kept);
}

// Between waits for the next key; Models, Column and Unknown are inside an array that has not
// closed yet. Broken lasts until the next header or the end of the text, where the section is
// dropped.
enum class ReadState { Between, Models, Column, Unknown, Broken };

// Takes the cleaned lines in file order through line(), then one call of finish(), which moves the
// result out.
class CatalogReader {
public:
    void line(std::string_view line)
    {
        // A "[" at the start of a line is a header in every state, even inside an open array. An
        // array left open thus costs its own section but not the next one.
        if (!line.empty() && line.front() == '[') {
            header(line);
            return;
        }
        // Without a current section, as above the first header or below one that was refused,
        // lines are passed over. The version line goes this way too.
        if (!m_current)
            return;
        switch (m_state) {
        case ReadState::Between: value_line(line); break;
        case ReadState::Models: models_line(line); break;
        case ReadState::Column: column_line(line); break;
        // An array under an unknown key is kept line by line up to the one with the closing
        // bracket, so it can be written back. What is kept is the cleaned line, without its
        // comment or indent.
        case ReadState::Unknown:
            section().extra_lines.append(line).append("\n");
            if (line.find(']') != std::string_view::npos)
                m_state = ReadState::Between;
            break;
        case ReadState::Broken: break;
        }
    }

    CatalogParse finish()
    {
        // The last section has no header after it, so an array still open is noticed here.
        drop_current_if_open();
        for (CatalogAccount& account : m_result.accounts) {
            // The old order is kept for comparison. Unknown keys may hold lists that go by model
            // position, and these could not follow a removal or a sort, so their lines are dropped
            // once the list differs in any way.
            const std::vector<std::string> before = account.models;
            const bool pins = catalog_column_valid(account, account.pinned);
            std::vector<bool> remove(account.models.size());
            // A pinned model stays whatever its name says. If the pinned column has the wrong
            // length, no pin counts and the name alone decides.
            for (size_t i = 0; i < account.models.size(); ++i)
                remove[i] = !(pins && account.pinned[i] != 0) && !catalog_model_is_chat(account.models[i]);
            remove_models_where(account, remove);
            catalog_section_order(account);
            if (account.models != before)
                account.extra_lines.clear();
        }
        // A member is not moved implicitly on return, so without the move the whole list would be
        // copied.
        return std::move(m_result);
    }

private:
    // Needs m_current to be set. The reference must not be kept across a header, which can grow or
    // shrink the list.
    CatalogAccount& section() { return m_result.accounts[*m_current]; }

    void drop_current_if_open()
    {
        // Any state but Between means an array did not close or was malformed. The whole section
        // goes, including what an earlier header of the same address gave it, and `complete` tells
        // callers that an edit would lose data.
        if (m_current && m_state != ReadState::Between) {
            m_result.accounts.erase(m_result.accounts.begin() + std::ptrdiff_t(*m_current));
            m_result.complete = false;
        }
        m_current.reset();
        m_state = ReadState::Between;
    }

    void header(std::string_view line)
    {
        drop_current_if_open();
        // m_current is empty by now, so the lines below a malformed header are passed over until
        // the next one.
        if (line.size() < 2 || line.back() != ']')
            return;
        const std::string_view inside =
            text::trim_unicode_white_space(toml_strip_quotes(text::trim_unicode_white_space(line.substr(1, line.size() - 2))));
        // A second header with the same address continues the first section: its models and column
        // entries are appended and its `updated` replaces the earlier one.
        if (catalog_name_valid(inside))
            m_current = catalog_section_find_or_add(m_result.accounts, inside);
    }

    void value_line(std::string_view line)
    {
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            return;
        const std::string_view key = text::trim_unicode_white_space(line.substr(0, eq));
        const std::string_view value = text::trim_unicode_white_space(line.substr(eq + 1));
        // Only a value that starts with a bracket opens an array; the rest of this line may
        // already hold items or the closing bracket.
        const bool array = !value.empty() && value.front() == '[';
        if (key == "models") {
            if (!array) {
                m_state = ReadState::Broken;
                return;
            }
            // The state is set before the rest of the line is read, because models_line may change
            // it again: `models = ["a", "b"]` ends in Between at once, and a bad item ends in
            // Broken.
            m_state = ReadState::Models;
            models_line(value.substr(1));
            return;
        }
        if (key == "updated") {
            // A time that cannot be read becomes 0, which the look-ups treat as no refresh time.
            section().updated = text::parse_u64(value, text::LeadingPlus::allowed).value_or(0);
            return;
        }
        for (const CatalogColumnSpec& spec : CATALOG_COLUMNS)
            if (key == spec.key) {
                // A known column key with a single value is passed over and not kept among the
                // extra lines. The column then stays as it was, normally empty, and an empty
                // column reads as unknown.
                if (array) {
                    m_column = &spec;
                    m_state = ReadState::Column;
                    column_line(value.substr(1));
                }
                return;
            }
        section().extra_lines.append(line).append("\n");
        // A bracket closed on the same line leaves the state at Between; otherwise the lines that
        // follow belong to this key.
        if (array && line.find(']') == std::string_view::npos)
            m_state = ReadState::Unknown;
    }

    void models_line(std::string_view line)
    {
        // The first closing bracket ends the list, as no valid name contains one. Anything but
        // white space after it breaks the section.
        const size_t close = line.find(']');
        std::string_view counted = line;
        if (close != std::string_view::npos) {
            counted = line.substr(0, close);
            if (!text::trim_unicode_white_space(line.substr(close + 1)).empty()) {
                m_state = ReadState::Broken;
                return;
            }
        }
        std::vector<std::string> names;
        const bool whole = for_each_list_item(counted, [&](std::string_view item) {
            // The size test rejects a lone quote, which would otherwise serve as both the opening
            // and the closing one.
            if (item.size() < 2 || item.front() != '"' || item.back() != '"')
                return false;
            const std::string_view inside = item.substr(1, item.size() - 2);
            // An empty name is skipped without breaking the section, but it shifts the count:
            // `"a", "", "b"` gives two models, so a column of three entries no longer fits and
            // reads as unknown. A name that is invalid breaks the section.
            if (!inside.empty() && !catalog_name_valid(inside))
                return false;
            const std::string_view name = text::trim_unicode_white_space(inside);
            if (!name.empty())
                names.emplace_back(name);
            return true;
        });
        if (!whole) {
            m_state = ReadState::Broken;
            return;
        }
        for (std::string& name : names)
            section().models.push_back(std::move(name));
        if (close != std::string_view::npos)
            m_state = ReadState::Between;
    }

    void column_line(std::string_view line)
    {
        const size_t close = line.find(']');
        // Without a closing bracket `close` is npos and substr takes the whole line. Text after
        // the bracket is ignored here, unlike in the models list.
        const std::string_view counted = line.substr(0, close);
        const bool searches = m_column->column == &CatalogAccount::searches;
        std::vector<uint64_t>& column = section().*(m_column->column);
        for_each_list_item(counted, [&](std::string_view item) {
            // Each item adds exactly one entry, readable or not, so that later entries stay with
            // their models. In `searches`, where 0 is a real value, an unreadable item such as
            // "unknown" becomes the marker instead, and `1_000` is read as 1000.
            if (searches) {
                std::string digits(item);
                std::erase(digits, '_');
                column.push_back(text::parse_u64(digits, text::LeadingPlus::allowed).value_or(CATALOG_SEARCHES_UNKNOWN));
            } else {
                column.push_back(text::parse_u64(item, text::LeadingPlus::allowed).value_or(0));
            }
            return true;
        });
        if (close != std::string_view::npos)
            m_state = ReadState::Between;
    }

    CatalogParse m_result;
    // An index and not a pointer, since adding a section can move the whole list in memory.
    std::optional<size_t> m_current;
    ReadState m_state = ReadState::Between;
    // Set before the state becomes Column and read only in that state.
    const CatalogColumnSpec* m_column = nullptr;
};

// Tells whether a column is worth writing. An empty one, or one with nothing but its unknown
// value, is left out and reads back as unknown; a `searches` column of zeros counts as known.
bool column_known(const CatalogColumnSpec& spec, const std::vector<uint64_t>& column)
{
    const uint64_t unknown = spec.column == &CatalogAccount::searches ? CATALOG_SEARCHES_UNKNOWN : 0;
    return std::any_of(column.begin(), column.end(), [&](uint64_t v) { return v != unknown; });
}

// From the start of a version run: up to three "."-separated components.
uint64_t version_key_from(std::string_view text)
{
    // Components that are absent stay 0, so "4" and "4.0.0" give the same key.
    uint64_t parts[3] = {0, 0, 0};
    for (size_t n = 0; n < 3; ++n) {
        size_t digits = 0;
        while (digits < text.size() && text::is_ascii_digit(text[digits]))
            ++digits;
        if (digits == 0)
            break;
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
        (void)end;
        // On overflow from_chars leaves `value` as it was, and the component counts as 0; a number
        // that fits in 64 bits but exceeds the limit is clamped to 999.
        if (ec != std::errc())
            value = 0;
        parts[n] = std::min(value, VERSION_COMPONENT_MAX);
        if (digits == text.size() || text[digits] != '.')
            break;
        text.remove_prefix(digits + 1);
    }
    // "4.5.1" gives 4005001 and "3.5-x" gives 3005000.
    return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
}

} // namespace

bool catalog_column_valid(const CatalogAccount& section, const std::vector<uint64_t>& column)
{
    // In a section without models an empty column is valid, so callers may index only below
    // models.size().
    return column.size() == section.models.size();
}

// `index` must be below models.size(); it is not checked here.
CatalogModelRow catalog_row_at(const CatalogAccount& section, size_t index)
{
    auto value = [&](const std::vector<uint64_t>& column) -> uint64_t {
        return catalog_column_valid(section, column) ? column[index] : 0;
    };
    CatalogModelRow row;
    // `searches` does not go through `value`, because there 0 is a known number and unknown has to
    // stay an empty optional.
    if (catalog_column_valid(section, section.searches) && section.searches[index] != CATALOG_SEARCHES_UNKNOWN)
        row.searches = section.searches[index];
    row.name = section.models[index];
    row.added = value(section.added);
    row.windows = value(section.windows);
    row.input = value(section.input);
    row.output = value(section.output);
    row.cached = value(section.cached);
    row.efforts = value(section.efforts);
    row.refused = value(section.refused);
    row.refused_on = value(section.refused_on);
    row.accepted = value(section.accepted);
    row.tiers = value(section.tiers);
    row.widest = value(section.widest);
    row.room = value(section.room);
    row.images = value(section.images) != 0;
    row.decides = value(section.decides) != 0;
    row.pinned = value(section.pinned) != 0;
    row.in_catalog = true;
    row.default_ = value(section.default_) != 0;
    return row;
}

CatalogParse models_catalog_parse(std::string_view text)
{
    CatalogReader reader;
    for_each_clean_line(text, [&](std::string_view line) {
        reader.line(line);
        return true;
    });
    return reader.finish();
}

// Looks only at the lines above the first header. No version line at all is accepted; a second
// one, or any value not written exactly as 1, is refused.
bool models_catalog_version_ok(std::string_view text)
{
    bool ok = true;
    bool seen = false;
    for_each_clean_line(text, [&](std::string_view line) {
        if (!line.empty() && line.front() == '[')
            return false;
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos || text::trim_unicode_white_space(line.substr(0, eq)) != "version")
            return true;
        if (seen || text::trim_unicode_white_space(line.substr(eq + 1)) != "1") {
            ok = false;
            return false;
        }
        seen = true;
        return true;
    });
    return ok;
}

// The counterpart of models_catalog_parse. The extra lines come last in each section, still ahead
// of the next header, so they are read back into the same section.
std::string models_catalog_write_text(const std::vector<CatalogAccount>& accounts)
{
    std::string out = "# quarnel: catalogs of models, taken by `auth models` and `/models`\nversion = 1\n";
    for (const CatalogAccount& account : accounts) {
        out += "\n[\"" + account.address + "\"]\n";
        out += "updated = " + std::to_string(account.updated) + "\n";
        out += "models = [\n";
        for (const std::string& model : account.models)
            out += "    \"" + model + "\",\n";
        out += "]\n";
        for (const CatalogColumnSpec& spec : CATALOG_COLUMNS) {
            const std::vector<uint64_t>& column = account.*spec.column;
            if (!column_known(spec, column))
                continue;
            out.append(spec.key).append(" = [\n");
            const bool searches = spec.column == &CatalogAccount::searches;
            for (uint64_t value : column) {
                // The quoted word does not parse as a number, so column_line turns it back into
                // the marker.
                if (searches && value == CATALOG_SEARCHES_UNKNOWN)
                    out += "    \"unknown\",\n";
                else
                    out += "    " + std::to_string(value) + ",\n";
            }
            out += "]\n";
        }
        out += account.extra_lines;
    }
    return out;
}

// Splits the name into runs of ASCII letters and digits and compares whole runs. "x-Live-2" is
// refused for its run "Live", while "x-livelier" passes, because part of a run does not count.
bool catalog_model_is_chat(std::string_view name)
{
    size_t pos = 0;
    while (pos < name.size()) {
        if (!text::is_ascii_digit(name[pos]) && !text::is_ascii_letter(name[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < name.size() && (text::is_ascii_digit(name[end]) || text::is_ascii_letter(name[end])))
            ++end;
        const std::string_view run = name.substr(pos, end - pos);
        pos = end;
        if (run.size() > CHAT_RUN_MAX_BYTES)
            continue;
        for (std::string_view word : NOT_CHAT_WORDS)
            if (equals_ascii_nocase(run, word))
                return false;
    }
    return true;
}

bool catalog_name_valid(std::string_view text)
{
    // These characters carry meaning in the file: a quote or bracket inside a name would end the
    // string or the list when it is read back.
    if (text.empty() || text.find_first_of("\"#,=[\\]") != std::string_view::npos)
        return false;
    return state::model_name_validate(text).has_value();
}

// Returns an index, as the push_back below can invalidate pointers and references into `sections`.
size_t catalog_section_find_or_add(std::vector<CatalogAccount>& sections, std::string_view address)
{
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].address == address)
            return i;
    CatalogAccount section;
    section.address = std::string(address);
    sections.push_back(std::move(section));
    return sections.size() - 1;
}

// Takes the first run of digits that looks like a version and skips sizes and dates. In "x-70b-v2"
// the 70 is followed by a letter and is passed over, then the 2 after "v" gives 2000000;
// "x-20250101" has no fitting run and gives 0.
uint64_t catalog_model_name_key(std::string_view name)
{
    size_t pos = 0;
    while (pos < name.size()) {
        if (!text::is_ascii_digit(name[pos])) {
            ++pos;
            continue;
        }
        size_t end = pos;
        while (end < name.size() && text::is_ascii_digit(name[end]))
            ++end;
        const size_t length = end - pos;
        const bool dotted = end + 1 < name.size() && name[end] == '.' && text::is_ascii_digit(name[end + 1]);
        const bool after_v = pos > 0 && (name[pos - 1] == 'v' || name[pos - 1] == 'V');
        // At most two digits count here, so a date at the end of a name is not taken for a
        // version.
        const bool short_at_end = length <= 2 && end == name.size();
        const bool short_before_word = length <= 2 && end + 1 < name.size() &&
                                       (name[end] == '-' || name[end] == '_') && text::is_ascii_letter(name[end + 1]);
        if (dotted || after_v || short_at_end || short_before_word)
            return version_key_from(name.substr(pos));
        pos = end;
    }
    return 0;
}

void catalog_section_order(CatalogAccount& section)
{
    const size_t n = section.models.size();
    std::vector<uint64_t> keys;
    // One known date is enough to sort by dates; models without one have key 0 and go to the end.
    // Names are used only when the column is invalid or all zero, so the two kinds of key are not
    // mixed.
    if (catalog_column_valid(section, section.added) &&
        std::any_of(section.added.begin(), section.added.end(), [](uint64_t v) { return v != 0; })) {
        keys = section.added;
    } else {
        keys.reserve(n);
        for (const std::string& model : section.models)
            keys.push_back(catalog_model_name_key(model));
    }
    std::vector<size_t> order =
        state::sort_index_permutation_by(n, [&](size_t a, size_t b) { return keys[b] <=> keys[a]; });
    bool moved = false;
    for (size_t i = 0; i < n; ++i)
        moved = moved || order[i] != i;
    if (!moved)
        return;
    for (const CatalogColumnSpec& spec : CATALOG_COLUMNS) {
        std::vector<uint64_t>& column = section.*spec.column;
        if (catalog_column_valid(section, column)) {
            // Every column gets its own copy of the order, and the models, permuted last, get the
            // original. A call that changes the permutation while working thus cannot spoil the
            // next one.
            std::vector<size_t> copy = order;
            state::sort_permute_in_place(column, copy);
        }
    }
    state::sort_permute_in_place(section.models, order);
}

} // namespace quarnel::accounts
