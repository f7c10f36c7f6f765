// ai/deflate_compress.cpp: the hash-chain matcher and the dynamic-code block writer.
#include "ai/deflate.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>

namespace quarnel::ai {

namespace {

constexpr size_t WINDOW = 32768;
constexpr size_t MIN_MATCH = 3;
constexpr size_t LONGEST_MATCH = 258;
constexpr unsigned HASH_BITS = 15;
constexpr size_t HASH_SIZE = size_t(1) << HASH_BITS;
// How many earlier positions a match is looked for at, and the length that ends the search.
constexpr unsigned CHAIN_TRIES = 12;
constexpr size_t NICE_MATCH = 128;
// Symbols of one block: its codes are fitted to them.
constexpr size_t BLOCK_SYMBOLS = 32768;
// Input taken at a time, and how much must lie ahead of a position before it is encoded
// (a match may run that far).
constexpr size_t PIECE = 262144;
constexpr size_t LOOKAHEAD = LONGEST_MATCH + MIN_MATCH;
constexpr uint32_t MATCH_FLAG = 0x80000000u;
constexpr unsigned END_OF_BLOCK_SYMBOL = 256;

// The length code (0 to 28) of every match length 3 to 258.
constexpr std::array<uint8_t, LONGEST_MATCH + 1> LENGTH_CODE = [] {
    std::array<uint8_t, LONGEST_MATCH + 1> table{};
    for (size_t length = MIN_MATCH; length <= LONGEST_MATCH; ++length) {
        uint8_t code = 0;
        while (size_t(code) + 1 < DEFLATE_LENGTH_BASE.size() && DEFLATE_LENGTH_BASE[code + 1] <= length)
            ++code;
        table[length] = code;
    }
    return table;
}();

uint8_t distance_code(size_t distance)
{
    uint8_t code = 0;
    // Codes 4 and up cover doubling ranges: two codes for each bit of the distance less one.
    if (distance <= 4)
        return uint8_t(distance - 1);
    const unsigned bits = 31 - unsigned(__builtin_clz(uint32_t(distance - 1)));
    code = uint8_t(bits * 2 + (((distance - 1) >> (bits - 1)) & 1));
    return code;
}

// How many bytes from the start the two places agree on, at most `most`: eight at a time (the
// lowest differing bit's byte is the first differing byte on this little-endian machine).
static_assert(std::endian::native == std::endian::little);
size_t common_length(const char* a, const char* b, size_t most)
{
    size_t length = 0;
    while (length + 8 <= most) {
        uint64_t x = 0;
        uint64_t y = 0;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y)
            return length + size_t(__builtin_ctzll(x ^ y) / 8);
        length += 8;
    }
    while (length < most && a[length] == b[length])
        ++length;
    return length;
}

size_t hash_at(const char* at)
{
    const uint32_t three = uint32_t(uint8_t(at[0])) | uint32_t(uint8_t(at[1])) << 8 | uint32_t(uint8_t(at[2])) << 16;
    return (three * 2654435761u) >> (32 - HASH_BITS);
}

// Code lengths of at most `limit` bits for the counts, shorter for the more frequent symbols;
// a symbol never seen gets none. Built as a Huffman tree, then its too deep leaves moved up
// (the adjustment of JPEG's Annex K.3), and the lengths dealt out again by frequency.
void code_lengths_build(std::span<const uint32_t> counts, unsigned limit, std::span<uint8_t> lengths)
{
    std::fill(lengths.begin(), lengths.end(), uint8_t(0));
    std::vector<uint32_t> used;
    for (uint32_t symbol = 0; symbol < counts.size(); ++symbol)
        if (counts[symbol] != 0)
            used.push_back(symbol);
    if (used.empty())
        return;
    if (used.size() == 1) {
        lengths[used[0]] = 1;
        return;
    }
    std::stable_sort(used.begin(), used.end(), [&](uint32_t a, uint32_t b) { return counts[a] < counts[b]; });
    // Two queues: the leaves in order, and the inner nodes as they are made (also in order).
    const size_t leaves = used.size();
    std::vector<uint64_t> weight(2 * leaves - 1);
    std::vector<size_t> parent(2 * leaves - 1, 0);
    for (size_t i = 0; i < leaves; ++i)
        weight[i] = counts[used[i]];
    size_t next_leaf = 0;
    size_t next_inner = leaves;
    auto take = [&](size_t made) {
        if (next_leaf < leaves && (next_inner >= made || weight[next_leaf] <= weight[next_inner]))
            return next_leaf++;
        return next_inner++;
    };
    for (size_t made = leaves; made < 2 * leaves - 1; ++made) {
        const size_t a = take(made);
        const size_t b = take(made);
        weight[made] = weight[a] + weight[b];
        parent[a] = parent[b] = made;
    }
    // Depths from the root down: a node's parent was made after it.
    std::vector<unsigned> depth(2 * leaves - 1, 0);
    std::vector<size_t> per_length(std::max<size_t>(leaves, limit) + 1, 0);
    for (size_t node = 2 * leaves - 2; node-- > 0;)
        depth[node] = depth[parent[node]] + 1;
    unsigned deepest = 0;
    for (size_t i = 0; i < leaves; ++i) {
        ++per_length[depth[i]];
        deepest = std::max(deepest, depth[i]);
    }
    for (unsigned length = deepest; length > limit; --length) {
        while (per_length[length] > 0) {
            unsigned shorter = length - 2;
            while (per_length[shorter] == 0)
                --shorter;
            per_length[length] -= 2;
            per_length[length - 1] += 1;
            per_length[shorter + 1] += 2;
            per_length[shorter] -= 1;
        }
    }
    // The most frequent symbols (last in `used`) take the shortest lengths.
    size_t at = leaves;
    for (unsigned length = 1; length <= limit; ++length)
        for (size_t n = per_length[length]; n > 0; --n)
            lengths[used[--at]] = uint8_t(length);
}

// The canonical codes of the lengths, bit-reversed for the least-significant-first stream.
void codes_build(std::span<const uint8_t> lengths, std::span<uint16_t> codes)
{
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 2> next{};
    std::array<uint16_t, DEFLATE_MAX_CODE_BITS + 1> count{};
    for (uint8_t length : lengths)
        ++count[length];
    count[0] = 0;
    uint16_t code = 0;
    for (unsigned bits = 1; bits <= DEFLATE_MAX_CODE_BITS; ++bits) {
        code = uint16_t((code + count[bits - 1]) << 1);
        next[bits] = code;
    }
    for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const unsigned length = lengths[symbol];
        if (length == 0)
            continue;
        const uint16_t value = next[length]++;
        uint16_t reversed = 0;
        for (unsigned i = 0; i < length; ++i)
            reversed = uint16_t(reversed | (((value >> i) & 1) << (length - 1 - i)));
        codes[symbol] = reversed;
    }
}

