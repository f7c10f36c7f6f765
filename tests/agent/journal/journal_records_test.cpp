// Journal lines: every record kind written and read back, and the reader's errors and edge cases.
#include "agent/journal/journal_line.h"
#include "agent/journal/session_record.h"

#include <gtest/gtest.h>

#include <memory>

namespace quarnel::agent {
namespace {

// Checks journal lines from both sides: records turned into text and parsed back, and handwritten
// lines given straight to session_parse_journal_line. This helper writes the envelope (id, parent,
// time) itself, and session_record_write_body adds the kind and its members to the same open
// object. The round-trip tests build their input from records_with_envelope and
// records_rich_message, while the reader tests spell out JSON so that they can hold forms the
// writer does not produce. The remaining tests cover the small tables and parsers beneath: kind
// words, hex numbers and tree classes.
std::string records_line_of(const SessionRecord& record)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "id");
    json::jsonw_u64(w, record.id);
    // The key is left out when there is no parent, rather than written as null or 0; the reader
    // then leaves the optional empty.
    if (record.parent) {
        json::jsonw_key(w, "parent");
        json::jsonw_u64(w, *record.parent);
    }
    json::jsonw_key(w, "time");
    json::jsonw_u64(w, record.time);
    // The body must go in before the object is closed, because it adds its members, starting with
    // the kind, to the envelope's own object and not to a nested one.
    session_record_write_body(record, w);
    json::jsonw_end_object(w);
    return w.buffer;
}

// Takes the record by value, so the case it came from stays unchanged. All three fields get values
// other than what the reader gives for an absent field, so one that got lost would show; the time
// is also too large for 32 bits.
SessionRecord records_with_envelope(SessionRecord record)
{
    record.id = 7;
    record.parent = 3;
    record.time = 1700000000123;
    return record;
}

// One message with seven kinds of block, shared by the round trip and the exact-text test, so
// changing a value here means changing the strings expected there. The text holds quotes and a
// line feed to force escaping.
ai::ChatMessage records_rich_message()
{
    ai::ImageBlock image;
    image.kind = ai::AttachmentKind::Jpeg;
    image.width = 640;
    image.height = 480;
    image.byte_size = 1234;
    image.name = "a.jpg";
    image.path = "/tmp/a.jpg";
    // A small value, so that the written form shows its padding: 0xff comes out as sixteen digits,
    // 00000000000000ff.
    image.content_hash = 0xff;
    image.bytes = std::make_shared<const std::string>("data"); // held: no "sent":false, fnv kept
    // Neither bytes nor a kind is set here. Without bytes the block is written with "sent":false,
    // and the kind it has by default is written as application/pdf.
    ai::DocumentBlock document;
    document.pages = 3;
    document.byte_size = 99;
    document.name = "d.pdf";
    return ai::ChatMessage{ai::Role::Assistant,
                           {ai::TextBlock{"hello \"world\"\n"}, ai::RawJsonBlock{"model-x", "{\"a\":1}", "shown"},
                            ai::ThinkingBlock{"hmm", "", "model-y"},
                            ai::ToolUseBlock{"call_1", "bash", "{\"command\":\"ls\"}", "sig"},
                            ai::ToolResultBlock{"call_1", "out", true}, image, document}};
}

