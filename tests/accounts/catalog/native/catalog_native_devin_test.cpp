// The Devin catalog protobuf: fixtures encoded by protoc from text, hand-made bytes for the
// damage protoc would never write, and the reading of a requested model through the entry.
#include "accounts/catalog/native/devin_catalog.h"
#include "accounts/catalog/native/reader.h"
#include "platform/path_search.h"
#include "tests/accounts/catalog_native_fixture.h"
#include "tests/support/hex.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace quarnel::accounts {
namespace {

using namespace native_test;

// Field numbers and wire types as the service sends them; the Bad* messages send listed
// fields with other wire types or more than once.
constexpr const char* PROTO = R"(
syntax = "proto2";
message Nested { optional uint64 window = 4; optional string note = 9; }
message Entry {
  optional string label = 1;
  optional uint64 flag = 4;
  optional uint64 images = 5;
  optional uint64 window = 18;
  optional string id = 22;
  optional Nested nested = 23;
  optional bytes unknown = 30;
  optional fixed32 f32 = 31;
  optional fixed64 f64 = 32;
}
message Catalog { repeated Entry model = 1; optional string other = 2; }
message BadEntry {
  repeated string id = 1;
  optional string window = 18;
  repeated uint64 flag = 4;
  optional bytes label = 22;
  repeated Nested nested = 23;
}
message BadCatalog { repeated BadEntry model = 1; }
message IdAsVarint { optional uint64 id = 1; }
message CatalogOfVarintIds { repeated IdAsVarint model = 1; }
)";

// Turns protobuf text into bytes with the protoc program, so that the fixtures come from an
// encoder independent of the reader under test. The constructor writes the schema to a temporary
// directory and looks up protoc, and encode() runs it once per fixture. The directory is a member
// because protoc reads the schema again on every run.
class DevinFixtures {
public:
    DevinFixtures()
    {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before any run of protoc reads the file.
        std::ofstream(m_dir / "devin.proto") << PROTO;
        // getenv returns null when the variable is not set, and a string must not be made from a
        // null pointer; an empty search path takes its place.
        const char* path = std::getenv("PATH");
        // When protoc is not found the name stays empty, which encode() reports at the point of
        // use.
        m_protoc = platform::find_program_on_path("protoc", path ? path : "").value_or("");
    }

    // The message type's bytes for a protobuf text.
    std::string encode(const std::string& type, const std::string& text)
    {
        // The ASSERT macros return without a value and so cannot stand in a function that returns
        // a string. EXPECT records the failure and carries on.
        EXPECT_FALSE(m_protoc.empty()) << "protoc is needed as a reference peer";
        quarnel::test::ProgramRun run;
        // With --encode protoc reads the text form on standard input and writes the bytes to
        // standard output. The schema has to lie under --proto_path, which is why both name the
        // temporary directory.
        run.args = {"--encode=" + type, "--proto_path=" + m_dir.path().string(), (m_dir / "devin.proto").string()};
        run.stdin_text = text;
        quarnel::test::ProgramOutput out = quarnel::test::run_program(m_protoc, run);
        EXPECT_EQ(out.exit_code, 0) << out.err;
        return out.out;
    }

private:
    quarnel::test::TempDir m_dir;
    std::string m_protoc;
};

// Checks a whole message from level 0. The budget is a fresh local on each call, so the fields of
// one document do not count against the next.
Result<void> check_devin(std::string_view bytes)
{
    uint32_t budget = DEVIN_CATALOG_FIELDS_MAX;
    return devin_catalog_read(bytes, 0, budget);
}

// The one text for all damage to the structure, including a used-up field budget, so a test that
// expects it relies on its bytes having only one defect.
constexpr const char* INVALID = "invalid Devin catalog protobuf";
// Kept apart from damage: the bytes are well formed, but field 18 and field 4 inside field 23 name
// different windows.
constexpr const char* CONFLICT = "conflicting Devin context declarations";