// Up to 32 bits pending before whole words go out: the block writer's hot path.
void bits_put(DeflateBitWriter& writer, uint32_t value, unsigned count)
{
    writer.bits |= uint64_t(value) << writer.bit_count;
    writer.bit_count += count;
    if (writer.bit_count >= 32) {
        const uint32_t word = uint32_t(writer.bits);
        const char bytes[4] = {char(word), char(word >> 8), char(word >> 16), char(word >> 24)};
        writer.output.append(bytes, 4);
        writer.bits >>= 32;
        writer.bit_count -= 32;
    }
}

// The whole bytes still pending go out; fewer than eight bits stay.
void bits_settle(DeflateBitWriter& writer)
{
    while (writer.bit_count >= 8) {
        writer.output.push_back(char(writer.bits & 0xff));
        writer.bits >>= 8;
        writer.bit_count -= 8;
    }
}

// A code-length sequence coded with the repeat symbols 16 (the last length 3-6 times),
// 17 (3-10 zeros) and 18 (11-138 zeros): symbol in the low byte, extra bits' value above.
std::vector<uint16_t> code_lengths_runs(std::span<const uint8_t> lengths)
{
    std::vector<uint16_t> runs;
    for (size_t at = 0; at < lengths.size();) {
        const uint8_t length = lengths[at];
        size_t run = 1;
        while (at + run < lengths.size() && lengths[at + run] == length)
            ++run;
        at += run;
        if (length == 0) {
            while (run >= 11) {
                const size_t n = std::min<size_t>(run, 138);
                runs.push_back(uint16_t(18 | (n - 11) << 8));
                run -= n;
            }
            if (run >= 3) {
                runs.push_back(uint16_t(17 | (run - 3) << 8));
                run = 0;
            }
        } else {
            runs.push_back(length);
            --run;
            while (run >= 3) {
                const size_t n = std::min<size_t>(run, 6);
                runs.push_back(uint16_t(16 | (n - 3) << 8));
                run -= n;
            }
        }
        for (; run > 0; --run)
            runs.push_back(length);
    }
    return runs;
}

} // namespace

