// text/packed_texts.h: constant tables of texts held as one block of characters and offsets into
// it; read-only data, any thread.
//
// A constant table of `std::string_view` (or `const char*`) is an array of pointers, and in a
// position-independent program the loader writes every such pointer at every start: each page
// holding one is copied and written before main. The same table kept as offsets into one
// character block needs no writing and stays in the read-only image. Tables are written as the
// usual list of literals inside a lambda, which is evaluated only while compiling:
//
//     constexpr auto STOP_WORDS = text::pack_texts([] { return std::array<std::string_view, 3>{"a", "an", "the"}; });
//
// and read as before: `STOP_WORDS[i]`, `STOP_WORDS.size()`, range-for, `std::find`, `std::binary_search`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

namespace quarnel::text {

// A text's place in a table's character block.
struct TextRef {
    uint32_t offset = 0;
    uint32_t size = 0;
};

// The character block of a table whose rows refer to their texts by TextRef; filled while
// compiling with add(), read with view().
template <size_t Bytes>
struct TextPool {
    std::array<char, Bytes> text{};
    size_t used = 0;

    constexpr TextRef add(std::string_view piece)
    {
        const TextRef ref{uint32_t(used), uint32_t(piece.size())};
        for (const char c : piece)
            text[used++] = c;
        return ref;
    }
    constexpr std::string_view view(TextRef ref) const { return {text.data() + ref.offset, ref.size}; }
};

// The summed size of a list of texts: the block size a TextPool needs for them.
template <class List>
constexpr size_t texts_total_size(const List& list)
{
    size_t total = 0;
    for (const std::string_view piece : list)
        total += piece.size();
    return total;
}

// N texts in one block; text i is [starts[i], starts[i + 1]).
template <size_t N, size_t Bytes>
struct PackedTexts {
    std::array<char, Bytes> block{};
    std::array<uint32_t, N + 1> starts{};

    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using iterator_concept = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using reference = std::string_view;
        using pointer = void;

        constexpr iterator() = default;
        constexpr iterator(const PackedTexts* table, size_t at) : m_table(table), m_at(at) {}
        constexpr std::string_view operator*() const { return (*m_table)[m_at]; }
        constexpr std::string_view operator[](difference_type n) const { return (*m_table)[size_t(difference_type(m_at) + n)]; }
        constexpr iterator& operator++() { return ++m_at, *this; }
        constexpr iterator operator++(int) { iterator was = *this; ++m_at; return was; }
        constexpr iterator& operator--() { return --m_at, *this; }
        constexpr iterator operator--(int) { iterator was = *this; --m_at; return was; }
        constexpr iterator& operator+=(difference_type n) { return m_at = size_t(difference_type(m_at) + n), *this; }
        constexpr iterator& operator-=(difference_type n) { return *this += -n; }
        constexpr friend iterator operator+(iterator it, difference_type n) { return it += n; }
        constexpr friend iterator operator+(difference_type n, iterator it) { return it += n; }
        constexpr friend iterator operator-(iterator it, difference_type n) { return it -= n; }
        constexpr friend difference_type operator-(iterator a, iterator b) { return difference_type(a.m_at) - difference_type(b.m_at); }
        constexpr friend bool operator==(iterator a, iterator b) { return a.m_at == b.m_at; }
        constexpr friend auto operator<=>(iterator a, iterator b) { return a.m_at <=> b.m_at; }

    private:
        const PackedTexts* m_table = nullptr;
        size_t m_at = 0;
    };

    constexpr size_t size() const { return N; }
    constexpr std::string_view operator[](size_t i) const { return {block.data() + starts[i], starts[i + 1] - starts[i]}; }
    constexpr iterator begin() const { return {this, 0}; }
    constexpr iterator end() const { return {this, N}; }
};

// One text member of every row of a constant table, in order: the list pack_texts packs when a
// table of rows keeps each column in a block of its own.
//     constexpr auto NAMES = text::pack_texts([] { return text::texts_of(ROWS, &Row::name); });
template <class Rows>
inline constexpr size_t ROW_COUNT = std::tuple_size_v<Rows>;
template <class Row, size_t N>
inline constexpr size_t ROW_COUNT<Row[N]> = N;

template <class Rows, class Field>
constexpr auto texts_of(const Rows& rows, Field field)
{
    std::array<std::string_view, ROW_COUNT<Rows>> texts{};
    for (size_t i = 0; i < texts.size(); ++i)
        texts[i] = rows[i].*field;
    return texts;
}

// Packs the texts that `make` returns (an array or other sized range of string views), in order.
// `make` is a lambda without captures; it runs only while compiling.
template <class Make>
consteval auto pack_texts(Make)
{
    constexpr auto list = Make{}();
    PackedTexts<std::size(list), texts_total_size(list)> packed;
    size_t used = 0;
    size_t i = 0;
    for (const std::string_view piece : list) {
        packed.starts[i++] = uint32_t(used);
        for (const char c : piece)
            packed.block[used++] = c;
    }
    packed.starts[i] = uint32_t(used);
    return packed;
}

} // namespace quarnel::text
