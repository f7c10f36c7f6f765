/*
 * Builds a book's index file from its SQLite library. book_index_build stamps the library, walks
 * the documents table and then the chunks table into one BookImage, and writes that image out as a
 * header, a body and the joined chunk texts. The documents must come first, because each chunk
 * finds its document through the rowid map they fill. A second stamp must equal the first before
 * index_file_write replaces the index, so the file describes a single state of the library.
 */
#include "tools/books/book_build.h"

#include "json/reader.h"
#include "platform/file.h"
#include "text/utf8.h"
#include "text/white_space.h"
#include "tools/books/text_analysis.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace quarnel::tools::books {

namespace fs = std::filesystem;

namespace {

// The row readers take values by position: the required columns in this order, then the optional
// ones, so `deleted` is v[4]. A column added or moved here shifts the numbers in
// documents_row_read.
constexpr std::string_view DOCUMENT_COLUMNS[] = {"rowid_", "document_id", "title", "metadata"};
constexpr std::string_view DOCUMENT_OPTIONAL[] = {"deleted"};
// The same holds for chunks_row_read: fourteen required columns are v[0] to v[13], and `alive` is
// v[14].
constexpr std::string_view CHUNK_COLUMNS[] = {"source_id", "document_rowid", "build_id", "section_id", "ordinal",
                                              "kind",      "flags",          "heading_text", "heading_path", "text",
                                              "char_start", "char_end",      "idents",   "content_hash"};
constexpr std::string_view CHUNK_OPTIONAL[] = {"alive"};

std::string as_text(const SqlValue& value) { return sql_value_to_text(value); }

// Only Integer and Real values give a number; digits stored as text are not parsed and give none.
std::optional<int64_t> as_integer(const SqlValue& value)
{
    if (const int64_t* number = std::get_if<int64_t>(&value))
        return *number;
    if (const double* real = std::get_if<double>(&value))
        return real_to_integer(*real);
    return std::nullopt;
}

// An Integer other than 0, or a Real whose truncation is not 0.
bool is_true(const SqlValue& value) { return as_integer(value).value_or(0) != 0; }

// The `source_url` string member of a JSON object text.
std::string source_url_of(std::string_view text)
{
    json::JsonReader reader(text);
    if (reader.peek() != '{')
        return {};
    std::string url;
    bool found = false;
    (void)json::json_each_member(reader, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        // Only the first source_url counts, and only when it is a string.
        if (!found && json::json_key_equals(key, "source_url")) {
            // Set before the value's type is known, so that a later duplicate cannot step in:
            // {"source_url":1,"source_url":"x"} gives an empty url.
            found = true;
            if (reader.peek() == '"') {
                auto raw = QUARNEL_TRY(json::json_read_string(reader));
                url = text::utf8_lossy(json::json_raw_text(raw));
                return {};
            }
        }
        return json::json_skip_value(reader);
    });
    return url;
}

// The term's posting list, made empty on its first use.
std::vector<BookPosting>& postings_of(TermPostings& index, std::string_view term) { return index.find_or_add(term); }

// The column's text without a copy when it is valid UTF-8 already; else repaired into `scratch`.
std::string_view text_view(const SqlValue& value, std::string& scratch)
{
    if (const std::string* text = std::get_if<std::string>(&value))
        return *text;
    // The result points either into the value or into `scratch`, so it holds only while the value
    // lives and `scratch` is not written again.
    scratch = as_text(value);
    return scratch;
}

// Looks only at the last posting, which is enough because chunks are numbered in rising order and
// all words of one chunk are counted before the next chunk begins. The lists therefore come out
// ascending by chunk, with one posting per chunk, as term_index_write needs.
void posting_count(std::vector<BookPosting>& postings, uint32_t chunk, bool heading)
{
    if (postings.empty() || postings.back().chunk != chunk)
        postings.push_back({chunk, 0, 0});
    (heading ? postings.back().heading_count : postings.back().text_count) += 1;
}

// Shared by all threads of the process; being atomic, it gives two builds running at once
// different temporary names.
std::atomic<uint32_t> g_temp_counter{0};

