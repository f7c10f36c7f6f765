// The per-turn history scans keep what they found and read only what changed since: after every
// kind of change their answers equal a whole scan's.
#include "agent/attachment_rules.h"
#include "agent/context/history_size.h"
#include "agent/history_facts.h"
#include "agent/history_scans.h"
#include "agent/run/harness_reads.h"
#include "agent/run/loop_opening.h"
#include "agent/run/opening_notes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace quarnel::agent {
namespace {

using ai::ChatMessage;
using ai::Role;

// The bytes sit behind a shared pointer, so a copied block shares them, and resetting one block's
// pointer releases that block's hold alone.
ai::ImageBlock scan_image(std::string name, size_t bytes)
{
    ai::ImageBlock image;
    image.name = std::move(name);
    image.bytes = std::make_shared<const std::string>(bytes, 'p');
    return image;
}

ChatMessage person(std::string text) { return {Role::User, {ai::TextBlock{std::move(text)}}}; }
// The text is block 0 and the picture block 1; the change that releases an attachment relies on
// that order. The picture weighs 10 bytes, the figure the budget test reckons with.
ChatMessage person_with_image(std::string text, std::string name)
{
    return {Role::User, {ai::TextBlock{std::move(text)}, scan_image(std::move(name), 10)}};
}
ChatMessage answer(std::string text) { return {Role::Assistant, {ai::TextBlock{std::move(text)}}}; }

// People speak at 0, 2 and 4 and answers stand between them; the pictures are in messages 0 and 4.
// The changes below use these positions, so a new order here needs a look at each of them.
ConversationHistory scan_history()
{
    return ConversationHistory{person_with_image("first", "a.png"), answer("one"), person("second"), answer("two"),
                               person_with_image("third", "b.png"), answer("three")};
}

// The plain count the kept one is measured against: it reads the whole history and holds nothing
// between calls. With `first_not_person` set, message 0 is left out whatever it says.
uint64_t whole_person_count(const ConversationHistory& history, bool first_not_person)
{
    uint64_t count = 0;
    for (size_t i = 0; i < history.size(); ++i)
        if (!(i == 0 && first_not_person) && person_words_of(history[i]))
            ++count;
    return count;
}

// One way a history can change between two scans. The name goes into the test's trace, so a
// failure tells which change the kept scan missed.
struct Change {
    const char* name;
    std::function<void(ConversationHistory&)> apply;
};

// The table covers growth at the end, edits in place, shifts of later messages, shrinking down to
// nothing, and a mark that alters no message. Each change needs the pictured message at index 0
// and at least three messages, so tests that add messages of their own put them after the first.
const std::vector<Change>& changes()
{
    static const std::vector<Change> table = {
        {"append", [](ConversationHistory& h) { h.push_back(person_with_image("fourth", "c.png")); }},
        {"append an answer", [](ConversationHistory& h) { h.push_back(answer("four")); }},
        {"edit an earlier message", [](ConversationHistory& h) { h[2].blocks = {ai::TextBlock{"  "}}; }},
        {"release an earlier attachment",
         [](ConversationHistory& h) { std::get<ai::ImageBlock>(h[0].blocks[1]).bytes.reset(); }},
        {"attach to the newest message", [](ConversationHistory& h) { h.back().blocks.push_back(scan_image("d", 10)); }},
        {"edit all", [](ConversationHistory& h) { std::erase_if(h.edit_all(), [](const ChatMessage& m) { return m.role == Role::Assistant; }); }},
        {"erase an earlier message", [](ConversationHistory& h) { h.erase(h.begin() + 1); }},
        {"insert at the start", [](ConversationHistory& h) { h.insert(h.begin(), person_with_image("zero", "z.png")); }},
        {"pop the newest", [](ConversationHistory& h) { h.pop_back(); }},
        {"clear", [](ConversationHistory& h) { h.clear(); }},
        {"another reader's mark", [](ConversationHistory& h) { (void)h.mark(); }},
    };
    return table;
}

// The scans read the history once before the change, so that there is something kept that could be
// out of date. A scan that missed the change would then answer from its old finds.
TEST(HistoryScans, KeptFindsEqualWholeScansAfterEachChange)
{
    for (const Change& change : changes())
        for (const bool first_not_person : {false, true}) {
            SCOPED_TRACE(change.name);
            ConversationHistory history = scan_history();
            HistoryScans scans;
            (void)person_words_count(history, scans.person_clock, first_not_person);
            // Refresh brings the finds up to date, and keep records under the reader's name how
            // far they hold. The same pair is repeated in each round below, so the second round
            // starts from what the first one kept.
            attachment_scan_refresh(history, scans.descriptions);
            attachment_scan_keep(history, scans.descriptions, HistoryReader::AttachmentDescriptions);
            change.apply(history);
            // Twice: after the change, and once more with nothing changed in between.
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(person_words_count(history, scans.person_clock, first_not_person),
                          whole_person_count(history, first_not_person));
                // The finds are compared after the refresh and before the keep: the refresh alone
                // has to make them right.
                attachment_scan_refresh(history, scans.descriptions);
                EXPECT_EQ(scans.descriptions.at, attachments_with_bytes(history.messages()));
                attachment_scan_keep(history, scans.descriptions, HistoryReader::AttachmentDescriptions);
            }
        }
}

