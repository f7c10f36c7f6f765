#include "tools/books/library_file.h"

#include "platform/file_read.h"
#include "text/utf8.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

Error damage(std::string text) { return Error(ErrorKind::Invalid, std::move(text)); }

uint32_t be32(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | uint32_t(u[3]);
}
uint16_t be16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return uint16_t((u[0] << 8) | u[1]);
}
uint32_t le32(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The log's running checksum over `data` (a multiple of 8 bytes), words in the log's byte order.
void wal_checksum(bool big_endian, std::string_view data, uint32_t& s0, uint32_t& s1)
{
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint32_t x0 = big_endian ? be32(data.data() + i) : le32(data.data() + i);
        const uint32_t x1 = big_endian ? be32(data.data() + i + 4) : le32(data.data() + i + 4);
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
}

std::string system_text(const Error& error) { return platform::error_system_text(error); }

// An SQLite varint of at most nine bytes within [pos, end): its value and length.
std::optional<std::pair<uint64_t, size_t>> varint_at(std::string_view bytes, size_t pos, size_t end)
{
    uint64_t value = 0;
    for (size_t i = 0; i < 9; ++i) {
        if (pos + i >= end)
            return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[pos + i]);
        if (i == 8)
            return std::pair((value << 8) | byte, size_t(9));
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return std::pair(value, i + 1);
    }
    return std::nullopt;
}

// The local part of a table leaf cell's payload of `total` bytes.
size_t local_payload(uint64_t total, uint32_t usable)
{
    const uint64_t max_local = usable - 35;
    if (total <= max_local)
        return size_t(total);
    const uint64_t min_local = ((uint64_t(usable) - 12) * 32 / 255) - 23;
    const uint64_t k = min_local + ((total - min_local) % (usable - 4));
    return size_t(k <= max_local ? k : min_local);
}

Result<void> mark_visited(TableWalk& walk, uint32_t page)
{
    const size_t word = page / 64;
    if (word >= walk.visited.size())
        return std::unexpected(damage("page " + std::to_string(page) + " is past the file's end"));
    const uint64_t bit = uint64_t(1) << (page % 64);
    if (walk.visited[word] & bit)
        return std::unexpected(damage("page " + std::to_string(page) + " is reached twice: the file is damaged"));
    walk.visited[word] |= bit;
    return {};
}

// The whole payload of a cell: its local bytes, then its overflow chain.
Result<void> payload_assemble(TableWalk& walk, std::string_view page, size_t local_at, uint64_t total)
{
    const uint32_t usable = walk.file.usable_size;
    const size_t local = local_payload(total, usable);
    walk.payload.assign(page.substr(local_at, local));
    if (local == total)
        return {};
    uint32_t next = be32(page.data() + local_at + local);
    std::string overflow;
    while (walk.payload.size() < total) {
        if (next == 0 || next > walk.file.page_count)
            return std::unexpected(damage("page " + std::to_string(next) + " is past the file's end"));
        QUARNEL_TRY(mark_visited(walk, next));
        QUARNEL_TRY(page_read(walk.file, next, overflow));
        if (overflow.size() < 4 || usable < 4 || overflow.size() < usable)
            return std::unexpected(damage("a short overflow page"));
        const size_t take = size_t(std::min<uint64_t>(usable - 4, total - walk.payload.size()));
        walk.payload.append(overflow, 4, take);
        next = be32(overflow.data());
    }
    return {};
}