// The index file written whole: a fresh temporary name (created exclusively, so that two
// processes never share one), flushed, then moved over the index.
Result<void> index_file_write(const fs::path& index_path, std::initializer_list<std::string_view> parts)
{
    const std::string shown = text::utf8_lossy(index_path.native());
    const fs::path parent = index_path.parent_path();
    if (Result<void> made = platform::create_directories(parent, 0700); !made)
        return std::unexpected(Error(ErrorKind::Io, text::utf8_lossy(parent.native()) + ": " + made.error().message()));
    for (int attempt = 0;; ++attempt) {
        fs::path temp = index_path;
        // "tmp", two numbers of at most ten digits, the dash and the closing zero byte take 25 at
        // most.
        char name[48];
        std::snprintf(name, sizeof name, "tmp%u-%04u", platform::process_id(), g_temp_counter++);
        // Only the extension changes ("a.idx" becomes "a.tmp812-0003"), so the temporary file lies
        // in the index's own directory and the rename stays within one file system.
        temp.replace_extension(name);
        Result<platform::Fd> fd = platform::create_new_file(temp, 0600);
        if (!fd) {
            // Only a name already taken is worth another try, with the next counter value; after
            // 101 tries, or on another error, the write fails.
            if (fd.error().kind() == ErrorKind::AlreadyExists && attempt < 100)
                continue;
            return std::unexpected(Error(ErrorKind::Io, shown + ": " + fd.error().message()));
        }
        // Starts as success, and each later step runs only while it still is one, so the first
        // error is the one reported. The data is synced before the rename, so that a crash does
        // not leave the index's name on contents that had not reached the disk.
        Result<void> done;
        for (std::string_view part : parts)
            if (done)
                done = platform::write_all(fd->get(), part);
        if (done)
            done = platform::sync_file(*fd);
        if (done)
            done = fd->close();
        if (done)
            done = platform::rename_replace(temp, index_path);
        // A failure before the rename leaves the earlier index untouched; only the temporary file
        // has to go.
        if (!done) {
            (void)platform::remove_file(temp);
            return std::unexpected(Error(ErrorKind::Io, shown + ": " + done.error().message()));
        }
        return {};
    }
}

} // namespace

// Reads a JSON array leniently: strings are kept, other values are skipped whole, and the first
// malformed value ends the list with what was read so far. So ["a",1,"b"] gives "a" and "b", and a
// text that is no array gives an empty list.
std::vector<std::string> json_string_list_read(std::string_view text)
{
    std::vector<std::string> out;
    json::JsonReader reader(text);
    if (reader.peek() != '[')
        return out;
    // The rest after one consumed byte (a bracket or a comma): each value moves the cursor on.
    auto after_byte = [&] { reader = json::JsonReader(reader.text().substr(reader.position() + 1)); };
    after_byte();
    while (!reader.at_end()) {
        const int next = reader.peek();
        if (next < 0 || next == ']')
            break;
        if (next == ',') {
            after_byte();
            continue;
        }
        if (next == '"') {
            const json::JsonResult<json::JsonRawStr> raw = json::json_read_string(reader);
            if (!raw)
                break;
            out.push_back(text::utf8_lossy(json::json_raw_text(*raw)));
        } else if (!json::json_skip_value(reader)) {
            break;
        }
    }
    return out;
}

// A deleted document gets no entry in the rowid map, and that is also how its chunks are dropped:
// chunks_row_read does not find their document.
Result<WalkStep> documents_row_read(BookImage& image, std::span<const SqlValue> v)
{
    // rowid_, document_id, title, metadata, deleted
    if (is_true(v[4]))
        return WalkStep::Continue;
    const std::optional<int64_t> rowid = as_integer(v[0]);
    // The size before the push is the index that the new document is about to get; chunks store
    // this index, not the rowid.
    image.document_of_rowid[rowid.value_or(0)] = uint32_t(image.documents.size());
    image.documents.push_back({as_text(v[1]), as_text(v[2]), source_url_of(as_text(v[3]))});
    return WalkStep::Continue;
}

