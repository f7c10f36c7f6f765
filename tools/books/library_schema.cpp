/*
 * Turns table and column names into what a b-tree walk needs. library_find_table walks the schema
 * table with schema_row_visit until the wanted row turns up, then has table_columns_parse read the
 * column names and rowid alias out of its CREATE TABLE text. The resulting TableRef gives
 * table_walk its root page and table_columns_resolve its names. library_read_meta follows that
 * path for one table, with a fresh TableScan for its own walk, and collects the rows through
 * meta_row_visit.
 */
#include "tools/books/library_file.h"

#include "json/reader.h"
#include "text/ascii.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <cmath>

namespace quarnel::tools::books {

namespace {

Error schema_error(std::string text) { return Error(ErrorKind::Invalid, std::move(text)); }

bool names_equal(std::string_view a, std::string_view b) { return text::ascii_equal_nocase(a, b); }

std::string upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
    return out;
}

} // namespace

std::optional<TableColumns> table_columns_parse(std::string_view sql)
{
    const size_t open = sql.find('(');
    const size_t close = sql.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open)
        return std::nullopt;
    const std::string_view list = sql.substr(open + 1, close - open - 1);
    std::vector<std::string> pieces(1);
    char quote = 0;
    int depth = 0;
    // A comma splits only outside quotes and parentheses: `id INTEGER, price DECIMAL(10,2)` gives
    // two pieces, as the comma in (10,2) is met at depth 1.
    for (char c : list) {
        if (quote) {
            if (c == quote)
                quote = 0;
            pieces.back() += c;
            continue;
        }
        if (c == '"' || c == '\'' || c == '`')
            quote = c;
        else if (c == '[')
            quote = ']';
        else if (c == '(')
            ++depth;
        else if (c == ')')
            --depth;
        else if (c == ',' && depth == 0) {
            pieces.emplace_back();
            continue;
        }
        pieces.back() += c;
    }
    TableColumns result;
    for (const std::string& raw : pieces) {
        std::string cleaned;
        for (size_t start = 0; start <= raw.size();) {
            size_t end = raw.find('\n', start);
            if (end == std::string::npos)
                end = raw.size();
            std::string_view line = std::string_view(raw).substr(start, end - start);
            if (line.ends_with('\r') && end < raw.size())
                line.remove_suffix(1);
            if (const size_t dash = line.find("--"); dash != std::string_view::npos)
                line = line.substr(0, dash);
            if (start != 0)
                cleaned += '\n';
            cleaned += line;
            start = end + 1;
        }
        const std::string_view piece = text::trim_unicode_white_space(cleaned);
        if (piece.empty())
            continue;
        const std::string upper = upper_ascii(piece);
        std::vector<std::string_view> words;
        for (size_t pos = 0; pos < upper.size();) {
            while (pos < upper.size() && text::is_ascii_white_space(upper[pos]))
                ++pos;
            size_t end = pos;
            while (end < upper.size() && !text::is_ascii_white_space(upper[end]))
                ++end;
            if (end > pos)
                words.push_back(std::string_view(upper).substr(pos, end - pos));
            pos = end;
        }
        if (words.empty())
            continue;
        const std::string_view first = words[0];
        if (first == "CONSTRAINT" || first == "PRIMARY" || first == "UNIQUE" || first == "CHECK" || first == "FOREIGN")
            continue;
        // Cut from `piece` rather than `upper`, so the name keeps its case.
        std::string name;
        const char lead = piece.front();
        if (lead == '"' || lead == '[' || lead == '`') {
            const char closing = lead == '[' ? ']' : lead;
            const size_t end = piece.find(closing, 1);
            name = piece.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
        } else {
            size_t end = 0;
            while (end < piece.size() && !text::is_ascii_white_space(piece[end]) && piece[end] != '(')
                ++end;
            name = piece.substr(0, end);
        }
        // SQLite lets a column stand for the rowid when its type is exactly INTEGER and it is the
        // primary key; INT does not count, nor does INTEGER PRIMARY KEY DESC. The size before
        // push_back is this column's own position, 0 for the first.
        if (words.size() > 1 && words[1] == "INTEGER" && upper.find("PRIMARY KEY") != std::string::npos &&
            upper.find("DESC") == std::string::npos)
            result.rowid_alias = result.columns.size();
        result.columns.push_back(std::move(name));
    }
    return result;
}

Result<WalkStep> schema_row_visit(SchemaMatch& match, std::span<const SqlValue> v)
{
    // v follows COLUMNS in library_find_table: type, name, root page, sql, so v[2] is record
    // position 3. Other schema rows, such as those of indexes, let the walk go on.
    const std::string* type = std::get_if<std::string>(&v[0]);
    if (!type || *type != "table" || !names_equal(sql_value_to_text(v[1]), match.name))
        return WalkStep::Continue;
    match.found = true;
    // A root page that is no number stays 0; it passes the range test in library_find_table, and
    // library_read_page refuses it when the table is walked.
    match.root_page = 0;
    if (const int64_t* number = std::get_if<int64_t>(&v[2]))
        match.root_page = *number;
    else if (const double* real = std::get_if<double>(&v[2]))
        match.root_page = real_to_integer(*real);
    match.sql = sql_value_to_text(v[3]);
    return WalkStep::Stop;
}