Result<SqlValue> value_decode(std::string_view record, uint64_t type, size_t& body)
{
    auto need = [&](size_t n) -> Result<void> {
        if (body + n > record.size())
            return std::unexpected(damage("a value past its record"));
        return {};
    };
    auto int_of = [&](size_t n) -> int64_t {
        uint64_t v = 0;
        for (size_t i = 0; i < n; ++i)
            v = (v << 8) | static_cast<unsigned char>(record[body + i]);
        if (n < 8 && (v >> (n * 8 - 1)) & 1)
            v |= ~uint64_t(0) << (n * 8);
        body += n;
        return int64_t(v);
    };
    switch (type) {
    case 0:
        return SqlNull{};
    case 1: case 2: case 3: case 4: {
        QUARNEL_TRY(need(type));
        return int_of(size_t(type));
    }
    case 5:
        QUARNEL_TRY(need(6));
        return int_of(6);
    case 6:
        QUARNEL_TRY(need(8));
        return int_of(8);
    case 7: {
        QUARNEL_TRY(need(8));
        const uint64_t bits = uint64_t(int_of(8));
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isnan(d))
            return std::unexpected(damage("a bad real"));
        return d;
    }
    case 8:
        return int64_t{0};
    case 9:
        return int64_t{1};
    case 10: case 11:
        return std::unexpected(damage("a bad real"));
    default: {
        const uint64_t n = (type - 12) / 2;
        if (n > record.size())
            return std::unexpected(damage("a value past its record"));
        QUARNEL_TRY(need(size_t(n)));
        const std::string_view bytes = record.substr(body, size_t(n));
        body += size_t(n);
        if (type % 2 == 0)
            return SqlBlob{bytes};
        return bytes;
    }
    }
}

// The rows of one table leaf page.
Result<WalkStep> leaf_read(TableWalk& walk, const TableInfo& table, std::span<const std::optional<size_t>> columns,
                           size_t header, uint32_t cells, const RowVisitor& visitor)
{
    const std::string_view page = walk.page;
    const size_t pointers = header + 8;
    if (pointers + size_t(cells) * 2 > page.size())
        return std::unexpected(damage("a short page"));
    struct Span {
        size_t start, end;
    };
    std::vector<Span> spans;
    spans.reserve(cells);
    const uint32_t usable = walk.file.usable_size;
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t at = be16(page.data() + pointers + 2 * i);
        if (at < pointers + size_t(cells) * 2 || at >= page.size())
            return std::unexpected(damage("a leaf's cells overlap or leave its page: the file is damaged"));
        const auto size = varint_at(page, at, page.size());
        if (!size)
            return std::unexpected(damage("a number past its page"));
        const auto rowid = varint_at(page, at + size->second, page.size());
        if (!rowid)
            return std::unexpected(damage("a number past its page"));
        const size_t local_at = at + size->second + rowid->second;
        const size_t local = local_payload(size->first, usable);
        const size_t end = local_at + local + (local < size->first ? 4 : 0);
        if (end > page.size())
            return std::unexpected(damage("a cell past its page"));
        spans.push_back({at, end});
    }
    {
        std::vector<Span> sorted = spans;
        std::ranges::sort(sorted, {}, &Span::start);
        for (size_t i = 1; i < sorted.size(); ++i)
            if (sorted[i].start < sorted[i - 1].end)
                return std::unexpected(damage("a leaf's cells overlap or leave its page: the file is damaged"));
    }
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t at = spans[i].start;
        const auto size = *varint_at(page, at, page.size());
        const auto rowid = *varint_at(page, at + size.second, page.size());
        if (size.first > ROW_BYTES_MAX)
            return std::unexpected(damage("a row of " + std::to_string(size.first) + " bytes is larger than any book's"));
        QUARNEL_TRY(payload_assemble(walk, page, at + size.second + rowid.second, size.first));
        const std::string_view record = walk.payload;
        const auto header_size = varint_at(record, 0, record.size());
        if (!header_size || header_size->first > record.size())
            return std::unexpected(damage("a record's header past its end"));
        std::vector<uint64_t> types;
        for (size_t pos = header_size->second; pos < header_size->first;) {
            const auto type = varint_at(record, pos, size_t(header_size->first));
            if (!type)
                return std::unexpected(damage("a record's header past its end"));
            types.push_back(type->first);
            pos += type->second;
        }
        // Every field up to the last one wanted is decoded, so that the body offsets are known.
        std::vector<SqlValue> fields;
        size_t last_wanted = 0;
        for (const std::optional<size_t>& column : columns)
            if (column)
                last_wanted = std::max(last_wanted, *column + 1);
        size_t body = size_t(header_size->first);
        for (size_t f = 0; f < types.size() && f < last_wanted; ++f)
            fields.push_back(QUARNEL_TRY(value_decode(record, types[f], body)));
        walk.values.clear();
        for (const std::optional<size_t>& column : columns) {
            if (column && table.rowid_alias && *column == *table.rowid_alias)
                walk.values.push_back(int64_t(rowid.first));
            else if (column && *column < fields.size())
                walk.values.push_back(fields[*column]);
            else
                walk.values.push_back(SqlNull{});
        }
        const WalkStep step = QUARNEL_TRY(visitor(int64_t(rowid.first), walk.values));
        if (step == WalkStep::Stop)
            return WalkStep::Stop;
    }
    return WalkStep::Continue;
}

} // namespace

