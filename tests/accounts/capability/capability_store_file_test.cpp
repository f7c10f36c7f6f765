/*
 * Checks the binary form of the capability store from both sides: what the encoder writes or
 * refuses, and what the decoder makes of exact, cut, extended and altered bytes. Small helpers
 * assemble files by hand, so the layout is pinned independently of the encoder. The size tests go
 * to the limits for texts, lists and the whole file, and one step past them. The last tests go
 * through a directory on disk, where a missing file, an unknown version and a path that is not a
 * plain file have different results, and end with the record lookup built on that reader.
 */
#include "accounts/capability/cache_file.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "ai/capability/lookup.h"
#include "accounts/capability/store_reader.h"
#include "tests/accounts/capability_store_fixture.h"
#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
namespace {

namespace cap = ai::capability;

// A refused store fails the test but does not stop it; the caller then goes on with an empty
// string.
std::string encoded(const CapabilityStore& store)
{
    auto bytes = capability_store_encode(store);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().message());
    return bytes ? *bytes : std::string();
}

// Overwrites four bytes in place, lowest byte first. The string must already reach at least four
// bytes past the offset, as nothing is appended.
void put_u32(std::string& bytes, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

// Counts and text lengths in the file have this form: eight bytes, lowest first, so 20001 (0x4e21)
// begins 21 4e.
std::string u64_bytes(uint64_t value)
{
    std::string out;
    for (size_t i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
    return out;
}

// A version-5 file of an empty store, with the marker byte given.
std::string empty_file(char marker = 0)
{
    // Magic 8 bytes, version 4, the record and legacy account counts 8 each, the marker 1, then
    // two more counts of 8: 45 bytes in all. The version needs its explicit length because of its
    // zero bytes.
    return std::string("QUARNCAP") + std::string("\x05\x00\x00\x00", 4) + u64_bytes(0) + u64_bytes(0) +
           std::string(1, marker) + u64_bytes(0) + u64_bytes(0);
}

// Replaces what the path held before, and has closed the file by the time it returns, so a test
// can read it at once.
void write_bytes_store(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The full fixture store with its provenance removed. Tests using it run without the
// MergeInstalled guard that the tests with provenance set up first.
CapabilityStore store_without_documents()
{
    CapabilityStore store = quarnel::test::rich_store();
    for (auto& record : store.records)
        record.provenance.clear();
    return store;
}

// Decoding must give back an equal store, and encoding that store again must give the same bytes,
// so a value has one written form and rewriting an unchanged store does not alter the file.
TEST(CapabilityStoreFile, StoresSurviveEncodingAndDecoding)
{
    quarnel::test::MergeInstalled merge;
    CapabilityStore only_legacy;
    only_legacy.legacy_accounts = quarnel::test::rich_store().legacy_accounts;
    only_legacy.migration_marker = true;
    CapabilityStore one_record;
    one_record.records.push_back(quarnel::test::rich_store().records[1]);
    const CapabilityStore stores[] = {{}, quarnel::test::rich_store(), store_without_documents(), only_legacy, one_record};
    for (const auto& store : stores) {
        std::string bytes = encoded(store);
        ASSERT_EQ(bytes.substr(0, 12), std::string("QUARNCAP\x05\x00\x00\x00", 12));
        CapabilityCacheRead read = capability_cache_decode(bytes);
        EXPECT_EQ(read.status, CacheLoadStatus::Loaded);
        EXPECT_EQ(read.store, store);
        EXPECT_EQ(encoded(read.store), bytes);
    }
}

// The expected bytes are put together by hand. A round trip alone would not notice a layout change
// made in the encoder and the decoder together.
TEST(CapabilityStoreFile, EmptyStoreBytesAreExact)
{
    EXPECT_EQ(encoded({}), empty_file());
}

// Cuts the file at each length from 0 to one byte short. A cut that falls between two records must
// fail as well, and the store handed back is empty, never the part read so far.
TEST(CapabilityStoreFile, EveryPrefixAndEveryExtraByteIsDamaged)
{
    quarnel::test::MergeInstalled merge;
    std::string bytes = encoded(quarnel::test::rich_store());
    for (size_t length = 0; length < bytes.size(); ++length) {
        CapabilityCacheRead read = capability_cache_decode(std::string_view(bytes).substr(0, length));
        ASSERT_EQ(read.status, CacheLoadStatus::Damaged) << length;
        ASSERT_EQ(read.store, CapabilityStore{});
    }
    // One byte left over after a complete store is damage too, even when that byte is zero.
    EXPECT_EQ(capability_cache_decode(bytes + '\0').status, CacheLoadStatus::Damaged);
}

TEST(CapabilityStoreFile, HeaderVersionsAndPrimitiveFaults)
{
    std::string five = empty_file();
    // Changes the four version bytes at offset 8, right after the magic, and leaves the body in
    // its version 5 form.
    auto with_version = [&](uint32_t version) {
        std::string bytes = five;
        put_u32(bytes, 8, version);
        return bytes;
    };
    // A version 1 body ends at the marker. Dropping the last two counts, 16 bytes, leaves 29 of
    // the 45; with them kept, the same version fails on leftover bytes.
    std::string version_one = with_version(1).substr(0, five.size() - 16);
    struct Case {
        const char* name;
        std::string bytes;
        CacheLoadStatus status;
    };
    // Version 3 loads as an empty store whatever follows its header, while 0 and 6 are reported as
    // unknown, not as damaged. In the last case 30,000 bytes follow a count of 20,001, so a check
    // of the count against the bytes left would not be enough to refuse it.
    const Case cases[] = {
        {"valid", five, CacheLoadStatus::Loaded},
        {"short", "QUARNCAP\x05", CacheLoadStatus::Damaged},
        {"wrong magic", "QUARNCAQ" + five.substr(8), CacheLoadStatus::Damaged},
        {"version 1 body", version_one, CacheLoadStatus::Loaded},
        {"version 1 with the later lists", with_version(1), CacheLoadStatus::Damaged},
        {"version 3", with_version(3) + "anything", CacheLoadStatus::Loaded},
        {"version 6", with_version(6), CacheLoadStatus::UnknownVersion},
        {"version 0", with_version(0), CacheLoadStatus::UnknownVersion},
        {"bool byte 2", empty_file(2), CacheLoadStatus::Damaged},
        {"marker set without legacy data", empty_file(1), CacheLoadStatus::Loaded},
        {"count beyond the bytes left",
         std::string("QUARNCAP\x05\x00\x00\x00", 12) + u64_bytes(3) + std::string(20, '\0'), CacheLoadStatus::Damaged},
        {"count over the list bound",
         std::string("QUARNCAP\x05\x00\x00\x00", 12) + u64_bytes(20001) + std::string(30000, '\0'),
         CacheLoadStatus::Damaged},
    };
    for (const auto& c : cases) {
        CapabilityCacheRead read = capability_cache_decode(c.bytes);
        EXPECT_EQ(read.status, c.status) << c.name;
        // Holds for the loaded cases as well, since none of these files contains a record or an
        // account.
        EXPECT_TRUE(read.store.records.empty() && read.store.legacy_accounts.empty()) << c.name;
    }
}

// A file holding one legacy account whose address is `length` bytes of 'a'.
std::string legacy_address_file(uint64_t length)
{
    // The address length sits at offset 28, after the header and two counts, and the text starts
    // at 36. The account ends with one byte and an empty list; the marker and the two later counts
    // close the file.
    return std::string("QUARNCAP\x05\x00\x00\x00", 12) + u64_bytes(0) + u64_bytes(1) + u64_bytes(length) +
           std::string(length, 'a') + std::string(1, '\0') + u64_bytes(0) + std::string(1, '\1') + u64_bytes(0) +
           u64_bytes(0);
}

// A text may hold 4096 bytes; 4097 is refused although the file is otherwise complete and its
// length field is true.
TEST(CapabilityStoreFile, TextBoundsAndUtf8)
{
    CapabilityCacheRead longest = capability_cache_decode(legacy_address_file(4096));
    ASSERT_EQ(longest.status, CacheLoadStatus::Loaded);
    EXPECT_EQ(longest.store.legacy_accounts.at(0).address, std::string(4096, 'a'));
    EXPECT_EQ(capability_cache_decode(legacy_address_file(4097)).status, CacheLoadStatus::Damaged);

    std::string bad_utf8 = legacy_address_file(2);
    // Offset 36 is the first byte of the address. c3 opens a two-byte UTF-8 sequence, and the 'a'
    // after it cannot continue one.
    bad_utf8[12 + 24] = '\xc3';
    EXPECT_EQ(capability_cache_decode(bad_utf8).status, CacheLoadStatus::Damaged);
}

TEST(CapabilityStoreFile, ZeroIdentityIsNeitherWrittenNorRead)
{
    CapabilityStore store = store_without_documents();
    std::string bytes = encoded(store);
    // The first scope's identity_a follows the record count, the schema and the provider text.
    size_t identity_at = 12 + 8 + 4 + 8 + store.records[0].scope.provider.size();
    // Confirms the computed offset before anything is overwritten. If the layout moved, the test
    // would stop here instead of damaging some other field and passing for the wrong reason.
    ASSERT_EQ(bytes.substr(identity_at, 16), std::string(16, '\x01'));
    bytes.replace(identity_at, 16, std::string(16, '\0'));
    EXPECT_EQ(capability_cache_decode(bytes).status, CacheLoadStatus::Damaged);

    // The writing side is tried with a different identity in a different record, so the rule is
    // not tied to the first field of the first scope.
    store.records[1].scope.identity_c = {};
    auto refused = capability_store_encode(store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid capability cache encoding");
}

TEST(CapabilityStoreFile, ByteOutOfRangeIsNotWritten)
{
    quarnel::test::MergeInstalled merge;
    CapabilityStore store = quarnel::test::rich_store();
    // The field can hold 3 in memory, but the encoder refuses it instead of writing a byte outside
    // the permitted values.
    store.records[0].provenance[0].confirmation = 3;
    auto refused = capability_store_encode(store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "invalid capability cache encoding");
}

TEST(CapabilityStoreFile, InvalidStoreIsNotWritten)
{
    CapabilityStore store = store_without_documents();
    // Each record is valid alone; the fault shows only when the two are compared. The message
    // names it, unlike the general encoding error that out-of-range values give.
    store.records[1].scope = store.records[0].scope;
    auto refused = capability_store_encode(store);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "duplicate capability scope");
}

TEST(CapabilityStoreFile, ListOfTwentyThousandIsTheBound)
{
    CapabilityStore store;
    cap::CapabilityRecord record;
    record.scope = quarnel::test::scope_named("p");
    record.scope.attributes.clear();
    char name[16];
    for (int i = 0; i < 20000; ++i) {
        // Zero padding gives names of equal length in ascending order, from a00000 to a19999,
        // which also lets the first and last be found in the bytes by their text.
        std::snprintf(name, sizeof name, "a%05d", i);
        record.scope.attributes.push_back(name);
    }
    store.records.push_back(record);
    std::string bytes = encoded(store);
    CapabilityCacheRead read = capability_cache_decode(bytes);
    ASSERT_EQ(read.status, CacheLoadStatus::Loaded);
    EXPECT_EQ(read.store, store);

    // One more attribute, with its count raised to 20,001.
    size_t first = bytes.find("a00000");
    size_t after_last = bytes.find("a19999") + 6;
    // Inserts a well-formed entry, a length of 6 and its text, right behind the last one. With the
    // count raised to match, the list bound is what remains to refuse the file.
    std::string over = bytes.substr(0, after_last) + u64_bytes(6) + "a20000" + bytes.substr(after_last);
    over.replace(first - 16, 8, u64_bytes(20001));
    EXPECT_EQ(capability_cache_decode(over).status, CacheLoadStatus::Damaged);
    over.replace(first - 16, 8, u64_bytes(20000));
    EXPECT_EQ(capability_cache_decode(over).status, CacheLoadStatus::Damaged); // the extra text is left over

    // The same bound applies when writing, so the encoder cannot produce a list the decoder would
    // reject.
    store.records[0].scope.attributes.push_back("a20000");
    EXPECT_EQ(capability_store_encode(store).error().message(), "invalid capability cache encoding");
}

// A store whose file is `size` bytes: records whose attribute lists fill the room.
CapabilityStore store_of_file_size(size_t size)
{
    // Four records with two lists of up to 20,000 texts each give 160,000 places. A 32 MiB file
    // needs about 127,100 texts, so one record could not hold them within the list bound.
    CapabilityStore store;
    for (int r = 0; r < 4; ++r) {
        cap::CapabilityRecord record;
        record.scope = quarnel::test::scope_named("p" + std::to_string(r));
        record.scope.attributes.clear();
        record.scope.extra_attributes.clear();
        store.records.push_back(record);
    }
    // The bytes still to fill once the bare records are counted. The requested size must be larger
    // than those, as the subtraction is unsigned.
    size_t room = size - encoded(store).size();
    // A text of 256 bytes takes 264 in the file with its 8-byte length, so this many fit whole and
    // the remainder is below 264.
    std::vector<size_t> lengths(room / 264, 256);
    size_t rest = room % 264;
    // One more text costs its length plus 8 and must hold the 7-digit prefix, so 15 bytes is the
    // least that can be filled this way. A rest of 100 becomes a text of 92.
    if (rest >= 15) {
        lengths.push_back(rest - 8);
    } else if (rest > 0) {
        // A rest under 15 is too small for a text of its own, so the last one is shortened and the
        // freed room shared. With a rest of 10, texts of 132 and 126 take 140 and 134 bytes: 274,
        // which is the 264 given up plus 10.
        lengths.back() = 132;
        lengths.push_back(264 + rest - 140 - 8);
    }
    char prefix[32];
    for (size_t i = 0; i < lengths.size(); ++i) {
        // Text 0 goes to the first list of record 0, text 20,000 to its second list, and text
        // 40,000 to the first list of record 1.
        auto& scope = store.records[i / 40000].scope;
        auto& list = (i / 20000) % 2 == 0 ? scope.attributes : scope.extra_attributes;
        // The running number makes the texts distinct and keeps them in ascending order; the x
        // characters bring each to its planned length.
        std::snprintf(prefix, sizeof prefix, "%07zu", i);
        list.push_back(prefix + std::string(lengths[i] - 7, 'x'));
    }
    return store;
}

// Requires the exact limit first, so that the single byte added in each direction is what crosses
// it.
TEST(CapabilityStoreFile, ThirtyTwoMebibytesIsTheLargestFile)
{
    CapabilityStore largest = store_of_file_size(CAPABILITY_CACHE_MAX_BYTES);
    std::string bytes = encoded(largest);
    ASSERT_EQ(bytes.size(), CAPABILITY_CACHE_MAX_BYTES);
    EXPECT_EQ(capability_cache_decode(bytes).status, CacheLoadStatus::Loaded);
    EXPECT_EQ(capability_cache_decode(bytes + '\0').status, CacheLoadStatus::Damaged);

    // One more character in a provider name makes the encoded file one byte too large, and the
    // encoder refuses it before it could reach the disk.
    largest.records[0].scope.provider += 'x';
    EXPECT_EQ(capability_store_encode(largest).error().message(), "invalid capability cache encoding");
}

TEST(CapabilityStoreFile, ReadingFromTheConfigurationDirectory)
{
    quarnel::test::TempDir dir;
    // A directory without the file is an ordinary successful read with the status Absent, not an
    // error.
    auto absent = capability_cache_read(dir.path());
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->status, CacheLoadStatus::Absent);

    std::string bytes = encoded(store_without_documents());
    write_bytes_store(dir / "capabilities.bin", bytes);
    auto loaded = capability_cache_read(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->status, CacheLoadStatus::Loaded);
    EXPECT_EQ(loaded->store, store_without_documents());

    std::string newer = bytes;
    // Only the version differs from the file that just loaded. A newer file is still a successful
    // read whose status tells the caller about it.
    put_u32(newer, 8, 6);
    write_bytes_store(dir / "capabilities.bin", newer);
    EXPECT_EQ(capability_cache_read(dir.path())->status, CacheLoadStatus::UnknownVersion);

    quarnel::test::TempDir linked;
    std::filesystem::create_symlink(dir / "capabilities.bin", linked / "capabilities.bin");
    quarnel::test::TempDir directory;
    std::filesystem::create_directory(directory / "capabilities.bin");
    // Both paths give an error instead of a status. The link points at the version 6 file written
    // above, which read directly gives UnknownVersion, so the error shows that the link itself was
    // refused.
    for (const auto* where : {&linked, &directory}) {
        auto refused = capability_cache_read(where->path());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
        EXPECT_EQ(refused.error().message(), "capability cache is incompatible or damaged; original retained");
    }
}

// A reader that meets the file while another process renames it into place and out again must
// take it as absent or read it, never fail because it appeared between two looks at the path.
TEST(CapabilityStoreFile, AReadRacingTheFilesArrivalIsAbsentOrLoaded)
{
    quarnel::test::TempDir dir;
    const std::string bytes = encoded(store_without_documents());
    // The complete file is prepared under another name in the same directory, so a rename moves it
    // into place whole and a reader does not meet a half-written one.
    write_bytes_store(dir / "ready.bin", bytes);
    std::atomic<bool> done{false};
    std::thread mover([&] {
        while (!done.load()) {
            std::filesystem::rename(dir / "ready.bin", dir / "capabilities.bin");
            std::filesystem::rename(dir / "capabilities.bin", dir / "ready.bin");
        }
    });
    std::map<std::string, int> outcomes;
    for (int i = 0; i < 20000; ++i) {
        auto read = capability_cache_read(dir.path());
        // Errors are counted under their message, so a failing comparison at the end prints what
        // went wrong and how often.
        ++outcomes[!read ? "error: " + read.error().message()
                   : read->status == CacheLoadStatus::Absent ? "absent"
                   : read->status == CacheLoadStatus::Loaded ? "loaded"
                                                              : "other"];
    }
    // The mover must be stopped and joined before the test ends, because it uses the flag and the
    // directory by reference, and destroying a thread that is still joinable ends the program.
    done.store(true);
    mover.join();
    // How often each permitted outcome occurs depends on timing, so both are removed and the test
    // asks that nothing else is left.
    outcomes.erase("absent");
    outcomes.erase("loaded");
    EXPECT_EQ(outcomes, (std::map<std::string, int>{}));
}

TEST(CapabilityStoreFile, RecordLookupReadsTheFile)
{
    quarnel::test::TempDir dir;
    CapabilityStore store = store_without_documents();
    write_bytes_store(dir / "capabilities.bin", encoded(store));

    // The lookup receives the directory and the reader function, so this covers the path from a
    // scope through the file to one record.
    cap::CapabilityRecordLookup lookup(dir.path().string(), capability_store_reader());
    auto found = cap::capability_record_lookup(lookup, store.records[1].scope);
    ASSERT_TRUE(found);
    EXPECT_EQ(**found, store.records[1]);
    cap::CapabilityScope unknown = store.records[1].scope;
    // The rest of the scope still matches a stored record. A different model alone must make the
    // lookup come back empty, not return the nearest one.
    unknown.model = "other";
    EXPECT_FALSE(cap::capability_record_lookup(lookup, unknown));

    quarnel::test::TempDir damaged;
    // The wanted record is intact in these bytes, but the extra one at the end makes the file
    // damaged, and nothing is served from a damaged file.
    write_bytes_store(damaged / "capabilities.bin", encoded(store) + "!");
    cap::CapabilityRecordLookup broken(damaged.path().string(), capability_store_reader());
    EXPECT_FALSE(cap::capability_record_lookup(broken, store.records[1].scope));
}

} // namespace
} // namespace quarnel::accounts