DeflateCompressor::DeflateCompressor() : m_head(HASH_SIZE, 0), m_chain(WINDOW, 0)
{
    m_symbols.reserve(BLOCK_SYMBOLS);
}

void DeflateCompressor::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const size_t piece = std::min(bytes.size(), PIECE);
        m_input.append(bytes.substr(0, piece));
        bytes.remove_prefix(piece);
        if (m_base + m_input.size() - m_next >= PIECE)
            encode(false);
    }
}

void DeflateCompressor::finish()
{
    if (m_finished)
        return;
    encode(true);
    block_write(true);
    bits_settle(m_writer);
    if (m_writer.bit_count > 0) {
        m_writer.output.push_back(char(m_writer.bits & 0xff));
        m_writer.bits = 0;
        m_writer.bit_count = 0;
    }
    m_finished = true;
}

void DeflateCompressor::symbol_push(uint32_t symbol)
{
    m_symbols.push_back(symbol);
    if (m_symbols.size() == BLOCK_SYMBOLS)
        block_write(false);
}

void DeflateCompressor::encode(bool all)
{
    const size_t end = m_base + m_input.size();
    const size_t stop = all ? end : (end > LOOKAHEAD ? end - LOOKAHEAD : 0);
    const char* const data = m_input.data();
    while (m_next < stop) {
        const size_t at = m_next;
        const char* here = data + (at - m_base);
        const size_t ahead = end - at;
        if (ahead < MIN_MATCH) {
            ++m_literal_counts[uint8_t(*here)];
            symbol_push(uint8_t(*here));
            ++m_next;
            continue;
        }
        const size_t hash = hash_at(here);
        size_t candidate = m_head[hash];
        m_head[hash] = at + 1;
        m_chain[at % WINDOW] = candidate;
        const size_t most = std::min(ahead, LONGEST_MATCH);
        size_t best = 0;
        size_t best_distance = 0;
        for (unsigned tries = CHAIN_TRIES; candidate != 0 && tries > 0; --tries) {
            const size_t from = candidate - 1;
            if (from >= at || at - from > WINDOW)
                break;
            const char* there = data + (from - m_base);
            if (there[best] == here[best] && there[0] == here[0]) {
                const size_t length = common_length(there, here, most);
                if (length > best) {
                    best = length;
                    best_distance = at - from;
                    if (length >= NICE_MATCH || length == most)
                        break;
                }
            }
            const size_t earlier = m_chain[from % WINDOW];
            if (earlier == 0 || earlier - 1 >= from)
                break;
            candidate = earlier;
        }
        if (best < MIN_MATCH) {
            ++m_literal_counts[uint8_t(*here)];
            symbol_push(uint8_t(*here));
            ++m_next;
            continue;
        }
        ++m_literal_counts[257 + LENGTH_CODE[best]];
        ++m_distance_counts[distance_code(best_distance)];
        // The positions the match covers join their chains, so later matches can start there.
        for (size_t inside = at + 1; inside < at + best && end - inside >= MIN_MATCH; ++inside) {
            const size_t h = hash_at(data + (inside - m_base));
            m_chain[inside % WINDOW] = m_head[h];
            m_head[h] = inside + 1;
        }
        m_next = at + best;
        symbol_push(MATCH_FLAG | uint32_t(best) << 16 | uint32_t(best_distance - 1));
    }
    window_slide();
}

void DeflateCompressor::window_slide()
{
    // The window behind the next position stays; what lies before it is done with.
    const size_t keep_from = m_next > WINDOW ? m_next - WINDOW : 0;
    if (keep_from <= m_base || keep_from - m_base < PIECE)
        return;
    m_input.erase(0, keep_from - m_base);
    m_base = keep_from;
}