Result<std::optional<WalIndex>> wal_open(const fs::path& log_path, uint32_t page_size)
{
    Result<platform::Fd> file = platform::open_read_only(log_path);
    if (!file)
        return std::optional<WalIndex>();
    Result<uint64_t> size = platform::open_file_size(*file);
    if (!size || *size < 32)
        return std::optional<WalIndex>();
    char header[32];
    if (!platform::read_exact_at(*file, 0, header))
        return std::optional<WalIndex>();
    const uint32_t magic = be32(header);
    if (magic != 0x377f0682 && magic != 0x377f0683)
        return std::optional<WalIndex>();
    const bool big = magic & 1;
    uint32_t s0 = 0, s1 = 0;
    wal_checksum(big, std::string_view(header, 24), s0, s1);
    if (s0 != be32(header + 24) || s1 != be32(header + 28))
        return std::optional<WalIndex>();
    const std::string shown = text::utf8_lossy(log_path.native());
    if (be32(header + 4) != 3007000 || be32(header + 8) != page_size)
        return std::unexpected(damage(shown + ": a write-ahead log of another version or page size"));
    const uint32_t salt1 = be32(header + 16), salt2 = be32(header + 20);

    WalIndex wal;
    std::unordered_map<uint32_t, uint64_t> pending;
    std::string frame(24 + size_t(page_size), '\0');
    bool committed = false;
    for (uint64_t offset = 32; offset + frame.size() <= *size; offset += frame.size()) {
        if (Result<void> read = platform::read_exact_at(*file, offset, frame); !read)
            return std::unexpected(damage(shown + ": " + system_text(read.error())));
        if (be32(frame.data() + 8) != salt1 || be32(frame.data() + 12) != salt2)
            break;
        wal_checksum(big, std::string_view(frame).substr(0, 8), s0, s1);
        wal_checksum(big, std::string_view(frame).substr(24), s0, s1);
        if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20))
            break;
        pending[be32(frame.data())] = offset + 24;
        if (const uint32_t db_size = be32(frame.data() + 4); db_size != 0) {
            for (const auto& [page, at] : pending)
                wal.pages[page] = at;
            pending.clear();
            wal.db_size = db_size;
            committed = true;
        }
    }
    if (!committed)
        return std::optional<WalIndex>();
    wal.file = std::move(*file);
    return std::optional<WalIndex>(std::move(wal));
}

std::optional<uint32_t> wal_highest_page(const WalIndex& wal)
{
    std::optional<uint32_t> highest;
    for (const auto& [page, at] : wal.pages)
        highest = std::max(highest.value_or(0), page);
    return highest;
}

