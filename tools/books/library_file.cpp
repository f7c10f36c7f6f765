/*
 * Reads tables straight from an SQLite database file, taking newer page images from its
 * write-ahead log. library_open checks the file header and, in WAL mode, has wal_index_open map
 * the committed pages; library_read_page then picks log or file for the page asked for. table_walk
 * goes from a root page down to the leaves, where a cell passes through cell_payload_read and
 * record_decode before the visitor sees its row. These steps share the buffers and the visited set
 * of one TableScan, so a scan serves one walk: a second would meet pages already marked.
 */
#include "tools/books/library_file.h"

#include "platform/file_open.h"
#include "platform/file_read.h"
#include "text/utf8.h"

#include <algorithm>
#include <charconv>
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
    // s0 and s1 carry on from the caller, and s1 takes in the s0 just updated, so the order of the
    // two sums matters. From 0 and 0, the words 1, 2 give 1 and 3; the words 3, 4 then give 7 and
    // 14.
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        const uint32_t x0 = big_endian ? be32(data.data() + i) : le32(data.data() + i);
        const uint32_t x1 = big_endian ? be32(data.data() + i + 4) : le32(data.data() + i + 4);
        s0 += x0 + s1;
        s1 += x1 + s0;
    }
}

std::string system_text(const Error& error) { return platform::error_system_text(error); }

// The local part of a table leaf cell's payload of `total` bytes.
uint64_t local_payload(uint64_t total, uint32_t usable)
{
    const uint64_t max_local = uint64_t(usable) - 35;
    if (total <= max_local)
        return total;
    const uint64_t min_local = ((uint64_t(usable) - 12) * 32 / 255) - 23;
    // k leaves a remainder that fills whole overflow pages of usable - 4 bytes. With 4096 usable
    // bytes, a total of 5000 gives k = 489 + 4511 % 4092 = 908, leaving exactly 4092; a total of
    // 4500 gives k = 4500, over the 4061 allowed, so 489 stay local.
    const uint64_t k = min_local + ((total - min_local) % (uint64_t(usable) - 4));
    return k <= max_local ? k : min_local;
}

Result<void> mark_visited(TableScan& scan, uint32_t page)
{
    // One bit per page: page 130 is bit 2 of word 2. The test on the word is coarse, since the set
    // is rounded up; the exact bound, and page 0, are left to library_read_page.
    const size_t word = page / 64;
    if (word >= scan.visited.size())
        return std::unexpected(damage("page " + std::to_string(page) + " is past the file's end"));
    const uint64_t bit = uint64_t(1) << (page % 64);
    // A second arrival means a cycle or a page shared by two parents. Refusing it also bounds the
    // walk by the number of pages.
    if (scan.visited[word] & bit)
        return std::unexpected(damage("page " + std::to_string(page) + " is reached twice: the file is damaged"));
    scan.visited[word] |= bit;
    return {};
}

uint64_t serial_size(uint64_t type)
{
    static constexpr uint8_t SIZES[12] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0, 0, 0};
    // From 12 up, even types are blobs of (type - 12) / 2 bytes and odd ones text of (type - 13) /
    // 2; the integer division serves both, as type 17 gives 5 / 2 = 2.
    return type < 12 ? SIZES[type] : (type - 12) / 2;
}

SqlValue value_of(std::string_view bytes, uint64_t type)
{
    switch (type) {
    case 0: case 10: case 11:
        return SqlNull{};
    case 8:
        return int64_t{0};
    case 9:
        return int64_t{1};
    case 1: case 2: case 3: case 4: case 5: case 6: case 7: {
        uint64_t v = 0;
        for (char c : bytes)
            v = (v << 8) | static_cast<unsigned char>(c);
        const size_t n = bytes.size();
        if (type == 7) {
            double d;
            std::memcpy(&d, &v, 8);
            return d;
        }
        // Sign extension from the top stored bit: the single byte 0xff gives v = 255 with bit 7
        // set, and filling bits 8 and up makes it -1. Eight bytes need none, and a shift by 64
        // would be undefined.
        if (n < 8 && (v >> (n * 8 - 1)) & 1)
            v |= ~uint64_t(0) << (n * 8);
        return int64_t(v);
    }
    default:
        if (type % 2 == 1)
            return text::utf8_lossy(bytes);
        return SqlBlob{std::string(bytes)};
    }
}