// Adds one chunk to the image: its words to the term lists, its fields to the chunk table, its
// text to the text area. An `alive` value drops the row only when it is a number that truncates to
// 0; a null keeps it.
Result<WalkStep> chunks_row_read(BookImage& image, std::span<const SqlValue> v)
{
    // source_id, document_rowid, build_id, section_id, ordinal, kind, flags, heading_text,
    // heading_path, text, char_start, char_end, idents, content_hash, alive
    if (as_integer(v[14]) && !is_true(v[14]))
        return WalkStep::Continue;
    const std::optional<int64_t> document_rowid = as_integer(v[1]);
    if (!document_rowid)
        return WalkStep::Continue;
    const auto document = image.document_of_rowid.find(*document_rowid);
    if (document == image.document_of_rowid.end())
        return WalkStep::Continue;
    // The number this chunk will have once it is pushed at the end. Every reason to drop the row
    // has to be tested before this point, since postings written for a dropped row would be taken
    // as those of the next chunk.
    const uint32_t position = uint32_t(image.chunks.size());
    // This view may lie in image.lossy and is read until the text is appended near the end, so the
    // heading and the idents use scratch strings of their own.
    const std::string_view text = text_view(v[9], image.lossy);

    // The stems are those of book_text_terms (stop words kept), from the one tokenisation the words
    // index needs too. A book repeats its words, so each word is looked up once per build: its
    // posting lists are remembered (a hash map's values never move).
    const auto lists_of = [&image](std::string_view word) -> WordLists& {
        WordLists& lists = image.word_lists.find_or_add(word);
        // Words of one or two bytes are their own stem. The list is looked up on the word's first
        // use in the build, whether in a body or in a heading.
        if (!lists.stem)
            lists.stem = &postings_of(image.terms[STEMS], word.size() <= 2 ? std::string(word) : text_stem(word));
        return lists;
    };
    TokenList& heading_words = image.heading_words;
    TokenList& words = image.words;
    {
        std::string heading_scratch;
        book_text_words(text_view(v[7], heading_scratch), heading_words);
    }
    book_text_words(text, words);
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string_view word = words[i];
        WordLists& lists = lists_of(word);
        posting_count(*lists.stem, position, false);
        // Tested apart from the stem, because a word met so far only in headings has a stem list
        // but no word list: headings count in STEMS alone.
        if (!lists.word)
            lists.word = &postings_of(image.terms[WORDS], word);
        posting_count(*lists.word, position, false);
    }
    // Runs under the same position as the body words, so both counts share a posting: a word once
    // in the heading and twice in the body gives heading_count 1 and text_count 2.
    for (size_t i = 0; i < heading_words.size(); ++i)
        posting_count(*lists_of(heading_words[i]).stem, position, true);
    std::string idents_scratch;
    const std::string_view idents = text_view(v[12], idents_scratch);
    size_t ident_count = 0;
    for (const std::string_view ident : text::split_unicode_words(idents)) {
        posting_count(postings_of(image.terms[IDENTS], ident), position, false);
        ++ident_count;
    }

    ChunkEntry chunk;
    chunk.source_id = as_text(v[0]);
    chunk.build_id = as_text(v[2]);
    chunk.section_id = as_text(v[3]);
    chunk.kind = as_text(v[5]);
    const std::vector<std::string> path = json_string_list_read(as_text(v[8]));
    // The path ["A","B"] becomes "A › B"; an empty list leaves it empty.
    for (size_t i = 0; i < path.size(); ++i)
        chunk.heading_path += (i ? " › " : "") + path[i];
    chunk.document = document->second;
    chunk.ordinal = as_integer(v[4]).value_or(0);
    // -1 stands for a start or end that the row does not give as a number.
    chunk.start = as_integer(v[10]).value_or(-1);
    chunk.end = as_integer(v[11]).value_or(-1);
    // An integer hash keeps its 64 bits, so -1 becomes the largest uint64_t. From a blob at most
    // the first eight bytes are taken, the first as the highest: bytes 01 02 give 0x0102.
    if (const std::optional<int64_t> hash = as_integer(v[13]))
        chunk.content_hash = uint64_t(*hash);
    else if (const SqlBlob* blob = std::get_if<SqlBlob>(&v[13]))
        for (size_t i = 0; i < std::min<size_t>(8, blob->bytes.size()); ++i)
            chunk.content_hash = (chunk.content_hash << 8) | static_cast<unsigned char>(blob->bytes[i]);
    // Must be read before the text is appended below. The offset counts from the start of the text
    // area, not of the index file.
    chunk.text_offset = image.text_area.size();
    chunk.text_length = uint32_t(text.size());
    chunk.term_count = uint32_t(heading_words.size() + words.size());
    // Body words count here as well as the idents, whereas term_count is made of heading and body
    // words.
    chunk.ident_count = uint32_t(words.size() + ident_count);
    for (const std::string& flag : json_string_list_read(as_text(v[6])))
        chunk.article = chunk.article || flag == "article";
    image.text_area += text;
    image.chunks.push_back(std::move(chunk));
    return WalkStep::Continue;
}