Result<LibraryFile> library_open(const fs::path& path)
{
    LibraryFile file;
    file.path = text::utf8_lossy(path.native());
    Result<platform::Fd> fd = platform::open_read_only(path);
    if (!fd)
        return std::unexpected(damage(file.path + ": " + system_text(fd.error())));
    Result<uint64_t> size = platform::open_file_size(*fd);
    if (!size)
        return std::unexpected(damage(file.path + ": " + system_text(size.error())));
    char header[100];
    if (*size < 100 || !platform::read_exact_at(*fd, 0, header))
        return std::unexpected(damage(file.path + ": not an SQLite file"));
    auto refuse = [&](std::string_view why) { return std::unexpected(damage(file.path + ": " + std::string(why))); };
    if (std::memcmp(header, "SQLite format 3\0", 16) != 0)
        return refuse("not an SQLite file");
    const uint32_t raw_size = be16(header + 16);
    const uint32_t page_size = raw_size == 1 ? 65536 : raw_size;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0)
        return refuse("a page size SQLite has not");
    const uint32_t encoding = be32(header + 56);
    if (encoding != 0 && encoding != 1)
        return refuse("its text is not UTF-8");
    const uint32_t reserved = static_cast<unsigned char>(header[20]);
    if (page_size - reserved < 480)
        return refuse("too little of each page is usable");
    file.page_size = page_size;
    file.usable_size = page_size - reserved;
    file.page_count = uint32_t(std::min<uint64_t>(*size / page_size, UINT32_MAX));
    if (header[18] == 2 && header[19] == 2) {
        fs::path log = path;
        log += "-wal";
        std::optional<WalIndex> wal = QUARNEL_TRY(wal_open(log, page_size));
        if (wal) {
            uint64_t bound = uint64_t(file.page_count) + wal->pages.size();
            bound = std::min<uint64_t>(bound, UINT32_MAX);
            const uint64_t named = std::max<uint64_t>(wal->db_size, wal_highest_page(*wal).value_or(0));
            if (named > bound)
                return std::unexpected(damage(file.path + ": its write-ahead log names page " + std::to_string(named) +
                                              ", the book has at most " + std::to_string(bound)));
            file.page_count = wal->db_size;
            file.wal = std::move(wal);
        }
    }
    file.file = std::move(*fd);
    return file;
}

Result<void> page_read(const LibraryFile& file, uint32_t number, std::string& page)
{
    if (number == 0 || number > file.page_count)
        return std::unexpected(damage("page " + std::to_string(number) + " is past the file's end"));
    page.resize(file.page_size);
    Result<void> read;
    if (file.wal && file.wal->pages.contains(number))
        read = platform::read_exact_at(file.wal->file, file.wal->pages.at(number), page);
    else
        read = platform::read_exact_at(file.file, uint64_t(number - 1) * file.page_size, page);
    if (!read)
        return std::unexpected(damage("page " + std::to_string(number) + ": " + system_text(read.error())));
    return {};
}

Result<uint32_t> page_u32_at(std::string_view page, size_t offset)
{
    if (offset + 4 > page.size())
        return std::unexpected(damage("a short page"));
    return be32(page.data() + offset);
}

TableWalk::TableWalk(const LibraryFile& f) : file(f), visited((uint64_t(f.page_count) + 63) / 64 + 1, 0) {}

Result<WalkStep> table_walk(TableWalk& walk, const TableInfo& table, std::span<const std::optional<size_t>> columns,
                            uint32_t page, uint32_t depth, const RowVisitor& visitor)
{
    if (depth > TABLE_DEPTH_MAX)
        return std::unexpected(damage("table `" + table.name + "` is deeper than any real one"));
    QUARNEL_TRY(mark_visited(walk, page));
    QUARNEL_TRY(page_read(walk.file, page, walk.page));
    const size_t header = page == 1 ? 100 : 0;
    if (header + 5 > walk.page.size())
        return std::unexpected(damage("a short page"));
    const auto kind = static_cast<unsigned char>(walk.page[header]);
    const uint32_t cells = be16(walk.page.data() + header + 3);
    if (kind == 13)
        return leaf_read(walk, table, columns, header, cells, visitor);
    if (kind != 5) {
        char hex[8] = {};
        std::snprintf(hex, sizeof hex, "0x%x", unsigned(kind));
        return std::unexpected(damage("table `" + table.name + "`: page " + std::to_string(page) + " is of kind " + hex +
                                      ", not a table's"));
    }
    std::vector<uint32_t> children;
    children.reserve(size_t(cells) + 1);
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t pointer = header + 12 + 2 * size_t(i);
        if (pointer + 2 > walk.page.size())
            return std::unexpected(damage("a short page"));
        const size_t cell = be16(walk.page.data() + pointer);
        if (cell + 4 > walk.page.size())
            return std::unexpected(damage("a short page"));
        children.push_back(be32(walk.page.data() + cell));
    }
    children.push_back(QUARNEL_TRY(page_u32_at(walk.page, header + 8)));
    for (uint32_t child : children) {
        const WalkStep step = QUARNEL_TRY(table_walk(walk, table, columns, child, depth + 1, visitor));
        if (step == WalkStep::Stop)
            return WalkStep::Stop;
    }
    return WalkStep::Continue;
}

} // namespace quarnel::tools::books