TEST(JournalRecordsRoundTrip, EveryKindReadsBackAsWritten)
{
    // Optional values appear both set and unset. Outline comes with a filled list, an empty list
    // and no list, since the reader must keep an empty list apart from an absent one. Goal and
    // Schedule are covered only inside the Compact snapshot at the end.
    const std::vector<SessionRecord> cases = {
        session_record_make(SessionRecordKind::Meta, MetaRecord{"/work/p", "claude@acct"}),
        session_record_message(ai::ChatMessage{ai::Role::User, {ai::TextBlock{"hi"}}}),
        session_record_make(SessionRecordKind::Summary, SummaryRecord{"so far"}),
        session_record_make(SessionRecordKind::Model, ModelRecord{"m", ai::EffortLevel::High, "comp"}),
        session_record_make(SessionRecordKind::Model, ModelRecord{"m", ai::EffortLevel::Off, ""}),
        session_record_make(SessionRecordKind::Head, HeadRecord{}),
        session_record_make(SessionRecordKind::Tail, TailRecord{"env text"}),
        session_record_make(SessionRecordKind::Outline, OutlineRecord{true, std::vector<std::string>{"a", "b"}}),
        session_record_make(SessionRecordKind::Outline, OutlineRecord{false, std::vector<std::string>{}}),
        session_record_make(SessionRecordKind::Outline, OutlineRecord{false, std::nullopt}),
        session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{"t1", "--tail", 42}),
        session_record_make(SessionRecordKind::ChildRead, ChildReadRecord{"t1", "", std::nullopt}),
        session_record_make(SessionRecordKind::Failed, FailedRecord{"broke"}),
        session_record_make(SessionRecordKind::Persona, PersonaRecord{"reviewer"}),
        session_record_make(SessionRecordKind::Persona, PersonaRecord{std::nullopt}),
        session_record_make(SessionRecordKind::PersonaCarry, PersonaCarryRecord{"reviewer"}),
        session_record_make(SessionRecordKind::Todo, StateRecord{"[{\"n\":1}]"}),
        session_record_make(SessionRecordKind::Sealed, StateRecord{"[1,2]"}),
        session_record_make(SessionRecordKind::AgyCli, StateRecord{"{\"x\":true}"}),
        session_record_message(records_rich_message()),
        session_record_make(SessionRecordKind::Compact,
                            CompactSnapshot{{session_record_make(SessionRecordKind::Summary, SummaryRecord{"s"}),
                                             session_record_make(SessionRecordKind::Todo, StateRecord{"[]"}),
                                             session_record_make(SessionRecordKind::Goal, StateRecord{"null"}),
                                             session_record_make(SessionRecordKind::Schedule, StateRecord{"[]"}),
                                             session_record_make(SessionRecordKind::Model, ModelRecord{"m"}),
                                             session_record_message(ai::ChatMessage{ai::Role::User, {}})}}),
    };
    for (const auto& original : cases) {
        SessionRecord record = records_with_envelope(original);
        const std::string line = records_line_of(record);
        auto read = session_parse_journal_line(line);
        ASSERT_TRUE(read) << line << ": " << read.error();
        // Starts as the record that was written and is then changed only where reading back is
        // meant to differ; everything else must match exactly.
        SessionRecord expected = record;
        // Entries inside a snapshot do not keep an envelope of their own: whatever they held
        // before, they read back with id 1 and time 0.
        if (auto* compact = std::get_if<CompactSnapshot>(&expected.body))
            for (auto& entry : compact->entries) {
                entry.id = 1;
                entry.time = 0;
            }
        if (auto* message = std::get_if<ai::ChatMessage>(&expected.body))
            for (auto& block : message->blocks) {
                // The line describes the image but does not carry its data, so the pointer reads
                // back empty. Its hash stays in the comparison, because this image was written
                // while its bytes were held.
                if (auto* image = std::get_if<ai::ImageBlock>(&block))
                    image->bytes.reset();
                if (auto* document = std::get_if<ai::DocumentBlock>(&block))
                    document->bytes.reset(); // written with "sent":false, so its hash reads as 0 anyway
            }
        EXPECT_EQ(*read, expected) << line;
    }
}

// Compares against literal text, because a round trip would still pass if writer and reader
// changed together, while journals already on disk would stop reading.
TEST(JournalRecordsRoundTrip, MessageLineHasTheDocumentedShape)
{
    const std::string line = records_line_of(records_with_envelope(session_record_message(records_rich_message())));
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the line starts with this text. That fixes the order id, parent, time, kind.
    EXPECT_EQ(line.rfind("{\"id\":7,\"parent\":3,\"time\":1700000000123,\"kind\":\"message\",\"role\":\"assistant\","
                         "\"blocks\":[{\"t\":\"text\",\"text\":\"hello \\\"world\\\"\\n\"},",
                         0),
              0u)
        << line;
    EXPECT_NE(line.find("{\"t\":\"thinking\",\"text\":\"hmm\",\"sig\":\"\",\"by\":\"model-y\"}"), std::string::npos);
    // The arguments of a call are stored as a string that holds JSON, not as a nested object,
    // hence the second layer of escaping.
    EXPECT_NE(line.find("\"args\":\"{\\\"command\\\":\\\"ls\\\"}\",\"sig\":\"sig\""), std::string::npos);
    EXPECT_NE(line.find("\"content\":\"out\",\"error\":true}"), std::string::npos);
    // The closing brace belongs to the check: it shows that no "sent" member follows the hash when
    // the bytes are held.
    EXPECT_NE(line.find("\"w\":640,\"h\":480,\"size\":1234,\"fnv\":\"00000000000000ff\"}"), std::string::npos);
    EXPECT_NE(line.find("\"media\":\"application/pdf\",\"name\":\"d.pdf\",\"path\":\"\",\"pages\":3,\"size\":99,"
                        "\"fnv\":\"0000000000000000\",\"sent\":false}"),
              std::string::npos);
}