// Writes one term index: a byte telling whether heading counts are present, the number of terms,
// then for each term its bytes, its number of postings and its packed list.
void term_index_write(std::string& body, const TermPostings& index, bool heading)
{
    body += char(heading ? 1 : 0);
    varint_write(body, index.size());
    // The file keeps the terms in ascending byte order, so that a look-up can bisect.
    std::vector<uint32_t> ordered(index.size());
    for (uint32_t i = 0; i < ordered.size(); ++i)
        ordered[i] = i;
    // Sorts entry numbers instead of the entries, so the index stays as it is and no posting list
    // is moved.
    std::sort(ordered.begin(), ordered.end(), [&](uint32_t a, uint32_t b) { return index.key(a) < index.key(b); });
    std::string list;
    for (const uint32_t entry : ordered) {
        const std::string_view term = index.key(entry);
        const std::vector<BookPosting>& postings = index.value(entry);
        string_write(body, term);
        varint_write(body, postings.size());
        list.clear();
        uint32_t previous = 0;
        for (const BookPosting& posting : postings) {
            // Chunk numbers are stored as gaps from the one before, which keeps them small: chunks
            // 3, 5 and 9 are written as 3, 2 and 4. The subtraction is unsigned and relies on the
            // ascending order from posting_count.
            varint_write(list, posting.chunk - previous);
            previous = posting.chunk;
            varint_write(list, posting.text_count);
            if (heading)
                varint_write(list, posting.heading_count);
        }
        string_write(body, list);
    }
}