Result<WalkStep> meta_row_visit(std::vector<std::pair<std::string, std::string>>& pairs, std::span<const SqlValue> v)
{
    std::string value = sql_value_to_text(v[1]);
    // A value that begins with a JSON string literal is its decoded text.
    json::JsonReader reader(value);
    reader.skip_whitespace();
    if (reader.peek() == '"') {
        // A literal that does not read, does not unescape or gives invalid UTF-8 leaves the value
        // as the stored text. So `"abc"` becomes abc, while `{"a":1}` stays as it is.
        if (auto raw = json::json_read_string(reader)) {
            std::string decoded;
            if (!raw->has_backslash)
                decoded = raw->bytes;
            if ((!raw->has_backslash || json::json_unescape_into(raw->bytes, decoded)) && text::utf8_is_valid(decoded))
                value = std::move(decoded);
        }
    }
    // Pairs keep the order of the walk, and a repeated key gives a second pair.
    pairs.emplace_back(sql_value_to_text(v[0]), std::move(value));
    return WalkStep::Continue;
}

int64_t real_to_integer(double real)
{
    // NaN goes first: it fails both comparisons below, and converting it to an integer is
    // undefined.
    if (std::isnan(real))
        return 0;
    // The literal rounds to 2^63, one past INT64_MAX, so >= catches the first value that does not
    // fit; the next double below is 2^63 - 1024 and converts exactly.
    if (real >= 9223372036854775807.0)
        return INT64_MAX;
    if (real <= -9223372036854775808.0)
        return INT64_MIN;
    return int64_t(real);
}

Result<TableRef> library_find_table(const LibraryFile& file, std::string_view name)
{
    // The schema table has no row describing itself, so its columns and its fixed root, page 1,
    // are written out here.
    const TableRef schema{std::nullopt, "sqlite_schema", {"type", "name", "tbl_name", "rootpage", "sql"}, 1};
    static constexpr std::optional<size_t> COLUMNS[] = {0, 1, 3, 4};
    SchemaMatch match{std::string(name)};
    TableScan scan(file);
    QUARNEL_TRY(table_walk(scan, schema, COLUMNS, 1, 0,
                           [&](int64_t, std::span<const SqlValue> v) { return schema_row_visit(match, v); }));
    if (!match.found)
        return std::unexpected(schema_error("no table `" + std::string(name) + "`"));
    // Checked in 64 bits, before the cast to uint32_t below could turn 4294967297 into page 1.
    if (match.root_page < 0 || match.root_page > int64_t(UINT32_MAX))
        return std::unexpected(schema_error("table `" + std::string(name) + "`: a bad root page"));
    std::optional<TableColumns> columns = table_columns_parse(match.sql);
    if (!columns || columns->columns.empty())
        return std::unexpected(schema_error("a table without columns"));
    return TableRef{columns->rowid_alias, std::string(name), std::move(columns->columns), uint32_t(match.root_page)};
}

Result<std::vector<std::pair<std::string, std::string>>> library_read_meta(const LibraryFile& file)
{
    const TableRef meta = QUARNEL_TRY(library_find_table(file, "meta"));
    // Key and value are taken by position, as the first two columns, whatever the table calls
    // them.
    static constexpr std::optional<size_t> COLUMNS[] = {0, 1};
    std::vector<std::pair<std::string, std::string>> pairs;
    TableScan scan(file);
    QUARNEL_TRY(table_walk(scan, meta, COLUMNS, meta.root_page, 0,
                           [&](int64_t, std::span<const SqlValue> v) { return meta_row_visit(pairs, v); }));
    return pairs;
}

Result<std::vector<std::optional<size_t>>> table_columns_resolve(const TableRef& table,
                                                                 std::span<const std::string_view> required,
                                                                 std::span<const std::string_view> optional)
{
    auto position = [&](std::string_view name) -> std::optional<size_t> {
        for (size_t i = 0; i < table.columns.size(); ++i)
            if (table.columns[i].size() == name.size() && names_equal(table.columns[i], name))
                return i;
        return std::nullopt;
    };
    // Required names come first, then optional ones, in the asked order with one entry each, so
    // the caller can index the result by its own lists. A missing optional name stays empty, and
    // record_decode turns that into NULL.
    std::vector<std::optional<size_t>> positions;
    for (std::string_view name : required) {
        const std::optional<size_t> at = position(name);
        if (!at)
            return std::unexpected(schema_error("table `" + table.name + "` has no `" + std::string(name) +
                                                "`: not a pendrax book"));
        positions.push_back(at);
    }
    for (std::string_view name : optional)
        positions.push_back(position(name));
    return positions;
}

} // namespace quarnel::tools::books