struct RecordsErrorCase {
    std::string_view line;
    std::string_view error;
};

// Each line must fail with exactly this message, offset included, so rewording an error in the
// reader means changing it here too.
TEST(JournalRecordsReader, ErrorsAndEdgeCases)
{
    // Offsets count bytes from the start of the line: in the 1.5 case, 6 is where the number
    // begins, and 72 is the opening quote of "1" where a number was due. Ids must fit 32 bits, so
    // 4294967296 is the first one too large. Keys match only as spelled: an escaped "id" counts as
    // missing. A block without "t" is reported as an unknown block with an empty name. In a
    // snapshot, an entry's missing id is reported before its kind is judged.
    const RecordsErrorCase cases[] = {
        {"   ", "the session line does not parse: UnexpectedEnd at offset 3"},
        {"{\"id\":4294967296,\"kind\":\"head\"}", "record number out of range: 4294967296"},
        {"{\"id\":-1,\"kind\":\"head\"}", "record number out of range: -1"},
        {"{\"id\":1.5,\"kind\":\"head\"}", "the session line does not parse: InvalidNumber at offset 6"},
        {"{\"\\u0069d\":1,\"kind\":\"head\"}", "the session record has no id field"},
        {"{\"id\":1}", "the session record has no kind field"},
        {"{\"id\":1,\"kind\":\"Message\"}", "unknown kind of record `Message`"},
        {"{\"id\":1,\"kind\":\"future_kind\"}", "unknown kind of record `future_kind`"},
        {"{\"id\":1,\"kind\":\"message\",\"role\":\"system\"}", "unknown role `system`"},
        {"{\"id\":1,\"kind\":\"message\",\"blocks\":[{}]}", "unknown block ``"},
        {"{\"id\":1,\"kind\":\"message\",\"blocks\":[{\"t\":\"Text\"}]}", "unknown block `Text`"},
        {"{\"id\":1,\"kind\":\"message\",\"blocks\":[{\"t\":\"image\",\"media\":\"image/jpg\"}]}",
         "unknown attachment type `image/jpg`"},
        {"{\"id\":1,\"kind\":\"message\",\"blocks\":[{\"t\":\"document\"}]}", "unknown attachment type ``"},
        {"{\"id\":1,\"kind\":\"message\",\"blocks\":[{\"t\":\"image\",\"media\":\"image/png\",\"w\":\"1\"}]}",
         "the session line does not parse: UnexpectedByte at offset 72"},
        {"{\"id\":1,\"kind\":\"compact\"}", "missing compact payload"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"todo\",\"items\":[]}]}",
         "invalid compact snapshot"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"summary\"}]}", "incomplete compact entry"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"head\"}]}", "invalid compact entry"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"compact\"}]}", "invalid compact entry"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"kind\":\"compact\"}]}", "the session record has no id field"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"summary\",\"text\":\"\",\"compact\":[]}]}",
         "nested compact snapshot"},
        {"{\"id\":1,\"kind\":\"compact\",\"compact\":[{\"id\":1,\"kind\":\"summary\",\"text\":\"\"},{\"id\":1,\"kind\":"
         "\"todo\",\"items\":[]},{\"id\":1,\"kind\":\"goal\",\"goal\":null}]}",
         "incomplete compact snapshot"},
    };
    for (const auto& c : cases) {
        auto read = session_parse_journal_line(c.line);
        ASSERT_FALSE(read) << c.line;
        EXPECT_EQ(read.error(), c.error) << c.line;
    }
}

// A text block written as the writer writes it is read at once; followed by any other member, or
// spelled another way, it is read member by member: each gives the same block, and the same error
// where the text does not read.
// Each kind's word names it, and nothing a byte away, shorter or longer does.
TEST(JournalRecordsCodes, KindWordsAreExact)
{
    // Casting the index to the enum relies on the kinds being numbered from 0 without gaps, up to
    // the count.
    for (size_t i = 0; i < SESSION_RECORD_KIND_COUNT; ++i) {
        const auto kind = static_cast<SessionRecordKind>(i);
        const std::string word(session_record_kind_word(kind));
        EXPECT_EQ(session_record_kind_from_word(word), kind) << word;
        EXPECT_EQ(session_record_kind_from_word(word.substr(0, word.size() - 1)), std::nullopt) << word;
        EXPECT_EQ(session_record_kind_from_word(word + "s"), std::nullopt) << word;
        for (size_t at = 0; at < word.size(); ++at) {
            std::string near = word;
            // Flips a single bit, which for a letter swaps its case: 'h' (0x68) becomes 'H'
            // (0x48). Doing this at every position shows that no byte of the word goes unchecked.
            near[at] = static_cast<char>(near[at] ^ 0x20);
            EXPECT_EQ(session_record_kind_from_word(near), std::nullopt) << near;
        }
    }
    // Inputs too short to be a word, and bytes outside ASCII, must give no kind.
    for (const std::string_view word : {"", "m", "x", "\xFF\xFF"})
        EXPECT_EQ(session_record_kind_from_word(word), std::nullopt) << word;
}