// Returns the stamp that the index was built from, which its header also holds. When the library
// changes during the read, the whole build is done once more from new strings and a new image; a
// second change is an error.
Result<LibraryFingerprint> book_index_build(const fs::path& book_dir, const fs::path& index_path)
{
    const fs::path library = book_dir / "library.sqlite";
    const std::string shown_dir = text::utf8_lossy(book_dir.native());
    for (int attempt = 0; attempt < 2; ++attempt) {
        const std::optional<LibraryFingerprint> before = library_stamp(library);
        if (!before)
            return std::unexpected(Error(ErrorKind::NotFound, shown_dir + ": no book"));
        // The header, the body, then the chunk texts as read: written one after the other, so
        // neither the body nor the texts (most of the file) are copied once more.
        std::string header;
        std::string body;
        std::string text_area;
        {
            // The library file and the image live only in this block, so both are released before
            // the second stamp and the write; the header, the body and the texts outlast it.
            const LibraryFile file = QUARNEL_TRY(library_open(library));
            const auto meta = QUARNEL_TRY(library_read_meta(file));
            auto meta_value = [&](std::string_view key) -> std::optional<std::string> {
                for (const auto& [k, value] : meta)
                    if (k == key)
                        return value;
                return std::nullopt;
            };
            BookImage image;
            // The texts come from the library, so its size bounds them (lossy repairs aside):
            // the area is not grown and copied over and over.
            image.text_area.reserve(size_t(std::min<uint64_t>(before->size, uint64_t(1) << 32)));
            const TableRef documents = QUARNEL_TRY(library_find_table(file, "documents"));
            const auto document_columns = QUARNEL_TRY(table_columns_resolve(documents, DOCUMENT_COLUMNS, DOCUMENT_OPTIONAL));
            {
                TableScan walk(file);
                QUARNEL_TRY(table_walk(walk, documents, document_columns, documents.root_page, 0,
                                       [&](int64_t, std::span<const SqlValue> v) { return documents_row_read(image, v); }));
            }
            // Walked after the documents: a chunk whose rowid is not in the map by now is left
            // out.
            const TableRef chunks = QUARNEL_TRY(library_find_table(file, "chunks"));
            const auto chunk_columns = QUARNEL_TRY(table_columns_resolve(chunks, CHUNK_COLUMNS, CHUNK_OPTIONAL));
            {
                TableScan walk(file);
                QUARNEL_TRY(table_walk(walk, chunks, chunk_columns, chunks.root_page, 0,
                                       [&](int64_t, std::span<const SqlValue> v) { return chunks_row_read(image, v); }));
            }

            std::string slug = meta_value("slug").value_or("");
            if (slug.empty()) {
                // Without a slug in the library the directory's name serves. A path that ends in a
                // slash has an empty last part and so gives "book".
                const std::string last = book_dir.filename().native();
                slug = text::utf8_is_valid(last) && !last.empty() ? last : "book";
            }
            // Stays 0 unless the value is an optional sign and decimal digits within the int32_t
            // range. A negative number is stored as its two's complement bits: "-1" becomes
            // 4294967295.
            uint32_t generation = 0;
            if (std::optional<std::string> raw = meta_value("generation")) {
                std::string_view digits = *raw;
                bool negative = false;
                if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
                    negative = digits.front() == '-';
                    digits.remove_prefix(1);
                }
                int64_t value = 0;
                bool ok = !digits.empty();
                for (char c : digits) {
                    // Tested before each further digit, so the value is at most 2147483647 when
                    // multiplied and cannot overflow int64_t. The exact range is checked after the
                    // loop, which lets "-2147483648" through and turns "2147483648" away.
                    if (c < '0' || c > '9' || value > INT32_MAX) {
                        ok = false;
                        break;
                    }
                    value = value * 10 + (c - '0');
                }
                if (ok && (negative ? -value >= INT32_MIN : value <= INT32_MAX))
                    generation = uint32_t(int32_t(negative ? -value : value));
            }

            // Nothing in the body names its fields, so the order of these writes is the format
            // itself, and a reader has to take them in the same order.
            string_write(body, slug);
            string_write(body, meta_value("name").value_or(""));
            string_write(body, meta_value("description").value_or(""));
            varint_write(body, generation);
            varint_write(body, image.documents.size());
            for (const BookDocument& document : image.documents) {
                string_write(body, document.document_id);
                string_write(body, document.title);
                string_write(body, document.source_url);
            }
            varint_write(body, image.chunks.size());
            for (const ChunkEntry& chunk : image.chunks) {
                for (const std::string* text :
                     {&chunk.source_id, &chunk.build_id, &chunk.section_id, &chunk.kind, &chunk.heading_path})
                    string_write(body, *text);
                varint_write(body, chunk.document);
                // Signed values, such as a start or end of -1, go through zigzag_write; the
                // unsigned ones use plain varints.
                zigzag_write(body, chunk.ordinal);
                zigzag_write(body, chunk.start);
                zigzag_write(body, chunk.end);
                varint_write(body, chunk.content_hash);
                body += char(chunk.article ? 1 : 0);
                varint_write(body, chunk.text_offset);
                varint_write(body, chunk.text_length);
                varint_write(body, chunk.term_count);
                varint_write(body, chunk.ident_count);
            }
            // Only the stems carry heading counts, as heading words are counted in no other index.
            term_index_write(body, image.terms[STEMS], true);
            term_index_write(body, image.terms[WORDS], false);
            term_index_write(body, image.terms[IDENTS], false);

            header += BOOK_MAGIC;
            // Appends the lowest byte first, whatever the machine's byte order: 0x0102 with width
            // 4 gives 02 01 00 00.
            auto le = [&](uint64_t value, int width) {
                for (int i = 0; i < width; ++i)
                    header += char((value >> (8 * i)) & 0xff);
            };
            le(BOOK_VERSION, 4);
            // The body must be complete here, since its checksum and size go into the header. The
            // checksum does not cover the chunk texts. After the magic the header takes 4 + 4 + 5
            // × 8 + 8 = 56 bytes.
            le(fnv1a_32(body), 4);
            for (uint64_t value : {before->size, before->modified_ns, before->log_size, before->log_modified_ns, before->log_salt})
                le(value, 8);
            le(body.size(), 8);
            text_area = std::move(image.text_area);
        }
        // The rows may have come from two states of the library if it changed during the walks, so
        // this comparison has to precede the write. A library that has vanished counts as changed.
        const std::optional<LibraryFingerprint> after = library_stamp(library);
        if (!after || *after != *before) {
            if (attempt == 0)
                continue;
            return std::unexpected(Error(ErrorKind::Io, shown_dir + ": the book is being written; try again when pendrax is done"));
        }
        QUARNEL_TRY(index_file_write(index_path, {header, body, text_area}));
        return *before;
    }
    return std::unexpected(Error(ErrorKind::Io, shown_dir + ": the book is being written; try again when pendrax is done"));
}

} // namespace quarnel::tools::books