// The Bad messages reuse the field numbers of Entry with other types, which lets protoc write
// fields that the reader must refuse.
TEST(CatalogNativeDevin, MessagesEncodedByProtocAreCheckedFieldByField)
{
    DevinFixtures protoc;
    struct Case {
        std::string name;
        std::string type;
        std::string text;
        std::string error;
    };
    // The row names follow the schema used, not the meaning in Entry: in BadEntry the name id is
    // field 1 and label is field 22, the reverse of Entry. A nested window of zero counts as
    // undeclared, so 128000 beside 0 is no conflict. The bytes FF FE are refused in field 22,
    // which must be text, but accepted in field 30, which the reader does not know.
    const std::vector<Case> cases = {
        {"empty catalog", "Catalog", "", ""},
        {"two models and other fields", "Catalog",
         "model { id: \"a\" window: 128000 label: \"A\" flag: 1 f32: 7 f64: 9 }\nmodel { id: \"b\" }\nother: \"x\"", ""},
        {"context in both places, different", "Catalog", "model { id: \"a\" window: 128000 nested { window: 200000 } }",
         CONFLICT},
        {"context in both places, equal", "Catalog", "model { id: \"a\" window: 128000 nested { window: 128000 } }", ""},
        {"nested context zero", "Catalog", "model { id: \"a\" window: 128000 nested { window: 0 } }", ""},
        {"nested context absent", "Catalog", "model { id: \"a\" window: 128000 nested { note: \"n\" } }", ""},
        {"an id twice", "BadCatalog", "model { id: \"a\" id: \"b\" }", INVALID},
        {"field 18 as bytes", "BadCatalog", "model { window: \"128000\" }", INVALID},
        {"field 4 twice", "BadCatalog", "model { flag: 1 flag: 2 }", INVALID},
        {"field 23 twice", "BadCatalog", "model { nested { } nested { } }", INVALID},
        {"an id as a varint", "CatalogOfVarintIds", "model { id: 5 }", INVALID},
        {"a label that is not UTF-8", "BadCatalog", "model { label: \"\\377\\376\" }", INVALID},
        {"unknown field with the same bytes", "Catalog", "model { unknown: \"\\377\\376\" }", ""},
    };
    for (const Case& one : cases)
        EXPECT_EQ(error_of(check_devin(protoc.encode(one.type, one.text))), one.error) << one.name;
}

TEST(CatalogNativeDevin, DamageThatNoEncoderWrites)
{
    struct Case {
        std::string name;
        // May hold blanks to set the fields apart; they are taken out before decoding.
        std::string hex;
        std::string error;
    };
    // A key is the field number times eight plus the wire type, so 1b is field 3 with type 3, the
    // start of a group, and 0e is field 1 with type 6. The tenth byte of a varint has room for bit
    // 63 alone, so a last byte of 1 fits into 64 bits and 2 does not. In the last two rows 90010a
    // sets field 18 to 10 and 9001 0b sets it to 11, against 11 from 200b inside field 23.
    const std::vector<Case> cases = {
        {"a group at level 0", "1b", INVALID},
        {"a group under an unknown number", "0a02fb01", INVALID}, // model { field 31 start group }
        {"wire type 6", "0e", INVALID},
        {"wire type 7", "0f", INVALID},
        {"field number 0", "0001", INVALID},
        {"a key above 32 bits", "f8ffffff7f00", INVALID},
        {"a length past the end", "0a05", INVALID},
        {"a cut varint", "1080", INVALID},
        {"ten-byte varint ending in 2", "10ffffffffffffffffff02", INVALID},
        {"ten-byte varint ending in 1", "10ffffffffffffffffff01", ""},
        {"eleven varint bytes", "10ffffffffffffffffffff01", INVALID},
        {"a cut fixed64", "1901020304", INVALID},
        {"a non-UTF-8 id", "0a040a02fffe", INVALID},
        {"a non-UTF-8 unknown field", "0a05f20102fffe", ""},
        {"an entry declaring 18 and 23.4 apart", "0a08 90010a ba0102 200b", CONFLICT},
        {"an entry declaring 18 and 23.4 alike", "0a08 90010b ba0102 200b", ""},
    };
    for (const Case& one : cases) {
        std::string hex;
        for (char c : one.hex)
            if (c != ' ')
                hex += c;
        EXPECT_EQ(error_of(check_devin(quarnel::test::from_hex(hex))), one.error) << one.name;
    }
}