TEST(JournalRecordsReader, TextBlocksReadTheSameHoweverSpelled)
{
    // Each entry is JSON source with its own quotes, pasted into the line as it stands, so
    // malformed escapes and stray bytes reach the reader unchanged.
    const std::string texts[] = {
        R"("")", R"("plain")", R"("with \"escapes\"\n and \u00e9")", "\"caf\xC3\xA9\"", "\"bad \xFF byte\"",
        R"("\uD800 alone")", R"("a long text that runs past one block of sixteen bytes, \\ and more")",
        R"("bad \q escape")", R"("\u12")"};
    const auto line = [](const std::string& block) {
        return R"({"id":1,"kind":"message","role":"user","blocks":[)" + block + "]}";
    };
    for (const std::string& text : texts) {
        const auto fast = session_parse_journal_line(line(R"({"t":"text","text":)" + text + "}"));
        // The extra member comes after the text, so both lines are identical up to the end of the
        // text, and an error in it has the same offset in both.
        const auto followed = session_parse_journal_line(line(R"({"t":"text","text":)" + text + R"(,"x":[1]})"));
        ASSERT_EQ(fast.has_value(), followed.has_value()) << text;
        // A text may be refused, but then both ways must refuse it alike. There is no body to
        // compare, and the spellings below would shift the offsets.
        if (!fast) {
            EXPECT_EQ(fast.error(), followed.error()) << text;
            continue;
        }
        EXPECT_EQ(fast->body, followed->body) << text;
        // Three spellings that mean the same: the members swapped, a space after the opening
        // brace, and a space before the closing one.
        for (const std::string& other :
             {R"({"text":)" + text + R"(,"t":"text"})", R"({ "t":"text","text":)" + text + "}",
              R"({"t":"text","text":)" + text + " }"}) {
            const auto read = session_parse_journal_line(line(other));
            ASSERT_TRUE(read) << other << ": " << read.error();
            EXPECT_EQ(read->body, fast->body) << other;
        }
    }
    // A text left open runs to the line's end either way.
    for (const std::string open : {R"("cut)", "\"cut \\"}) {
        // The closing brackets become part of the open string. In the second case the backslash
        // stands right before a brace, yet the missing end is reported and not the bad escape.
        const std::string cut = line(R"({"t":"text","text":)" + open + "}");
        const auto read = session_parse_journal_line(cut);
        ASSERT_FALSE(read) << cut;
        EXPECT_EQ(read.error(), "the session line does not parse: UnexpectedEnd at offset " + std::to_string(cut.size()));
    }
    // A block with more than its text is not taken for a plain text.
    const auto raw = session_parse_journal_line(line(R"({"t":"text","text":"shown","server":"s"})"));
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_TRUE(std::holds_alternative<ai::RawJsonBlock>(std::get<ai::ChatMessage>(raw->body).blocks.at(0)));
}