// Rows of one table leaf page, the wanted columns decoded into the scan's value list.
Result<WalkStep> leaf_rows_read(TableScan& scan, const TableRef& table, WantedColumns wanted, size_t header,
                                uint32_t cells, const RowVisitor& visitor)
{
    // This view must hold for the whole loop: overflow pages go to scan.overflow and payloads to
    // scan.payload, so reading a cell leaves the leaf page in place.
    const std::string_view page = scan.page;
    // The whole page is checked before its first row is handed out, so overlapping cells are
    // refused before the visitor sees any of them.
    QUARNEL_TRY(leaf_cells_check(page, header, cells, scan.file.usable_size));
    scan.values.resize(wanted.size());
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t slot = header + 8 + 2 * size_t(i);
        if (slot + 2 > page.size())
            return std::unexpected(damage("a short page"));
        const size_t at = be16(page.data() + slot);
        const auto size = QUARNEL_TRY(sqlite_varint_read(page, page.size(), at));
        const auto rowid = QUARNEL_TRY(sqlite_varint_read(page, page.size(), at + size.second));
        const std::string_view payload =
            QUARNEL_TRY(cell_payload_read(scan, page, at + size.second + rowid.second, size.first));
        QUARNEL_TRY(record_decode(payload, wanted, table.rowid_alias, int64_t(rowid.first), scan.values));
        const WalkStep step = QUARNEL_TRY(visitor(int64_t(rowid.first), scan.values));
        if (step == WalkStep::Stop)
            return WalkStep::Stop;
    }
    return WalkStep::Continue;
}

} // namespace