// The limit holds for the message and its entries together, so splitting fields over levels gains
// nothing.
TEST(CatalogNativeDevin, FieldBudgetCountsEveryLevel)
{
    // One model entry (1 field) holding n-1 unknown varint fields (n fields in all).
    auto catalog = [](size_t fields) {
        std::string entry;
        // Starts at 1 because the model field around the entry is counted too: for 20000 fields
        // the loop writes 19999, of two bytes each.
        for (size_t i = 1; i < fields; ++i)
            entry += quarnel::test::from_hex("2800"); // field 5, varint 0
        std::string message = "\x0a";
        size_t length = entry.size();
        // Writes the entry length as a varint, lowest seven bits first, with the high bit set on
        // every byte but the last. For 20000 fields the length is 39998, which becomes BE B8 02.
        while (length >= 0x80) {
            message += static_cast<char>((length & 0x7f) | 0x80);
            length >>= 7;
        }
        message += static_cast<char>(length);
        return message + entry;
    };
    // The last count that is accepted; one more field, just as well formed, is refused.
    EXPECT_EQ(error_of(check_devin(catalog(20000))), "");
    EXPECT_EQ(error_of(check_devin(catalog(20001))), INVALID);
}

// Reads the same bytes in two ways: as the full model list, and through the entry for one
// requested model, which is stricter about ids that occur twice.
TEST(CatalogNativeDevin, ModelRowsAndTheRequestedModel)
{
    DevinFixtures protoc;
    const std::string bytes = protoc.encode(
        "Catalog", "model { id: \"swe-1\" window: 128000 label: \"SWE 1\" images: 1 }\n"
                   "model { id: \"swe-2\" nested { window: 64000 } }\n"
                   "model { id: \"hidden\" flag: 1 }\nmodel { id: \"kept\" flag: 2 }\nmodel { label: \"No id\" }\n"
                   "model { id: \"zero\" window: 0 }\n"
                   "model { id: \"twice\" }\nmodel { id: \"twice\" }");
    // The id is field 22 (field 1 is the label shown by the service); entries marked to be left
    // out and entries without an id are dropped.
    const std::vector<DevinCatalogEntry> configs = devin_catalog_models(bytes);
    std::vector<std::string> names;
    for (const DevinCatalogEntry& config : configs)
        names.push_back(config.name);
    // The list keeps the order of the catalog and both entries called twice. Flag 1 drops an
    // entry, while flag 2 does not.
    EXPECT_EQ(names, (std::vector<std::string>{"swe-1", "swe-2", "kept", "zero", "twice", "twice"}));
    // Stops the test if the count is off, since the lines below index into the list.
    ASSERT_EQ(configs.size(), 6u);
    EXPECT_EQ(configs[0].context_window, 128000u);
    EXPECT_TRUE(configs[0].images);
    EXPECT_FALSE(configs[1].images);
    EXPECT_EQ(configs[1].context_window, 64000u);
    EXPECT_EQ(configs[3].context_window, 0u);

    struct Case {
        std::string model;
        std::string error;
        NativeFacts facts{};
        bool found = true;
    };
    NativeFacts wide;
    wide.context_window = limit(128000);
    NativeFacts nested;
    nested.context_window = limit(64000);
    // A window of zero gives no context fact, and a missing model is a successful read with a
    // note. The repeated id fails only when it is the one requested: swe-1 is read from these same
    // bytes without error.
    const std::vector<Case> cases = {
        {"swe-1", "", wide},
        {"swe-2", "", nested},
        {"zero", "", {}},
        {"missing", "", {}, false},
        {"twice", "duplicate exact model in native catalog"},
    };
    for (const Case& one : cases) {
        // Both provider names must lead to the same reader and the same results.
        for (const char* provider : {"devin", "windsurf"}) {
            auto read = native_catalog_read(scope_of(provider, one.model, ConnectionProtocol::Devin),
                                            CATALOG_KIND_DEVIN_CONFIGS, bytes);
            EXPECT_EQ(error_of(read), one.error) << one.model;
            if (!read)
                continue;
            EXPECT_EQ(read->facts, one.facts) << one.model;
            EXPECT_EQ(read->seen, one.found) << one.model;
            EXPECT_EQ(read->notes, one.found ? std::vector<std::string>{}
                                             : std::vector<std::string>{std::string(NOTE_MODEL_ABSENT)});
        }
    }
}