TEST(JournalRecordsReader, LenientWithContent)
{
    // Leading spaces, members in another order and text after the closing brace are all accepted.
    auto head = session_parse_journal_line("  {\"kind\":\"head\",\"id\":7} trailing garbage");
    ASSERT_TRUE(head);
    EXPECT_EQ(head->id, 7u);
    EXPECT_FALSE(head->parent);
    EXPECT_EQ(head->time, 0u);
    EXPECT_EQ(head->kind, SessionRecordKind::Head);

    // Of two ids the last one counts, so 3 wins over 2. Negative numbers read as 0 instead of
    // failing. An escaped kind value is decoded, unlike an escaped key, and the media type ignores
    // case, unlike kind and block words. Unknown members are skipped, however nested.
    auto message = session_parse_journal_line(
        "{\"id\":2,\"time\":-5,\"kind\":\"m\\u0065ssage\",\"text\":\"x\",\"crit\":{\"a\":[[[]]]},\"id\":3,"
        "\"blocks\":[{\"t\":\"image\",\"media\":\"IMAGE/PNG\",\"w\":-1,\"h\":4294967296,\"size\":-3,"
        "\"fnv\":\"+FF\",\"sent\":false},{\"t\":\"text\"},{\"t\":\"text\",\"server\":\"\"}]}");
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->id, 3u);
    EXPECT_EQ(message->time, 0u);
    const auto& blocks = std::get<ai::ChatMessage>(message->body).blocks;
    ASSERT_EQ(blocks.size(), 3u);
    const auto& image = std::get<ai::ImageBlock>(blocks[0]);
    EXPECT_EQ(image.kind, ai::AttachmentKind::Png);
    EXPECT_EQ(image.width, 0u);
    EXPECT_EQ(image.height, 0u);
    EXPECT_EQ(image.byte_size, 0u);
    EXPECT_EQ(image.content_hash, 0u); // not sent: no hash
    EXPECT_EQ(std::get<ai::TextBlock>(blocks[1]).text, "");
    // The presence of the "server" key, even with an empty value, is enough to make the block a
    // RawJsonBlock.
    EXPECT_EQ(std::get<ai::RawJsonBlock>(blocks[2]).json, "");

    // An effort word the reader does not know falls back to Off, whereas an unknown record kind or
    // role is an error.
    auto model = session_parse_journal_line("{\"id\":1,\"kind\":\"model\",\"model\":\"m\",\"effort\":\"huge\"}");
    ASSERT_TRUE(model);
    EXPECT_EQ(std::get<ModelRecord>(model->body).effort, ai::EffortLevel::Off);
}

// The limit applies even to the value of a member that is otherwise ignored. 100 nested arrays
// pass and 200 fail; the exact limit between them is not fixed here.
TEST(JournalRecordsReader, DeepValuesAreSkippedUpToTheNestingLimit)
{
    const std::string shallow = "{\"id\":1,\"kind\":\"head\",\"x\":" + std::string(100, '[') + std::string(100, ']') + "}";
    EXPECT_TRUE(session_parse_journal_line(shallow));
    const std::string deep = "{\"id\":1,\"kind\":\"head\",\"x\":" + std::string(200, '[') + std::string(200, ']') + "}";
    auto read = session_parse_journal_line(deep);
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find("DepthLimit"), std::string::npos) << read.error();
}

// Failure and a true zero both give 0, so a caller cannot tell them apart. One leading plus is
// allowed, a minus or an 0x prefix is not. Leading zeros do not count towards the size: twenty
// digits still fit if the value does, while 2 to the power of 64 gives 0.
TEST(JournalRecordsReader, HexParse)
{
    const std::pair<std::string_view, uint64_t> cases[] = {
        {"FF", 255}, {"+ff", 255}, {"0xff", 0}, {"", 0}, {"-1", 0}, {"+", 0},
        {"0000123456789abcdef0", 0x123456789abcdef0ULL}, {"10000000000000000", 0},
    };
    for (const auto& [text, value] : cases)
        EXPECT_EQ(hex_u64_parse(text), value) << text;
}

// Most kinds map to the class of the same name, but a message is split further: role User gives
// UserMessage for text and ToolResults for a tool result, while role Assistant gives
// AssistantMessage even with no blocks.
TEST(JournalRecordsCodes, TreeClassesFollowKindAndBlocks)
{
    EXPECT_EQ(session_record_tree_kind(session_record_make(SessionRecordKind::Meta, MetaRecord{})), TreeKind::Meta);
    EXPECT_EQ(session_record_tree_kind(session_record_message({ai::Role::User, {ai::TextBlock{"x"}}})),
              TreeKind::UserMessage);
    EXPECT_EQ(session_record_tree_kind(session_record_message({ai::Role::User, {ai::ToolResultBlock{}}})),
              TreeKind::ToolResults);
    EXPECT_EQ(session_record_tree_kind(session_record_message({ai::Role::Assistant, {}})), TreeKind::AssistantMessage);
    EXPECT_EQ(session_record_tree_kind(session_record_make(SessionRecordKind::Compact, CompactSnapshot{})),
              TreeKind::Compact);
    EXPECT_EQ(session_record_tree_kind(session_record_make(SessionRecordKind::AgyCli, StateRecord{})), TreeKind::AgyCli);
    EXPECT_EQ(session_record_tree_kind(session_record_make(SessionRecordKind::PersonaCarry, PersonaCarryRecord{})),
              TreeKind::PersonaCarry);
}

} // namespace
} // namespace quarnel::agent
