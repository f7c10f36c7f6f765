// text/packed_rows.h: constant tables of records whose texts are kept as offsets into one block
// of characters, the records with their views made on first use; any thread.
//
// A constant table of records holding `std::string_view` fields is pointers, and the loader
// writes each of them at every start of a position-independent program (text/packed_texts.h).
// Packed with pack_rows(), the table is the records with their texts blank, each text's place
// in one character block, and the block: read-only data the loader never writes. The records
// as the code reads them, their views pointing into the block, are made the first time the
// table is read, so a run that never reads it never pays for it:
//
//     // the record's text fields, in a fixed order: `text` is called on each one
//     constexpr auto each_text = [](Row& row, auto&& text) { text(row.name); text(row.note); };
//     constexpr auto PACKED = text::pack_rows([] { return std::array<Row, 2>{{...}}; }, each_text);
//     const std::array<Row, 2>& rows() { static const auto made = text::unpack_rows(PACKED, each_text); return made; }
//     inline constexpr text::RowsView<rows> ROWS{};
//
// and ROWS is read as the array was: `ROWS[i]`, `ROWS.size()`, `ROWS.data()`, range-for,
// `std::find_if(ROWS.begin(), ROWS.end(), ...)`.
#pragma once

#include "text/packed_texts.h"

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace quarnel::text {

// The records of a table with their texts blank, where each text lies in `block`: text j of
// record i is `refs[i * TEXTS + j]`, in the order the table's text visitor names them.
template <class Row, size_t N, size_t TEXTS, size_t BYTES>
struct PackedRows {
    std::array<Row, N> blank{};
    std::array<TextRef, N * TEXTS> refs{};
    std::array<char, BYTES> block{};
};

namespace packed_rows_detail {

template <class Row, class EachText>
constexpr size_t texts_of_row(Row row)
{
    size_t count = 0;
    EachText{}(row, [&](std::string_view&) { ++count; });
    return count;
}

template <class Rows, class EachText>
constexpr size_t bytes_of_rows(Rows rows)
{
    size_t bytes = 0;
    for (auto& row : rows)
        EachText{}(row, [&](std::string_view& text) { bytes += text.size(); });
    return bytes;
}

} // namespace packed_rows_detail

// Packs the table `make` returns (a std::array of records); `each_text(row, text)` calls `text`
// on every std::string_view field of the record, the same fields in the same order for every
// record. Both are lambdas without captures; this runs only while compiling.
template <class Make, class EachText>
consteval auto pack_rows(Make, EachText)
{
    constexpr auto rows = Make{}();
    using Rows = std::remove_cvref_t<decltype(rows)>;
    using Row = typename Rows::value_type;
    constexpr size_t N = std::tuple_size_v<Rows>;
    constexpr size_t TEXTS = N == 0 ? 0 : packed_rows_detail::texts_of_row<Row, EachText>(rows[0]);
    constexpr size_t BYTES = packed_rows_detail::bytes_of_rows<Rows, EachText>(rows);
    PackedRows<Row, N, TEXTS, BYTES> packed;
    size_t used = 0;
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
        packed.blank[i] = rows[i];
        EachText{}(packed.blank[i], [&](std::string_view& text) {
            packed.refs[at++] = TextRef{uint32_t(used), uint32_t(text.size())};
            for (const char c : text)
                packed.block[used++] = c;
            text = {};
        });
    }
    return packed;
}

// The records of a packed table, their views pointing into its block.
template <class Row, size_t N, size_t TEXTS, size_t BYTES, class EachText>
std::array<Row, N> unpack_rows(const PackedRows<Row, N, TEXTS, BYTES>& packed, EachText each_text)
{
    std::array<Row, N> rows = packed.blank;
    size_t at = 0;
    for (Row& row : rows)
        each_text(row, [&](std::string_view& text) {
            const TextRef ref = packed.refs[at++];
            text = std::string_view(packed.block.data() + ref.offset, ref.size);
        });
    return rows;
}

// The records of PACKED made on the first call, for a table of one source file:
//     constexpr text::RowsView<text::packed_rows<PACKED, decltype(each_text)>> ROWS{};
template <const auto& PACKED, class EachText>
const auto& packed_rows()
{
    static const auto rows = unpack_rows(PACKED, std::remove_const_t<EachText>{});
    return rows;
}

// A table read through the function that returns it (made on its first call): the array's own
// reading operations, so code written against the array reads the table unchanged.
template <auto ROWS>
struct RowsView {
    using Array = std::remove_cvref_t<decltype(ROWS())>;
    using value_type = typename Array::value_type;
    using const_iterator = typename Array::const_iterator;
    using iterator = const_iterator;

    static constexpr size_t size() { return std::tuple_size_v<Array>; }
    static constexpr bool empty() { return size() == 0; }
    const value_type* data() const { return ROWS().data(); }
    const value_type& operator[](size_t i) const { return ROWS()[i]; }
    const value_type& front() const { return ROWS().front(); }
    const value_type& back() const { return ROWS().back(); }
    const_iterator begin() const { return ROWS().begin(); }
    const_iterator end() const { return ROWS().end(); }
    operator const Array&() const { return ROWS(); }
};

} // namespace quarnel::text