void DeflateCompressor::block_write(bool final_block)
{
    m_literal_counts[END_OF_BLOCK_SYMBOL] = 1;
    // Two codes at least in each tree, so that no decoder meets a code of a single symbol.
    for (auto* counts : {m_literal_counts.data(), m_distance_counts.data()}) {
        const size_t size = counts == m_literal_counts.data() ? m_literal_counts.size() : m_distance_counts.size();
        size_t seen = 0;
        for (size_t i = 0; i < size; ++i)
            seen += counts[i] != 0;
        for (size_t i = 0; seen < 2; ++i)
            if (counts[i] == 0) {
                counts[i] = 1;
                ++seen;
            }
    }
    std::array<uint8_t, 286 + 30> lengths{};
    code_lengths_build(m_literal_counts, DEFLATE_MAX_CODE_BITS, std::span(lengths.data(), 286));
    code_lengths_build(m_distance_counts, DEFLATE_MAX_CODE_BITS, std::span(lengths.data() + 286, 30));
    size_t literal_count = 286;
    while (literal_count > 257 && lengths[literal_count - 1] == 0)
        --literal_count;
    size_t distance_count = 30;
    while (distance_count > 1 && lengths[286 + distance_count - 1] == 0)
        --distance_count;
    std::array<uint8_t, 286 + 30> sent{};
    std::copy_n(lengths.begin(), literal_count, sent.begin());
    std::copy_n(lengths.begin() + 286, distance_count, sent.begin() + literal_count);
    const std::vector<uint16_t> runs = code_lengths_runs(std::span(sent.data(), literal_count + distance_count));
    std::array<uint32_t, 19> run_counts{};
    for (uint16_t run : runs)
        ++run_counts[run & 0xff];
    std::array<uint8_t, 19> run_lengths{};
    code_lengths_build(run_counts, 7, run_lengths);
    std::array<uint16_t, 19> run_codes{};
    codes_build(run_lengths, run_codes);
    size_t order_count = 19;
    while (order_count > 4 && run_lengths[DEFLATE_CODE_LENGTH_ORDER[order_count - 1]] == 0)
        --order_count;

    std::array<uint16_t, 286> literal_codes{};
    std::array<uint16_t, 30> distance_codes{};
    codes_build(std::span(lengths.data(), 286), literal_codes);
    codes_build(std::span(lengths.data() + 286, 30), distance_codes);

    DeflateBitWriter& w = m_writer;
    bits_put(w, final_block ? 1 : 0, 1);
    bits_put(w, 2, 2); // dynamic codes
    bits_put(w, uint32_t(literal_count - 257), 5);
    bits_put(w, uint32_t(distance_count - 1), 5);
    bits_put(w, uint32_t(order_count - 4), 4);
    for (size_t i = 0; i < order_count; ++i)
        bits_put(w, run_lengths[DEFLATE_CODE_LENGTH_ORDER[i]], 3);
    for (uint16_t run : runs) {
        const unsigned symbol = run & 0xff;
        bits_put(w, run_codes[symbol], run_lengths[symbol]);
        if (symbol == 16)
            bits_put(w, run >> 8, 2);
        else if (symbol == 17)
            bits_put(w, run >> 8, 3);
        else if (symbol == 18)
            bits_put(w, run >> 8, 7);
    }
    for (uint32_t symbol : m_symbols) {
        if (!(symbol & MATCH_FLAG)) {
            bits_put(w, literal_codes[symbol], lengths[symbol]);
            continue;
        }
        const size_t length = (symbol >> 16) & 0x1ff;
        const size_t distance = (symbol & 0xffff) + 1;
        const unsigned lcode = LENGTH_CODE[length];
        bits_put(w, literal_codes[257 + lcode], lengths[257 + lcode]);
        bits_put(w, uint32_t(length - DEFLATE_LENGTH_BASE[lcode]), DEFLATE_LENGTH_EXTRA[lcode]);
        const unsigned dcode = distance_code(distance);
        bits_put(w, distance_codes[dcode], lengths[286 + dcode]);
        bits_put(w, uint32_t(distance - DEFLATE_DISTANCE_BASE[dcode]), DEFLATE_DISTANCE_EXTRA[dcode]);
    }
    bits_put(w, literal_codes[END_OF_BLOCK_SYMBOL], lengths[END_OF_BLOCK_SYMBOL]);
    m_symbols.clear();
    m_literal_counts.fill(0);
    m_distance_counts.fill(0);
}

} // namespace quarnel::ai