// A resumed session's scans start from the counts kept with its history (which holds no attachment
// bytes): after any change they still answer as whole scans do.
TEST(HistoryScans, ScansSeededFromKeptCountsEqualWholeScansAfterEachChange)
{
    // The scans get no first reading here; their starting point is the seed. The checks after the
    // change are those of the test above, with the person's turns added.
    for (const Change& change : changes())
        for (const bool first_not_person : {false, true}) {
            SCOPED_TRACE(change.name);
            ConversationHistory history = scan_history();
            // A history read back has no attachment bytes, so the pointers are emptied before the
            // facts are taken. The pictures stay in place as blocks, and a change may still bring
            // in one that has its bytes.
            for (ChatMessage& message : history.edit_all())
                for (ai::ContentBlock& block : message.blocks)
                    if (auto* image = std::get_if<ai::ImageBlock>(&block))
                        image->bytes.reset();
            const HistoryFacts facts = history_facts_read(history.messages(), history_facts_none());
            // The counts are optional and are dereferenced from here on, so a missing value has to
            // end the test.
            ASSERT_TRUE(facts.counts);
            EXPECT_FALSE(facts.counts->bytes);
            HistoryScans scans;
            // The seed must come before the change: the counts describe the history as it stands
            // now, and what follows has to be noticed as a difference from them.
            history_scans_seed(history, scans, *facts.counts);
            change.apply(history);
            for (int round = 0; round < 2; ++round) {
                EXPECT_EQ(person_words_count(history, scans.person_clock, first_not_person),
                          whole_person_count(history, first_not_person));
                // The two-argument form uses the kept scan; the one-argument form reads the
                // messages from the start and serves as the truth.
                EXPECT_EQ(person_turn_count(history, scans.person_turns), person_turn_count(history.messages()));
                attachment_scan_refresh(history, scans.descriptions);
                EXPECT_EQ(scans.descriptions.at, attachments_with_bytes(history.messages()));
                attachment_scan_keep(history, scans.descriptions, HistoryReader::AttachmentDescriptions);
            }
        }
}

