#include "ai/inflate_codes.h"

#include "platform/error.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace quarnel::ai {

namespace {

template <class T>
using Inflated = std::expected<T, InflateError>;

// A table entry, 32 bits: in bits 0-5 the bits the symbol takes, its code and extra bits
// together (so a shift by the entry's low six bits takes them); in bits 8-11 the code length
// (for a sub-table link: the sub-table's index bits); flags in bits 6-7 and 12-14; the value
// in bits 16-31 (a literal byte, a length or distance base, a bare symbol, or the
// sub-table's offset).
constexpr uint32_t LITERAL = 1u << 6;
constexpr uint32_t SUBTABLE = 1u << 7;
constexpr uint32_t END_OF_BLOCK = 1u << 12;
constexpr uint32_t NO_CODE = 1u << 13;    // the bits start no code
constexpr uint32_t BAD_SYMBOL = 1u << 14; // a code whose symbol a block may not use
// A first-level literal whose code has the lookup's common length (`common_bits`): one test
// of five entries tells whether a guess of five literals holds.
constexpr uint32_t COMMON = 1u << 15;
constexpr uint32_t SPECIAL = END_OF_BLOCK | NO_CODE | BAD_SYMBOL;

constexpr unsigned taken_bits(uint32_t entry) { return entry & 63; }
constexpr unsigned code_length(uint32_t entry) { return (entry >> 8) & 15; }
constexpr unsigned extra_bits(uint32_t entry) { return taken_bits(entry) - code_length(entry); }
constexpr uint32_t low_bits(uint64_t bits, unsigned count) { return static_cast<uint32_t>(bits & ((1u << count) - 1)); }
// The value of an entry's extra bits, which follow its code.
constexpr uint32_t extra_value(uint64_t bits, uint32_t entry)
{
    // An entry with extra bits has none of the flags of bits 12-15 but END_OF_BLOCK, so the
    // five bits from 8 up are its code length: a shift's own masking then takes them.
    return low_bits(bits, taken_bits(entry)) >> ((entry >> 8) & 31);
}

constexpr uint32_t entry_of(uint32_t flags, uint32_t value, unsigned length, unsigned extra = 0)
{
    return value << 16 | flags | length << 8 | (length + extra);
}

// The widest first-level index of each kind: most literals and lengths of real streams fit in
// 11 bits, distances in 8, and code-length codes never pass 7.
constexpr unsigned ROOT_BITS[] = {11, 8, 7};

// Word copies may write this far past a match's end.
constexpr size_t COPY_OVERRUN = 32;
// First-level literal codes are 11 bits at most, so a refill holds five.
constexpr size_t ROUND_LITERALS = 5;
static_assert(ROUND_LITERALS * ROOT_BITS[0] <= 56);
// A guessed round stores each literal as a word (put_literal): room for the last one's word,
// which also covers one more literal from a sub-table.
constexpr size_t ROUND_ROOM = ROUND_LITERALS + 3;
// Five literals guessed at once where most literal codes share one length: four codes of
// that length and the fifth's look-up fit a refill. (A length holding half the symbols is at
// most nine bits, as there are 256 literals.)
constexpr unsigned COMMON_BITS_MAX = 9;
static_assert(4 * COMMON_BITS_MAX + ROOT_BITS[0] <= 56 && 5 <= ROUND_LITERALS);

// Each kind's entries without their code's length, which a code adds to the bits taken and
// to the length field (the sums stay below 64 and 16).
constexpr auto ENTRY_BASES = [] {
    std::array<std::array<uint32_t, DEFLATE_MAX_SYMBOLS>, 3> bases{};
    for (unsigned symbol = 0; symbol < DEFLATE_MAX_SYMBOLS; ++symbol) {
        auto& literal = bases[static_cast<size_t>(InflateCodeKind::Literals)][symbol];
        if (symbol < 256)
            literal = entry_of(LITERAL, symbol, 0);
        else if (symbol == 256)
            literal = entry_of(END_OF_BLOCK, 0, 0);
        else if (symbol <= 285)
            literal = entry_of(0, DEFLATE_LENGTH_BASE[symbol - 257], 0, DEFLATE_LENGTH_EXTRA[symbol - 257]);
        else
            literal = entry_of(BAD_SYMBOL, 0, 0);
        bases[static_cast<size_t>(InflateCodeKind::Distances)][symbol] =
            symbol < 30 ? entry_of(0, DEFLATE_DISTANCE_BASE[symbol], 0, DEFLATE_DISTANCE_EXTRA[symbol])
                        : entry_of(BAD_SYMBOL, 0, 0);
        // A repeat's extra bits are taken with its code.
        bases[static_cast<size_t>(InflateCodeKind::CodeLengths)][symbol] =
            entry_of(0, symbol, 0, symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
    }
    return bases;
}();

constexpr std::array<uint8_t, 256> BYTE_REVERSED = [] {
    std::array<uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        for (unsigned i = 0; i < 8; ++i)
            table[byte] |= static_cast<uint8_t>(((byte >> i) & 1) << (7 - i));
    return table;
}();

// A code of at most 15 bits, read from the other end.
uint32_t reverse_bits(uint32_t code, unsigned length)
{
    uint32_t reversed = uint32_t(BYTE_REVERSED[code & 0xff]) << 8 | BYTE_REVERSED[(code >> 8) & 0xff];
    return reversed >> (16 - length);
}

void consume(InflateBitReader& r, unsigned count)
{
    r.bits >>= count;
    r.bit_count -= count;
}

// The entry of the next code without taking its bits. The bit-at-a-time reading this
// replaces gave Code only after 15 bits that start no code, and Truncated when the input
// ended before a code was complete; the bits past the input's end read as zeros here, so a
// code found in them is not complete either.
Inflated<uint32_t> peek_entry(InflateBitReader& r, const InflateLookup& lookup)
{
    if (r.bit_count < DEFLATE_MAX_CODE_BITS)
        inflate_refill(r);
    uint64_t held = r.bits & ((uint64_t(1) << r.bit_count) - 1);
    uint32_t entry = lookup.entries[low_bits(held, lookup.root_bits)];
    if (entry & SUBTABLE)
        entry = lookup.entries[(entry >> 16) + low_bits(held >> lookup.root_bits, code_length(entry))];
    if (entry & NO_CODE)
        return std::unexpected(r.bit_count >= DEFLATE_MAX_CODE_BITS ? InflateError::Code : InflateError::Truncated);
    if (code_length(entry) > r.bit_count)
        return std::unexpected(InflateError::Truncated);
    return entry;
}

// The output string's buffer during one growth step: bytes before `start` are not this
// call's, [start, pos) are decoded, [pos, size) is room.
struct Window {
    char* data;
    size_t start;
    size_t pos;
    size_t size;
    size_t limit;
    size_t need = 0; // with NeedSpace: the room the next symbol wants
};

enum class Step : uint8_t { Continue, Done, NeedSpace };

void copy_word(char* to, const char* from)
{
    uint64_t word;
    std::memcpy(&word, from, 8);
    std::memcpy(to, &word, 8);
}

void copy_16(char* to, const char* from)
{
    char block[16];
    std::memcpy(block, from, 16);
    std::memcpy(to, block, 16);
}

// A literal entry's byte, with three zero bytes after it that the next store overwrites
// (the caller leaves room for them): one shift and one store, where putting five bytes
// together takes four times as many steps.
[[gnu::always_inline]] inline void put_literal(char* to, uint32_t entry)
{
    if constexpr (std::endian::native == std::endian::little) {
        const uint32_t byte = entry >> 16;
        std::memcpy(to, &byte, 4);
    } else {
        *to = static_cast<char>(entry >> 16);
    }
}

// A match copied in words: may write up to COPY_OVERRUN bytes past its end, and reads only
// bytes already decoded. The first 32 bytes go without a test, so the usual match (3 to 32
// bytes) takes no branch that depends on its length. Kept in the fast loop's body: a call
// there costs as much as a short match.
[[gnu::always_inline]] inline void copy_match(char* to, size_t distance, size_t length)
{
    const char* from = to - distance;
    char* const end = to + length;
    if (distance >= 16) [[likely]] {
        // With a distance under 32 the second half reads what the first just wrote.
        copy_16(to, from);
        copy_16(to + 16, from + 16);
        if (length > 32) [[unlikely]] {
            to += 32;
            from += 32;
            do {
                copy_16(to, from);
                copy_16(to + 16, from + 16);
                to += 32;
                from += 32;
            } while (to < end);
        }
        return;
    }
    if (distance >= 8) {
        do {
            copy_word(to, from);
            copy_word(to + 8, from + 8);
            to += 16;
            from += 16;
        } while (to < end);
    } else if (distance == 1) {
        uint64_t word = uint64_t(static_cast<unsigned char>(*from)) * 0x0101010101010101u;
        do {
            std::memcpy(to, &word, 8);
            std::memcpy(to + 8, &word, 8);
            to += 16;
        } while (to < end);
    } else {
        // The first eight bytes one at a time; after them the pattern repeats at the
        // smallest multiple of the distance that is at least eight, so words can follow.
        static constexpr uint8_t PERIOD[8] = {0, 0, 8, 9, 8, 10, 12, 14};
        for (size_t i = 0; i < 8; ++i)
            to[i] = from[i];
        from = to + 8 - PERIOD[distance];
        to += 8;
        while (to < end) {
            copy_word(to, from);
            to += 8;
            from += 8;
        }
    }
}

constexpr unsigned GUESS_RUNTIME = 64;

// Decodes symbols while a refill can hold 56 bits and room for a round's literals remains;
// true once the end-of-block code is taken. A match goes only where it fits the buffer and
// the limit. Stops before any symbol it leaves to the careful step: bits that start no code,
// unusable symbols, distances reaching too far back, a match without room.
// GUESS_BITS: the literals' common length, known when the loop is made (shifts by constants
// and fewer registers held: the guessed round is most of the work on binary data), 0 for no
// guessing, or GUESS_RUNTIME to read it from the lookup.
template <unsigned GUESS_BITS>
bool fast_symbols(InflateBitReader& r, Window& w, const InflateLookup& literals, const InflateLookup& distances)
{
    // What this call may write: within the buffer and the limit.
    const size_t room = std::min(w.size - w.start, w.limit);
    if ((r.input.size() - r.position) * 8 + r.bit_count < 56 || room - (w.pos - w.start) < ROUND_ROOM)
        return false;
    const auto* const in_first = reinterpret_cast<const unsigned char*>(r.input.data());
    const auto* in = in_first + r.position;
    const auto* const in_end = in_first + r.input.size();
    char* const first = w.data + w.start;
    char* out = w.data + w.pos;
    char* const out_end = first + room;
    // Matches that end before this are copied in words.
    char* const copy_end = first + std::min(room, w.size - w.start >= COPY_OVERRUN ? w.size - w.start - COPY_OVERRUN : 0);
    // Past this, a round's literals (and one from a sub-table) might not fit.
    char* const out_last = out_end - ROUND_ROOM;

    const uint32_t* const lit = literals.entries.data();
    const unsigned lit_root = literals.root_bits;
    const uint64_t lit_mask = (uint64_t(1) << lit_root) - 1;
    const unsigned common_bits = GUESS_BITS == GUESS_RUNTIME ? literals.common_bits : GUESS_BITS;
    const uint32_t* const dist = distances.entries.data();
    const unsigned dist_root = distances.root_bits;
    const uint64_t dist_mask = (uint64_t(1) << dist_root) - 1;
    uint64_t bits = r.bits;
    unsigned count = r.bit_count;
    bool ended = false;

    // The last place a whole word can be loaded from (0 when the input holds none): one
    // comparison a refill.
    const uintptr_t word_last = in_end - in >= 8 ? reinterpret_cast<uintptr_t>(in_end - 8) : 0;
    // Tops the buffer up to 56-63 bits: enough for five first-level literals, or for a
    // length, a distance and their extra bits (48). Bits above `count` may hold the next
    // input already; loading it again at the same place leaves them as they are. The last
    // eight input bytes are loaded one at a time; false when the input ends short of 56 bits.
    auto refill = [&] {
        if (reinterpret_cast<uintptr_t>(in) <= word_last) [[likely]] {
            uint64_t word;
            std::memcpy(&word, in, 8);
            if constexpr (std::endian::native == std::endian::big)
                word = std::byteswap(word);
            bits |= word << count;
            in += (63 - count) >> 3;
            count |= 56;
            return true;
        }
        for (; count < 56 && in < in_end; count += 8)
            bits |= uint64_t(*in++) << count;
        return count >= 56;
    };
    auto take = [&](uint32_t entry) {
        bits >>= taken_bits(entry);
        count -= taken_bits(entry);
    };

    while (out <= out_last) {
        // The look-up goes ahead of the refill when the code's bits are held (they mostly
        // are after a match or a run of literals), so it need not wait for the input word:
        // the refill leaves the bits held as they are.
        uint32_t entry = lit[bits & lit_mask];
        const bool code_short = count < lit_root;
        if (!refill())
            break;
        if (code_short) [[unlikely]]
            entry = lit[bits & lit_mask];
        if (entry & LITERAL) {
            if (common_bits != 0) {
                // Most literal codes have one length here: the four codes after this one are
                // looked up as if the ones before them were that long, all beside this one
                // rather than each after the last. When all five have it they take a known
                // count of bits, so the next round need not wait for this one's look-ups to
                // learn where it starts either; otherwise they are taken one at a time (a
                // second guess for a round with a longer code in it measured slower).
                const uint32_t second = lit[(bits >> common_bits) & lit_mask];
                const uint32_t third = lit[(bits >> 2 * common_bits) & lit_mask];
                const uint32_t fourth = lit[(bits >> 3 * common_bits) & lit_mask];
                const uint32_t fifth = lit[(bits >> 4 * common_bits) & lit_mask];
                if (entry & second & third & fourth & fifth & COMMON) [[likely]] {
                    put_literal(out, entry);
                    put_literal(out + 1, second);
                    put_literal(out + 2, third);
                    put_literal(out + 3, fourth);
                    put_literal(out + 4, fifth);
                    out += 5;
                    bits >>= 5 * common_bits;
                    count -= 5 * common_bits;
                    continue;
                }
            }
            // A run of literals takes up to ROUND_LITERALS to a refill.
            take(entry);
            *out++ = static_cast<char>(entry >> 16);
            for (size_t more = 1; more < ROUND_LITERALS; ++more) {
                entry = lit[bits & lit_mask];
                if (!(entry & LITERAL))
                    break;
                take(entry);
                *out++ = static_cast<char>(entry >> 16);
            }
            if (entry & LITERAL)
                continue;
            if (!refill())
                break;
        }
        const uint64_t symbol_bits = bits;
        const unsigned symbol_count = count;
        if (entry & (SUBTABLE | SPECIAL)) [[unlikely]] {
            if (entry & SUBTABLE) {
                entry = lit[(entry >> 16) + low_bits(bits >> lit_root, code_length(entry))];
                if (entry & LITERAL) {
                    take(entry);
                    *out++ = static_cast<char>(entry >> 16);
                    continue;
                }
            }
            if (entry & SPECIAL) {
                if (entry & END_OF_BLOCK) {
                    take(entry);
                    ended = true;
                }
                break;
            }
        }
        size_t length = (entry >> 16) + extra_value(bits, entry);
        take(entry);

        entry = dist[bits & dist_mask];
        if (entry & SUBTABLE)
            entry = dist[(entry >> 16) + low_bits(bits >> dist_root, code_length(entry))];
        size_t distance = (entry >> 16) + extra_value(bits, entry);
        if ((entry & SPECIAL) || distance > static_cast<size_t>(out - first)) {
            bits = symbol_bits;
            count = symbol_count;
            break;
        }
        // One test for the usual match: it fits the limit with room for the word copies' overrun.
        if (static_cast<ptrdiff_t>(length) > copy_end - out) [[unlikely]] {
            if (length > static_cast<size_t>(out_end - out)) {
                bits = symbol_bits;
                count = symbol_count;
                break;
            }
            // The buffer's last bytes: one at a time, as the copy may repeat what it writes.
            take(entry);
            for (size_t i = 0; i < length; ++i)
                out[i] = out[static_cast<ptrdiff_t>(i) - static_cast<ptrdiff_t>(distance)];
            out += length;
            continue;
        }
        take(entry);
        copy_match(out, distance, length);
        out += length;
    }
    r.position = static_cast<size_t>(in - in_first);
    r.bits = bits;
    r.bit_count = count;
    w.pos = static_cast<size_t>(out - w.data);
    return ended;
}

// One symbol with every check in order, its bits taken only once it is written.
Inflated<Step> careful_symbol(InflateBitReader& r, Window& w, const InflateLookup& literals,
                              const InflateLookup& distances)
{
    InflateBitReader t = r;
    size_t produced = w.pos - w.start;
    uint32_t entry = QUARNEL_TRY(peek_entry(t, literals));
    consume(t, code_length(entry));
    if (entry & LITERAL) {
        if (produced == w.limit)
            return std::unexpected(InflateError::TooLarge);
        if (w.pos == w.size) {
            w.need = 1;
            return Step::NeedSpace;
        }
        w.data[w.pos++] = static_cast<char>(entry >> 16);
        r = t;
        return Step::Continue;
    }
    if (entry & END_OF_BLOCK) {
        r = t;
        return Step::Done;
    }
    if (entry & BAD_SYMBOL)
        return std::unexpected(InflateError::Code);
    size_t length = (entry >> 16) + QUARNEL_TRY(inflate_read_bits(t, extra_bits(entry)));

    entry = QUARNEL_TRY(peek_entry(t, distances));
    consume(t, code_length(entry));
    if (entry & BAD_SYMBOL)
        return std::unexpected(InflateError::Distance);
    size_t distance = (entry >> 16) + QUARNEL_TRY(inflate_read_bits(t, extra_bits(entry)));
    if (distance > produced)
        return std::unexpected(InflateError::Distance);
    if (length > w.limit - produced)
        return std::unexpected(InflateError::TooLarge);
    if (w.size - w.pos < length) {
        w.need = length;
        return Step::NeedSpace;
    }
    if (w.size - w.pos >= length + COPY_OVERRUN) {
        copy_match(w.data + w.pos, distance, length);
        w.pos += length;
    } else {
        // Byte by byte: the copy may repeat bytes it has just written.
        for (size_t i = 0; i < length; ++i, ++w.pos)
            w.data[w.pos] = w.data[w.pos - distance];
    }
    r = t;
    return Step::Continue;
}

Inflated<Step> decode_window(InflateBitReader& r, Window& w, const InflateLookup& literals,
                             const InflateLookup& distances)
{
    auto fast = fast_symbols<GUESS_RUNTIME>;
    switch (literals.common_bits) {
    case 0: fast = fast_symbols<0>; break;
    case 8: fast = fast_symbols<8>; break;
    case 9: fast = fast_symbols<9>; break;
    default: break;
    }
    for (;;) {
        if (fast(r, w, literals, distances))
            return Step::Done;
        Step step = QUARNEL_TRY(careful_symbol(r, w, literals, distances));
        if (step != Step::Continue)
            return step;
    }
}

// The buffer size for the next growth step: the capacity already there until a symbol does
// not fit it, then enough for what the rest of the input is likely to give, within the
// limit but never less than that symbol needs.
size_t next_buffer_size(const std::string& bytes, const InflateBitReader& r, const InflateOutput& out, size_t need)
{
    size_t size = bytes.size();
    if (need == 0)
        return bytes.capacity();
    size_t input_left = r.input.size() - r.consumed();
    size_t grow = std::max({need, size - out.start, input_left / 2 * 4, size_t(4096)});
    size_t limit_left = out.limit - (size - out.start);
    grow = std::max(std::min(grow, limit_left), need);
    return size + grow;
}

} // namespace

void inflate_lookup_build(InflateLookup& lookup, const HuffmanTable& table, InflateCodeKind kind)
{
    unsigned shortest = 0;
    unsigned longest = 0;
    for (unsigned length = 1; length <= DEFLATE_MAX_CODE_BITS; ++length) {
        if (table.counts[length] != 0) {
            shortest = shortest == 0 ? length : shortest;
            longest = length;
        }
    }
    const unsigned root = std::clamp(longest, 1u, ROOT_BITS[static_cast<size_t>(kind)]);
    lookup.root_bits = root;
    // Only the entries as wide as the shortest code need a value now (none is placed yet):
    // every other first-level entry is a copy of one below it or a code's own.
    // Room for the usual sub-tables too, so placing them moves nothing.
    lookup.entries.reserve((size_t(1) << root) + (longest > root ? 512 : 0));
    lookup.entries.resize(size_t(1) << root);
    unsigned filled_bits = std::clamp(shortest, 1u, root);
    std::fill_n(lookup.entries.data(), size_t(1) << filled_bits, NO_CODE);

    // The first level grows a bit at a time: the entries of the codes placed so far are
    // repeated for the new top bit, then the codes of that length are placed.
    auto widen_to = [&](unsigned bits) {
        for (; filled_bits < bits; ++filled_bits)
            std::memcpy(lookup.entries.data() + (size_t(1) << filled_bits), lookup.entries.data(),
                        sizeof(uint32_t) << filled_bits);
    };

    // A code of length L stands for about 2^-L of the symbols. Within a length the symbols
    // are in order, so its literals are the ones before the first symbol above 255.
    lookup.common_bits = 0;
    if (kind == InflateCodeKind::Literals) {
        uint32_t most_share = 0;
        const uint16_t* from = table.symbols.data();
        for (unsigned length = 1; length <= std::min(root, COMMON_BITS_MAX); ++length) {
            const uint16_t* const to = from + table.counts[length];
            const auto literal_codes = static_cast<uint32_t>(std::lower_bound(from, to, uint16_t(256)) - from);
            const uint32_t share = literal_codes << (DEFLATE_MAX_CODE_BITS - length);
            if (share > most_share) {
                most_share = share;
                lookup.common_bits = length;
            }
            from = to;
        }
        if (most_share < 1u << (DEFLATE_MAX_CODE_BITS - 1))
            lookup.common_bits = 0;
    }
    const unsigned common = lookup.common_bits;
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1> remaining = table.counts;
    uint32_t code = 0; // canonical, most significant bit first
    size_t index = 0;
    uint32_t open_prefix = UINT32_MAX;
    size_t sub_offset = 0;
    unsigned sub_bits = 0;
    const uint32_t* const bases = ENTRY_BASES[static_cast<size_t>(kind)].data();
    unsigned length = 1;
    for (; length <= std::min(longest, root); ++length, code <<= 1) {
        widen_to(length);
        uint32_t* const entries = lookup.entries.data();
        const uint32_t added = length << 8 | length;
        for (unsigned left = table.counts[length]; left != 0; --left, ++code) {
            uint32_t entry = bases[table.symbols[index++]] + added;
            if (length == common && (entry & LITERAL))
                entry |= COMMON;
            entries[reverse_bits(code, length)] = entry;
        }
    }
    for (; length <= longest; ++length, code <<= 1) {
        for (unsigned i = 0; i < table.counts[length]; ++i, ++code) {
            const uint32_t entry = bases[table.symbols[index++]] + (length << 8 | length);
            const uint32_t reversed = reverse_bits(code, length);
            uint32_t prefix = reversed & ((1u << root) - 1);
            if (prefix != open_prefix) {
                // Canonical codes sharing a prefix are consecutive and start this one, so
                // the sub-table is as deep as the codes left need to fill it.
                sub_bits = length - root;
                int left = 1 << sub_bits;
                while (root + sub_bits < longest) {
                    left -= remaining[root + sub_bits];
                    if (left <= 0)
                        break;
                    ++sub_bits;
                    left <<= 1;
                }
                sub_offset = lookup.entries.size();
                lookup.entries.resize(sub_offset + (size_t(1) << sub_bits), NO_CODE);
                lookup.entries[prefix] = static_cast<uint32_t>(sub_offset) << 16 | SUBTABLE | sub_bits << 8;
                open_prefix = prefix;
            }
            for (uint32_t at = reversed >> root; at < (1u << sub_bits); at += 1u << (length - root))
                lookup.entries[sub_offset + at] = entry;
            --remaining[length];
        }
    }
    widen_to(root);
}

bool inflate_refill(InflateBitReader& r)
{
    size_t before = r.position;
    if (r.bit_count < 56 && r.input.size() - r.position >= 8) {
        // One word: the bytes past the ones counted are the input's next ones anyway.
        uint64_t word;
        std::memcpy(&word, r.input.data() + r.position, 8);
        if constexpr (std::endian::native == std::endian::big)
            word = std::byteswap(word);
        r.bits |= word << r.bit_count;
        r.position += (63 - r.bit_count) >> 3;
        r.bit_count |= 56;
        return true;
    }
    while (r.bit_count < 56 && r.position < r.input.size()) {
        r.bits |= uint64_t(static_cast<unsigned char>(r.input[r.position++])) << r.bit_count;
        r.bit_count += 8;
    }
    return r.position != before;
}

std::expected<uint32_t, InflateError> inflate_read_bits(InflateBitReader& r, unsigned count)
{
    if (r.bit_count < count) {
        inflate_refill(r);
        if (r.bit_count < count)
            return std::unexpected(InflateError::Truncated);
    }
    uint32_t value = static_cast<uint32_t>(r.bits & ((uint64_t(1) << count) - 1));
    consume(r, count);
    return value;
}

std::expected<void, InflateError> inflate_code_lengths(InflateBitReader& r, const InflateLookup& code_lengths,
                                                       std::span<uint8_t> lengths, CodeLengthCounts& counts)
{
    const size_t split = counts.split;
    auto count_run = [&](size_t at, uint8_t length, uint32_t run) {
        if (at < split && at + run > split) {
            counts.of[0][length] = static_cast<uint16_t>(counts.of[0][length] + (split - at));
            counts.of[1][length] = static_cast<uint16_t>(counts.of[1][length] + (at + run - split));
        } else {
            auto& of = counts.of[at >= split];
            of[length] = static_cast<uint16_t>(of[length] + run);
        }
    };
    size_t filled = 0;
    const uint32_t* const table = code_lengths.entries.data();
    const uint64_t mask = (uint64_t(1) << code_lengths.root_bits) - 1;
    // While at least eight input bytes are left the reader's state lives in locals: the
    // lengths written are bytes, which the compiler must assume may alias the reader, so
    // each code would otherwise wait for its bits to be stored and loaded again.
    {
        const auto* const in = reinterpret_cast<const unsigned char*>(r.input.data());
        const size_t in_size = r.input.size();
        size_t position = r.position;
        uint64_t bits = r.bits;
        unsigned count = r.bit_count;
        uint8_t* const out = lengths.data();
        const size_t total = lengths.size();
        while (filled < total && (count >= 22 || in_size - position >= 8)) {
            if (count < 22) {
                uint64_t word;
                std::memcpy(&word, in + position, 8);
                if constexpr (std::endian::native == std::endian::big)
                    word = std::byteswap(word);
                bits |= word << count;
                position += (63 - count) >> 3;
                count |= 56;
            }
            // With 22 bits held, a code (at most seven bits, so all in the first level) and
            // its extra bits are there, and bits that start no code start none within fifteen.
            const uint32_t entry = table[bits & mask];
            if (entry & NO_CODE)
                return std::unexpected(InflateError::Code);
            const uint64_t held = bits;
            bits >>= taken_bits(entry);
            count -= taken_bits(entry);
            const unsigned symbol = entry >> 16;
            if (symbol < 16) {
                ++counts.of[filled >= split][symbol];
                out[filled++] = static_cast<uint8_t>(symbol);
                continue;
            }
            uint8_t repeated = 0;
            uint32_t run = extra_value(held, entry);
            if (symbol == 16) {
                if (filled == 0)
                    return std::unexpected(InflateError::Block);
                repeated = out[filled - 1];
                run += 3;
            } else {
                run += symbol == 17 ? 3 : 11;
            }
            if (filled + run > total)
                return std::unexpected(InflateError::Block);
            count_run(filled, repeated, run);
            std::memset(out + filled, repeated, run);
            filled += run;
        }
        r.position = position;
        r.bits = bits;
        r.bit_count = count;
    }
    // The input's last bytes: each read checked.
    while (filled < lengths.size()) {
        if (r.bit_count < 22)
            inflate_refill(r);
        uint32_t entry = 0;
        if (r.bit_count >= 22) {
            entry = table[r.bits & mask];
            if (entry & NO_CODE)
                return std::unexpected(InflateError::Code);
        } else {
            entry = QUARNEL_TRY(peek_entry(r, code_lengths));
        }
        consume(r, code_length(entry));
        unsigned symbol = entry >> 16;
        if (symbol < 16) {
            ++counts.of[filled >= split][symbol];
            lengths[filled++] = static_cast<uint8_t>(symbol);
            continue;
        }
        uint8_t repeated = 0;
        uint32_t run = 0;
        if (symbol == 16) {
            if (filled == 0)
                return std::unexpected(InflateError::Block);
            repeated = lengths[filled - 1];
            run = 3 + QUARNEL_TRY(inflate_read_bits(r, 2));
        } else if (symbol == 17) {
            run = 3 + QUARNEL_TRY(inflate_read_bits(r, 3));
        } else {
            run = 11 + QUARNEL_TRY(inflate_read_bits(r, 7));
        }
        if (filled + run > lengths.size())
            return std::unexpected(InflateError::Block);
        count_run(filled, repeated, run);
        for (uint32_t i = 0; i < run; ++i)
            lengths[filled++] = repeated;
    }
    return {};
}

std::expected<void, InflateError> inflate_codes(InflateBitReader& r, InflateOutput& out, const InflateLookup& literals,
                                                const InflateLookup& distances)
{
    std::string& bytes = out.bytes;
    size_t need = 0;
    for (;;) {
        size_t size = bytes.size();
        Inflated<Step> step = Step::Continue;
        bytes.resize_and_overwrite(next_buffer_size(bytes, r, out, need), [&](char* data, size_t buffer_size) {
            Window w{.data = data, .start = out.start, .pos = size, .size = buffer_size, .limit = out.limit};
            step = decode_window(r, w, literals, distances);
            need = w.need;
            return w.pos;
        });
        if (!step)
            return std::unexpected(step.error());
        if (*step == Step::Done)
            return {};
    }
}

} // namespace quarnel::ai