TEST(CatalogNativeDevin, ConnectErrorAnswersAndDamagedBodies)
{
    const CapabilityScope scope = scope_of("devin", "m", ConnectionProtocol::Devin);
    // A JSON object with a string code is recognised as an error answer before the protobuf
    // reading, and gets a text that tells it from a damaged body.
    EXPECT_EQ(error_of(native_catalog_read(scope, CATALOG_KIND_DEVIN_CONFIGS,
                                           R"({"code":"unauthenticated","message":"sign in"})")),
              "Devin catalog reports failure");
    // A JSON object without a string code is read as protobuf and refused as such.
    EXPECT_EQ(error_of(native_catalog_read(scope, CATALOG_KIND_DEVIN_CONFIGS, R"({"code":5})")), INVALID);
    // The scope is built without the Devin protocol. An empty body is a valid empty catalog, so
    // the error can only come from the mismatch of kind and scope.
    EXPECT_EQ(error_of(native_catalog_read(scope_of("devin", "m"), CATALOG_KIND_DEVIN_CONFIGS, "")),
              "native catalog kind does not match scope");
}


// One catalog entry with the id "a", its fields in the order given (field 18 = 100, field 23
// holding field 4 = 50), written by hand: protoc writes fields in number order only.
std::string devin_entry_catalog(std::initializer_list<std::string_view> fields)
{
    // Field 22, length 1, then the letter. The literal is split because a hex escape takes in
    // every hex digit that follows, so an a directly after \x01 would become part of the number.
    std::string entry = "\xB2\x01\x01"
                        "a";
    for (const std::string_view field : fields)
        entry += field;
    // The length is written as a single byte, which is a whole varint only below 128. The longest
    // entry here has 12 bytes.
    return "\x0A" + std::string(1, static_cast<char>(entry.size())) + entry;
}

// The view takes its length from the first zero byte, so neither of these two constants may
// contain one.
constexpr std::string_view FIELD_18 = "\x90\x01\x64";
constexpr std::string_view FIELD_23 = "\xBA\x01\x02\x20\x32";

// The model list must still show a window where the strict reader gives up, so field 18 wins there
// whichever of the two fields comes first.
TEST(CatalogNativeDevin, TheModelListKeepsField18WhereTheNativeReaderRefusesTheConflict)
{
    struct Case {
        std::string bytes;
        uint64_t window;
    };
    const Case cases[] = {
        {devin_entry_catalog({FIELD_18, FIELD_23}), 100},
        {devin_entry_catalog({FIELD_23}), 50},
        {devin_entry_catalog({FIELD_23, FIELD_18}), 100},
    };
    for (const Case& c : cases) {
        const std::vector<DevinCatalogEntry> entries = devin_catalog_models(c.bytes);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].context_window, c.window);
    }
    EXPECT_EQ(error_of(check_devin(cases[0].bytes)), CONFLICT);
    EXPECT_EQ(error_of(check_devin(cases[2].bytes)), CONFLICT);
    EXPECT_EQ(error_of(check_devin(cases[1].bytes)), "");
}

} // namespace
} // namespace quarnel::accounts