// The size estimate kept from the context gate to the fold and from request to request, read
// whole the first time or seeded when a history is installed: after any change, and again with
// nothing changed, it answers as a whole estimate does.
TEST(HistoryScans, KeptSizeEstimateEqualsAWholeOneAfterEachChange)
{
    // Counts the tool results block by block, apart from the scan, since `scan.results` has to
    // stay right along with the size.
    const auto whole_results = [](const ConversationHistory& history) {
        size_t count = 0;
        for (const ChatMessage& message : history)
            for (const ai::ContentBlock& block : message.blocks)
                count += std::holds_alternative<ai::ToolResultBlock>(block) ? 1 : 0;
        return count;
    };
    for (const Change& change : changes())
        for (const bool seeded : {false, true})
            for (const bool results : {false, true}) {
                SCOPED_TRACE(std::string(change.name) + (seeded ? ", seeded" : ", read whole first")
                             + (results ? ", with tool results" : ""));
                ConversationHistory history = scan_history();
                if (results) {
                    // Put in after message 0 so that the pictured message keeps its place for the
                    // changes. The second result goes at the very end and becomes the newest
                    // message, which matters to the seed below.
                    history.insert(history.begin() + 1, ChatMessage{Role::User, {ai::ToolResultBlock{"c1", "out", false}}});
                    history.push_back({Role::User, {ai::ToolResultBlock{"c2", "more out", false}}});
                }
                HistorySizeScan scan;
                const uint64_t whole_before = history_size_estimate(history.messages());
                // The seed is given the figures without the newest message: its size is taken off,
                // and one result is passed though the history has two. The check after it expects
                // both, so seeding must add the newest message itself. Passing the full figures
                // would count that message twice.
                if (seeded)
                    history_size_seed(history, scan, whole_before - message_size_estimate(history.back()),
                                      results ? 1 : 0);
                else
                    EXPECT_EQ(history_size_refresh(history, scan), whole_before);
                EXPECT_EQ(scan.results, whole_results(history));
                change.apply(history);
                // The first round catches up with the change. The second has nothing new to read
                // and must neither lose nor add anything.
                for (int round = 0; round < 2; ++round) {
                    EXPECT_EQ(history_size_refresh(history, scan), history_size_estimate(history.messages()));
                    EXPECT_EQ(scan.results, whole_results(history));
                }
                // The token estimate is taken from the same scan once the size is up to date, and
                // is held against one made from the whole history.
                EXPECT_EQ(history_tokens_refresh(history, scan), history_token_estimate(history.messages()));
            }
}

// What the body's writer reads of the history (its room, its blank texts), kept from request to
// request, read whole the first time or seeded from a resumed history's kept counts: after any
// change (one leaves a blank text behind), and again with nothing changed, it answers as a whole
// reading does.
TEST(HistoryScans, KeptBodyReadingEqualsAWholeOneAfterEachChange)
{
    // The reference reading: the body bytes and blank texts of each message, added up afresh at
    // each call.
    const auto whole = [](const ConversationHistory& history) {
        HistoryBodyReading read;
        for (const ChatMessage& message : history) {
            read.bytes += message_body_bytes(message);
            read.blank_texts += blank_texts_in(message.blocks);
        }
        return read;
    };
    for (const Change& change : changes())
        for (const bool seeded : {false, true})
            for (const bool blank : {false, true}) {
                SCOPED_TRACE(std::string(change.name) + (seeded ? ", seeded" : ", read whole first")
                             + (blank ? ", with a blank text" : ""));
                ConversationHistory history = scan_history();
                if (blank)
                    history.insert(history.begin() + 1, answer(" \n"));
                BodyTextScan scan;
                if (seeded) {
                    // Counted from nothing, as for a history with no earlier counts. With `blank`
                    // set the one blank text is the inserted answer; the change that edits message
                    // 2 adds its own later.
                    const HistoryCounts counts = history_counts_read(history.messages(), HistoryCounts{});
                    EXPECT_EQ(counts.blank_texts, blank ? 1u : 0u);
                    // As with the size estimate, the bytes are passed without the newest message.
                    // The blank texts are passed as counted: the newest message is "three", which
                    // is not blank, so the number is the same with or without it.
                    history_body_seed(history, scan,
                                      {whole(history).bytes - message_body_bytes(history.back()), counts.blank_texts});
                } else
                    EXPECT_EQ(history_body_refresh(history, scan), whole(history));
                change.apply(history);
                for (int round = 0; round < 2; ++round)
                    EXPECT_EQ(history_body_refresh(history, scan), whole(history));
            }
}