// A log that cannot be opened, is too short or fails its header check counts as no log, and the
// book is read from its main file alone. Once the header holds, a failing read of a frame is an
// error.
Result<std::optional<WalIndex>> wal_index_open(const fs::path& log_path, uint32_t page_size)
{
    Result<platform::Fd> file = platform::open_file(log_path, {.wait_on_pipe = false});
    if (!file)
        return std::optional<WalIndex>();
    Result<uint64_t> size = platform::open_file_size(*file);
    if (!size || *size <= 31)
        return std::optional<WalIndex>();
    char header[32];
    if (!platform::read_exact_at(*file, 0, header))
        return std::optional<WalIndex>();
    const uint32_t magic = be32(header);
    if ((magic & ~uint32_t(1)) != 0x377f0682)
        return std::optional<WalIndex>();
    const bool big = magic & 1;
    uint32_t s0 = 0, s1 = 0;
    // The sums cover the first 24 bytes; the last 8 hold them. s0 and s1 are not reset afterwards:
    // each frame continues from the one before, so a frame counts only when the log up to it is
    // intact.
    wal_checksum(big, std::string_view(header, 24), s0, s1);
    if (s0 != be32(header + 24) || s1 != be32(header + 28))
        return std::optional<WalIndex>();
    const std::string shown = text::utf8_lossy(log_path.native());
    // Tested after the checksum, so that a garbled header reads as no log and only an intact one
    // refuses the book.
    if (be32(header + 4) != 3007000 || be32(header + 8) != page_size)
        return std::unexpected(damage(shown + ": a write-ahead log of another version or page size"));
    const uint32_t salt1 = be32(header + 16), salt2 = be32(header + 20);

    WalIndex wal;
    std::vector<std::pair<uint32_t, uint64_t>> pending;
    std::string frame(24 + size_t(page_size), '\0');
    bool committed = false;
    for (uint64_t offset = 32; offset + frame.size() <= *size; offset += frame.size()) {
        if (Result<void> read = platform::read_exact_at(*file, offset, frame); !read)
            return std::unexpected(damage(shown + ": " + system_text(read.error())));
        const uint32_t page = be32(frame.data());
        // Salts unlike the header's mark frames left over from before the log was last restarted,
        // so the valid part ends there.
        if (page == 0 || be32(frame.data() + 8) != salt1 || be32(frame.data() + 12) != salt2)
            break;
        // The sums take in the page number and database size, then the page image, and skip the
        // salts and stored sums in bytes 8 to 23.
        wal_checksum(big, std::string_view(frame).substr(0, 8), s0, s1);
        wal_checksum(big, std::string_view(frame).substr(24), s0, s1);
        if (s0 != be32(frame.data() + 16) || s1 != be32(frame.data() + 20))
            break;
        pending.emplace_back(page, offset + 24);
        // A nonzero database size marks a commit, and only then do the waiting frames enter the
        // index, later images replacing earlier ones. Given page 5, then page 7 with a commit,
        // then page 5 again without one, the index keeps the first image of page 5.
        if (const uint32_t db_size = be32(frame.data() + 4); db_size != 0) {
            for (const auto& [number, at] : pending)
                wal.pages[number] = at;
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

std::optional<uint32_t> wal_max_page(const WalIndex& wal)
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
    Result<platform::Fd> fd = platform::open_file(path, {.wait_on_pipe = false});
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
    // 65536 does not fit the 16-bit field and is stored as 1.
    const uint32_t page_size = raw_size == 1 ? 65536 : raw_size;
    if (page_size < 512 || (page_size & (page_size - 1)) != 0)
        return refuse("a page size SQLite has not");
    const uint32_t encoding = be32(header + 56);
    if (encoding != 0 && encoding != 1)
        return refuse("its text is not UTF-8");
    const uint32_t reserved = static_cast<unsigned char>(header[20]);
    // The reserved count is at most 255 and the page at least 512, so the subtraction cannot wrap;
    // the floor of 480 keeps the subtractions in local_payload positive.
    if (page_size - reserved < 480)
        return refuse("too little of each page is usable");
    file.page_size = page_size;
    file.usable_size = page_size - reserved;
    file.page_count = uint32_t(std::min<uint64_t>(*size / page_size, UINT32_MAX));
    if (header[18] == 2 && header[19] == 2) {
        fs::path log = path;
        log += "-wal";
        std::optional<WalIndex> wal = QUARNEL_TRY(wal_index_open(log, page_size));
        if (wal) {
            // The log may grow the book by the pages it holds, never further.
            uint64_t bound = uint64_t(file.page_count) + wal->pages.size();
            bound = std::min<uint64_t>(bound, UINT32_MAX);
            // With 10 pages in the file and 3 distinct pages in the log the bound is 13, so a log
            // naming page 20 is refused. This keeps the page count, from which TableScan sizes its
            // visited set, in proportion to the real data.
            const uint64_t named = std::max<uint64_t>(wal->db_size, wal_max_page(*wal).value_or(0));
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

Result<void> library_read_page(const LibraryFile& file, uint32_t number, std::string& page)
{
    // Pages count from 1; number 0 wraps to UINT32_MAX here and fails the same test.
    if (uint32_t(number - 1) >= file.page_count)
        return std::unexpected(damage("page " + std::to_string(number) + " is past the file's end"));
    page.resize(file.page_size);
    std::optional<uint64_t> logged;
    if (file.wal)
        if (const auto at = file.wal->pages.find(number); at != file.wal->pages.end())
            logged = at->second;
    const Result<void> read = logged ? platform::read_exact_at(file.wal->file, *logged, page)
                                     : platform::read_exact_at(file.file, uint64_t(number - 1) * file.page_size, page);
    if (!read)
        return std::unexpected(damage("page " + std::to_string(number) + ": " + system_text(read.error())));
    return {};
}

Result<uint32_t> page_u32_read(std::string_view page, size_t offset)
{
    if (offset > page.size() || page.size() - offset < 4)
        return std::unexpected(damage("a short page"));
    return be32(page.data() + offset);
}

Result<std::pair<uint64_t, size_t>> sqlite_varint_read(std::string_view bytes, size_t limit, size_t position)
{
    limit = std::min(limit, bytes.size());
    uint64_t value = 0;
    // Seven bits per byte, high bits first, with the top bit saying that more follow; a ninth byte
    // gives all its 8 bits, which makes 64. The bytes 0x81 0x00 read as 1 * 128 + 0 = 128, length
    // 2.
    for (size_t i = 0; i < 9; ++i) {
        if (position >= limit || limit - position <= i)
            break;
        const auto byte = static_cast<unsigned char>(bytes[position + i]);
        if (i == 8)
            return std::pair((value << 8) | byte, size_t(9));
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return std::pair(value, i + 1);
    }
    return std::unexpected(damage("a number past its page"));
}

std::string sql_value_to_text(const SqlValue& value)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    if (const int64_t* number = std::get_if<int64_t>(&value))
        return std::to_string(*number);
    if (const double* real = std::get_if<double>(&value)) {
        // Fixed notation with the fewest digits that read back to the same value.
        char digits[400];
        const auto done = std::to_chars(digits, digits + sizeof digits, *real, std::chars_format::fixed);
        return done.ec == std::errc() ? std::string(digits, done.ptr) : std::string();
    }
    return {};
}

// Works out where each cell starts and ends, sorts the extents and compares neighbours. As they
// cannot overlap, the local bytes of a page's rows add up to less than the page.
Result<void> leaf_cells_check(std::string_view page, size_t header, uint32_t cells, uint32_t usable)
{
    const uint64_t max_local = uint64_t(usable) - 35;
    const uint64_t min_local = ((uint64_t(usable) - 12) * 32) / 255 - 23;
    struct Extent {
        uint64_t start, end;
    };
    std::vector<Extent> extents;
    extents.reserve(cells);
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t slot = header + 8 + 2 * size_t(i);
        if (slot + 2 > page.size())
            return std::unexpected(damage("a short page"));
        const size_t at = be16(page.data() + slot);
        const auto size = QUARNEL_TRY(sqlite_varint_read(page, page.size(), at));
        const auto rowid = QUARNEL_TRY(sqlite_varint_read(page, page.size(), at + size.second));
        // Capped at ROW_BYTES_MAX + 1, which keeps the sums below small; cell_payload_read refuses
        // a row over ROW_BYTES_MAX when its turn comes.
        const uint64_t q = std::min<uint64_t>(size.first, 16777217);
        uint64_t local = q;
        if (q > max_local) {
            const uint64_t k = min_local + (q - min_local) % (uint64_t(usable) - 4);
            local = k <= max_local ? k : min_local;
        }
        const uint64_t end = at + size.second + rowid.second + local + (local < size.first ? 4 : 0);
        extents.push_back({at, end});
    }
    std::ranges::sort(extents, {}, &Extent::start);
    const uint64_t limit = std::min<uint64_t>(page.size(), usable);
    // Starts behind the pointer array, at 12 for two cells when `header` is 0. After a cell at
    // 4000 to 4050 the floor is 4050, so one starting at 4040 is refused, as are two pointers to
    // the same cell.
    uint64_t floor = header + 8 + 2 * uint64_t(cells);
    for (const Extent& extent : extents) {
        if (extent.start < floor || extent.end > limit)
            return std::unexpected(damage("a leaf's cells overlap or leave its page: the file is damaged"));
        floor = extent.end;
    }
    return {};
}

Result<std::string_view> cell_payload_read(TableScan& scan, std::string_view page, size_t payload_offset,
                                           uint64_t payload_size)
{
    if (payload_size > ROW_BYTES_MAX)
        return std::unexpected(
            damage("a row of " + std::to_string(payload_size) + " bytes is larger than any book's"));
    const uint32_t usable = scan.file.usable_size;
    const uint64_t local = local_payload(payload_size, usable);
    if (payload_offset > page.size() || page.size() - payload_offset < local)
        return std::unexpected(damage("a cell past its page"));
    scan.payload.assign(page.substr(payload_offset, size_t(local)));
    if (local == payload_size)
        return std::string_view(scan.payload);
    uint32_t next = QUARNEL_TRY(page_u32_read(page, payload_offset + size_t(local)));
    // An overflow page starts with the number of the next one, leaving usable - 4 bytes. A row of
    // 10000 bytes with 4096 usable has 1816 local ones and takes 4092 twice. The last page's next
    // number is read but not followed.
    while (scan.payload.size() < payload_size) {
        QUARNEL_TRY(mark_visited(scan, next));
        QUARNEL_TRY(library_read_page(scan.file, next, scan.overflow));
        const uint64_t take = std::min<uint64_t>(usable - 4, payload_size - scan.payload.size());
        if (scan.overflow.size() < take + 4)
            return std::unexpected(damage("a short overflow page"));
        scan.payload.append(scan.overflow, 4, size_t(take));
        next = be32(scan.overflow.data());
    }
    return std::string_view(scan.payload);
}

Result<void> record_decode(std::string_view payload, WantedColumns wanted, std::optional<size_t> rowid_alias,
                           int64_t rowid, std::vector<SqlValue>& values)
{
    const auto header = QUARNEL_TRY(sqlite_varint_read(payload, payload.size(), 0));
    if (header.first > payload.size())
        return std::unexpected(damage("a record's header past its end"));
    const size_t header_end = size_t(header.first);
    size_t needed = 0;
    for (const std::optional<size_t>& column : wanted)
        if (column)
            needed = std::max(needed, *column + 1);
    struct Field {
        uint64_t type, offset;
    };
    std::vector<Field> fields;
    fields.reserve(needed);
    uint64_t offset = header_end;
    // Values lie end to end, so earlier sizes must be summed to find a later one. In the hex bytes
    // 03 01 11 05 68 69 the header ends at 3; type 1 is the byte at 3, value 5, and type 17 the
    // two bytes at 4, the text `hi`. A record with fewer columns than needed just ends the loop.
    for (size_t pos = header.second; fields.size() < needed && pos < header_end;) {
        const auto type = QUARNEL_TRY(sqlite_varint_read(payload, header_end, pos));
        pos += type.second;
        fields.push_back({type.first, offset});
        const uint64_t size = serial_size(type.first);
        // Held at UINT64_MAX instead of wrapping, so an overflowing sum fails the range test below
        // rather than landing inside the record.
        offset = size > UINT64_MAX - offset ? UINT64_MAX : offset + size;
    }
    for (size_t i = 0; i < wanted.size() && i < values.size(); ++i) {
        const std::optional<size_t>& column = wanted[i];
        // SQLite stores NULL in the record for such a column; its value is the rowid.
        if (column && rowid_alias && *column == *rowid_alias) {
            values[i] = rowid;
            continue;
        }
        if (!column || *column >= fields.size()) {
            values[i] = SqlNull{};
            continue;
        }
        const Field& field = fields[*column];
        const uint64_t size = serial_size(field.type);
        if (field.offset > payload.size() || payload.size() - field.offset < size)
            return std::unexpected(damage("a value past its record"));
        const std::string_view bytes = payload.substr(size_t(field.offset), size_t(size));
        // Overwriting a string or blob of the same kind keeps its buffer for the next row.
        if (field.type >= 12) {
            if (field.type % 2 == 1) {
                if (std::string* text = std::get_if<std::string>(&values[i]); text && text::utf8_is_valid(bytes)) {
                    text->assign(bytes);
                    continue;
                }
            } else if (SqlBlob* blob = std::get_if<SqlBlob>(&values[i])) {
                blob->bytes.assign(bytes);
                continue;
            }
        }
        values[i] = value_of(bytes, field.type);
    }
    return {};
}

// The extra word is there because page numbers start at 1: with 64 pages the rounding gives one
// word for bits 0 to 63, and page 64 is bit 0 of the second. The LibraryFile must outlive the
// scan, which holds a reference.
TableScan::TableScan(const LibraryFile& f) : file(f), visited((uint64_t(f.page_count) + 63) / 64 + 1, 0) {}

Result<WalkStep> table_walk(TableScan& scan, const TableRef& table, WantedColumns wanted, uint32_t page,
                            uint32_t depth, const RowVisitor& visitor)
{
    if (depth > TABLE_DEPTH_MAX)
        return std::unexpected(damage("table `" + table.name + "` is deeper than any real one"));
    QUARNEL_TRY(mark_visited(scan, page));
    QUARNEL_TRY(library_read_page(scan.file, page, scan.page));
    const size_t header = page == 1 ? 100 : 0;
    if (header + 5 > scan.page.size())
        return std::unexpected(damage("a short page"));
    const auto kind = static_cast<unsigned char>(scan.page[header]);
    const uint32_t cells = be16(scan.page.data() + header + 3);
    if (kind == 13)
        return leaf_rows_read(scan, table, wanted, header, cells, visitor);
    if (kind != 5) {
        char hex[8] = {};
        std::snprintf(hex, sizeof hex, "0x%x", unsigned(kind));
        return std::unexpected(damage("table `" + table.name + "`: page " + std::to_string(page) + " is of kind " + hex +
                                      ", not a table's"));
    }
    // The children are copied out: the one page buffer is reused below.
    std::vector<uint32_t> children;
    children.reserve(size_t(cells) + 1);
    for (uint32_t i = 0; i < cells; ++i) {
        const size_t pointer = header + 12 + 2 * size_t(i);
        if (pointer + 2 > scan.page.size())
            return std::unexpected(damage("a short page"));
        children.push_back(QUARNEL_TRY(page_u32_read(scan.page, be16(scan.page.data() + pointer))));
    }
    // The right-most child is stored in the page header, not in a cell. It holds the highest
    // rowids and so goes last, which keeps the rows in order.
    children.push_back(QUARNEL_TRY(page_u32_read(scan.page, header + 8)));
    for (uint32_t child : children) {
        const WalkStep step = QUARNEL_TRY(table_walk(scan, table, wanted, child, depth + 1, visitor));
        if (step == WalkStep::Stop)
            return WalkStep::Stop;
    }
    return WalkStep::Continue;
}

} // namespace quarnel::tools::books
