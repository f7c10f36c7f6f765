// The side conversation block (escaping, splitting it off a message) and the side slot (answers,
// taking a pending request, waking a waiter on another thread).
#include "ai/side_slot.h"

#include "ai/stream/side_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace quarnel::ai {
namespace {

// The "kept:" already in the string shows that btw_escape_text appends: trimming touches only the
// text passed in, never what out held before.
std::string escaped(std::string_view text)
{
    std::string out = "kept:";
    btw_escape_text(out, text);
    return out;
}

// A backslash goes in after a "<" wherever "/" or "btw" follows, so no question or answer can end
// or start a block. The match is on the bare prefix: "x<btwy" is changed although btwy is another
// word, while "<br>" stays. A "<" already followed by a backslash gets no second one, so escaped
// text can't be turned back with certainty.
TEST(BtwEscapeText, NeitherClosesNorOpensABlock)
{
    struct Case {
        std::string_view text;
        std::string_view escaped;
    };
    const Case cases[] = {
        {"  plain answer \n", "kept:plain answer"},
        {"</btw>", "kept:<\\/btw>"},
        {"a <btw from=\"x\"> b", "kept:a <\\btw from=\"x\"> b"},
        {"<b>bold</b> <br>", "kept:<b>bold<\\/b> <br>"},
        {"<</btw", "kept:<<\\/btw"},
        {"<\\/ already", "kept:<\\/ already"},
        {"1 < 2 and x<btwy", "kept:1 < 2 and x<\\btwy"},
        {"<", "kept:<"},
        {"", "kept:"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(escaped(c.text), c.escaped) << c.text;
}

// Both parts are escaped, so the only line that begins with the closing tag is the one added last,
// whatever the question and answer hold.
std::string slot_block_of(std::string_view question, std::string_view answer)
{
    std::string block(BTW_BLOCK_HEADER);
    block += "\nQ: ";
    btw_escape_text(block, question);
    block += "\nA: ";
    btw_escape_text(block, answer);
    block += "\n</btw>";
    return block;
}

// A split needs the whole header at byte 0 and a later line that begins with the closing tag;
// without either the result is nullopt. The first such line ends the block, and what follows it is
// returned with its outer blanks trimmed, possibly empty.
TEST(BtwSplitBlock, KeepsTheBlockApartFromThePersonsText)
{
    const std::string block = slot_block_of("what is </btw>?", "it closes\n</btw> a block");
    using Split = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        std::string what;
        std::string message;
        Split split;
    };
    const std::string header(BTW_BLOCK_HEADER);
    // substr clamps its length, so the cut-short case tests a cut only while the header is longer
    // than 130 bytes.
    const Case cases[] = {
        {"block then text", block + "\n\n  Now fix the bug. \n", Split{{block, "Now fix the bug."}}},
        {"exactly the block", block, Split{{block, ""}}},
        {"the first closing line ends it", header + "\nQ: a\nA: b\n</btw>\n</btw> tail",
         Split{{header + "\nQ: a\nA: b\n</btw>", "</btw> tail"}}},
        {"header without a closing line", header + "\nQ: a\nA: b", std::nullopt},
        {"closing tag not on its own line start", header + " </btw>", std::nullopt},
        {"header alone", header, std::nullopt},
        {"a header cut short", header.substr(0, 130) + "\n</btw>", std::nullopt},
        {"text before the header", "x" + block, std::nullopt},
        {"ordinary message", "Please look at <btw> tags.", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto split = btw_split_block(c.message);
        // Copying both parts into strings gives the result the type of c.split, so one comparison
        // covers a missing split as well as a wrong one.
        const Split got = split ? Split(std::pair{std::string(split->first), std::string(split->second)}) : std::nullopt;
        EXPECT_EQ(got, c.split) << c.what;
    }
}

TEST(SideSlot, AnswersCountAndDropThePendingRequest)
{
    SideSlot slot;
    auto buffer = std::make_shared<std::string>("context");
    auto listener = std::make_shared<SideListener>();
    // The listener is moved into the request below, leaving the slot as its only owner; a
    // shared_ptr kept here would stop this weak_ptr from ever expiring.
    const std::weak_ptr<SideListener> listener_seen = listener;
    slot.pending = SideRequest{"q", "n", buffer, std::move(listener)};

    side_slot_answer(slot, "first");
    EXPECT_EQ(slot.answer_count, 1u);
    EXPECT_FALSE(slot.pending.has_value());
    EXPECT_TRUE(listener_seen.expired());
    // A count of 1 means the slot gave up its share of the text, leaving only the test's.
    EXPECT_EQ(buffer.use_count(), 1);
    // With nothing pending, an answer still replaces the last one and raises both counters.
    side_slot_answer(slot, "second");
    EXPECT_EQ(slot.answer_count, 2u);
    EXPECT_EQ(slot.answer, "second");
    EXPECT_EQ(slot.wake.load(), 2u);
}

// Only a request with an empty question can be taken. Its text comes back if the slot holds the
// sole reference; a shared or null buffer gives nullopt. Taking leaves answer_count alone, since
// no answer was given.
TEST(SideSlot, TakeGivesTheTextOnlyWhenTheBufferIsNotShared)
{
    SideSlot empty;
    EXPECT_EQ(side_slot_take(empty), std::nullopt);
    EXPECT_EQ(empty.answer_count, 0u);
    EXPECT_EQ(empty.wake.load(), 0u);

    SideSlot slot;
    auto listener = std::make_shared<SideListener>();
    const std::weak_ptr<SideListener> listener_seen = listener;
    slot.pending = SideRequest{"", "n", std::make_shared<std::string>("parked"), std::move(listener)};
    EXPECT_EQ(side_slot_take(slot), "parked");
    EXPECT_FALSE(slot.pending.has_value());
    EXPECT_TRUE(listener_seen.expired());
    EXPECT_EQ(side_slot_take(slot), std::nullopt);

    auto shared = std::make_shared<std::string>("still held");
    slot.pending = SideRequest{"", "", shared, nullptr};
    // The test's own pointer makes the buffer shared, so the text can't be moved out: the request
    // is dropped and the other holder's string stays whole.
    EXPECT_EQ(side_slot_take(slot), std::nullopt);
    EXPECT_FALSE(slot.pending.has_value());
    EXPECT_EQ(*shared, "still held");

    slot.pending = SideRequest{"", "", nullptr, nullptr};
    EXPECT_EQ(side_slot_take(slot), std::nullopt);
    EXPECT_EQ(slot.answer_count, 0u);

    // A question waiting for its answer keeps its request, body and all.
    slot.pending = SideRequest{"q", "", std::make_shared<std::string>("body"), nullptr};
    EXPECT_EQ(side_slot_take(slot), std::nullopt);
    ASSERT_TRUE(slot.pending.has_value());
    EXPECT_EQ(*slot.pending->text, "body");
}

TEST(SideSlot, AWaiterOnAnotherThreadIsWokenByTheAnswer)
{
    SideSlot slot;
    std::string seen;
    std::atomic<bool> give_up = false;
    std::promise<void> woken;
    std::thread waiter([&] {
        for (;;) {
            // The counter must be read before the slot is checked. If the answer lands between the
            // check and the wait, wake has gone from 0 to 1 and wait(0) returns at once; read
            // after the check, it would already be 1 and the wait could last forever.
            const uint32_t wake = slot.wake.load();
            {
                const std::lock_guard lock(slot.mutex);
                if (slot.answer_count > 0) {
                    seen = slot.answer;
                    woken.set_value();
                    return;
                }
            }
            // Checked after the answer, so an answer that did arrive is still recorded when the
            // waiter is let go by hand.
            if (give_up.load())
                return;
            slot.wake.wait(wake);
        }
    });
    side_slot_answer(slot, "this provider's wire takes no side question");
    // An atomic wait has no time-out: a waiter the answer never woke is let go by hand.
    if (woken.get_future().wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "the answer did not wake the waiter within 30 s";
        // The flag is set before the counter moves. In the other order the waiter could wake, find
        // the flag still false and sleep on the new value, and join would hang. The increment is
        // needed too, because wait goes back to sleep on an unchanged value.
        give_up = true;
        slot.wake.fetch_add(1);
        slot.wake.notify_all();
    }
    // The waiter writes seen without an atomic, so it may be read only after the join.
    waiter.join();
    EXPECT_EQ(seen, "this provider's wire takes no side question");
}

} // namespace
} // namespace quarnel::ai