// The kept counts tell whether the adoption must read the history for the addresses the person
// wrote: only a person's text with "://" counts.
TEST(HistoryScans, KeptCountsNoteWhetherThePersonWroteAnAddress)
{
    // The last case hides the address in the second block of a later message, so looking at the
    // first block or the first message alone would miss it. It also uses ftp, as the mark looked
    // for is "://" and not one scheme.
    const struct {
        const char* name;
        std::vector<ChatMessage> messages;
        bool addresses;
    } cases[] = {
        {"no address", {person("look at main.rs"), answer("done")}, false},
        {"the person's address", {person("see https://example.com/a"), answer("done")}, true},
        {"an address in an answer only", {person("look"), answer("see https://example.com/a")}, false},
        {"an address in a later person's text",
         {person("look"), answer("done"), ChatMessage{Role::User, {ai::TextBlock{"x"}, ai::TextBlock{"ftp://h/f"}}}},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history_counts_read(c.messages, HistoryCounts{}).addresses, c.addresses);
        // Read in two parts, as a checkpoint's counts are extended.
        const HistoryCounts first = history_counts_read(std::span(c.messages).first(1), HistoryCounts{});
        EXPECT_EQ(history_counts_read(std::span(c.messages).subspan(1), first), history_counts_read(c.messages, {}));
    }
}

// The same steps run on two histories, one checked with a kept scan and one without. Return
// values, notices and the blocks that still have bytes must agree after each check.
TEST(HistoryScans, KeptWeightCheckEqualsWholeOne)
{
    for (const Change& change : changes()) {
        SCOPED_TRACE(change.name);
        ConversationHistory kept = scan_history();
        // Built anew rather than copied from `kept`: the check may release bytes, and the two
        // histories should share nothing.
        ConversationHistory whole = scan_history();
        AttachmentScan scan;
        std::vector<std::string> kept_notices;
        std::vector<std::string> whole_notices;
        // 25 bytes hold two of the 10-byte pictures.
        EXPECT_EQ(attachment_budget_apply(kept, 25, kept_notices, scan),
                  attachment_budget_apply(whole, 25, whole_notices));
        change.apply(kept);
        change.apply(whole);
        // A further picture after the change makes the second check do some work. After "another
        // reader's mark" there are three pictures, 30 bytes against 25, so one has to give up its
        // bytes; after "append" there are four, 40 bytes, and two have to.
        kept.push_back(person_with_image("more", "e.png"));
        whole.push_back(person_with_image("more", "e.png"));
        EXPECT_EQ(attachment_budget_apply(kept, 25, kept_notices, scan),
                  attachment_budget_apply(whole, 25, whole_notices));
        // The bytes are shared pointers of their own in each: which blocks still hold bytes is compared.
        EXPECT_EQ(attachments_with_bytes(kept.messages()), attachments_with_bytes(whole.messages()));
        EXPECT_EQ(kept.size(), whole.size());
        EXPECT_EQ(kept_notices, whole_notices);
        // The scan has to list the blocks as they are after the check, without those whose bytes
        // it has just released.
        EXPECT_EQ(scan.at, attachments_with_bytes(kept.messages()));
    }
}

// A mark is a point in time for one reader, and `changed_from` gives the lowest message index
// changed since then. One reader taking a new mark must not wipe out what another has yet to read.
TEST(HistoryScans, ReadersKeepSeparateRecords)
{
    ConversationHistory history = scan_history();
    const HistoryMark body = history.mark();
    const HistoryMark clock = history.mark(HistoryReader::PersonClock);
    history.push_back(answer("four"));
    // An appended message is no change to the earlier ones, so a reader can keep its finds and
    // read on from where it stopped.
    EXPECT_EQ(history.changed_from(body), ConversationHistory::UNTOUCHED);
    // Message 3 changes before the weight's mark is taken and message 1 after it. The body and the
    // clock have both changes behind them and get the lower index, 1; the weight has the second
    // alone and gets 1 as well.
    history[3].blocks.clear();
    const HistoryMark weight = history.mark(HistoryReader::AttachmentWeight);
    history[1].blocks.clear();
    EXPECT_EQ(history.changed_from(body), 1u);
    EXPECT_EQ(history.changed_from(clock), 1u);
    EXPECT_EQ(history.changed_from(weight), 1u);
    (void)history.mark();
    // `body` has been replaced by a newer mark of the same reader, so what changed since the old
    // one is no longer known. The answer is 0, which means reading from the start. The clock's
    // mark belongs to another reader and still gives 1.
    EXPECT_EQ(history.changed_from(body), 0u);
    EXPECT_EQ(history.changed_from(clock), 1u);
}

} // namespace
} // namespace quarnel::agent
