// A broadcast's delivery summary for the person: recognised or not, unchanged in English, line by
// line in Russian.
#include "state/peers/delivery_summary.h"

#include <gtest/gtest.h>

namespace quarnel::state::delivery_summary_tests {

// English output is the input itself, so what this test really checks is recognition. The text
// needs an opening stop line with its "not attempted" part and at least one more line; anything
// else gives nullopt.
TEST(DeliverySummary, OnlyASummaryIsRecognisedAndEnglishKeepsIt)
{
    const std::string summary = "broadcast stopped at bob; not attempted: (none)\nnot sent to bob: full\nsent L1 to "
                                "amy \xE2\x80\x94 idle, it reads it now";
    EXPECT_EQ(peer_broadcast_summary(false, summary), summary);
    EXPECT_EQ(peer_broadcast_summary(false, "broadcast stopped at bob; not attempted: (none)"), std::nullopt)
        << "one line is no summary";
    // A second line is not enough when the first one is a delivery line instead of the stop line.
    EXPECT_EQ(peer_broadcast_summary(true, "sent L1 to amy \xE2\x80\x94 idle\nmore"), std::nullopt);
    // The stop line without "; not attempted:" is refused too, even with a line after it.
    EXPECT_EQ(peer_broadcast_summary(true, "broadcast stopped at bob\nx"), std::nullopt);
}

TEST(DeliverySummary, RussianRendersEveryLine)
{
    // The lines take different paths. The count 200 moves to the end of its Russian phrase, the
    // signal part after the middle dot is rendered on its own, an unknown state such as "relayed
    // to another machine" stays English inside a translated line, and an unknown line passes
    // whole. The final newline is kept.
    const std::string summary = "broadcast stopped at bob; not attempted: (none)\n"
                                "not sent: bob has 200 unread messages; wait for it to read them\n"
                                "sent L1 to amy \xE2\x80\x94 idle, it reads it now \xC2\xB7 signal delivered to 3 subscribers\n"
                                "sent L2 to eve \xE2\x80\x94 relayed to another machine\n"
                                "something else\n";
    EXPECT_EQ(peer_broadcast_summary(true, summary),
              "рассылка остановилась на bob; без попытки отправки: никого\n"
              "не отправлено: у bob непрочитанных сообщений: 200; дождитесь, пока сеанс их прочтёт\n"
              "отправлено L1 получателю amy \xE2\x80\x94 свободен, прочтёт сейчас \xC2\xB7 сигнал доставлен подписчикам: 3\n"
              "отправлено L2 получателю eve \xE2\x80\x94 relayed to another machine\n"
              "something else\n");
    // Only "(none)" is translated after "not attempted"; real names are copied as they stand.
    // Input without a final newline gives output without one.
    EXPECT_EQ(peer_broadcast_summary(true, "broadcast stopped at bob; not attempted: cat, dan\nnot sent to bob: x"),
              "рассылка остановилась на bob; без попытки отправки: cat, dan\nне отправлено получателю bob: x");
}

TEST(DeliverySummary, RefusalLines)
{
    // Pairs of input and expected line. Free-text reasons such as "it is gone" stay English behind
    // a translated prefix, while the resend limit is rendered whole with its numbers, 20 messages
    // and 10 minutes.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"not sent to bob: it is gone", "не отправлено получателю bob: it is gone"},
        {"not sent: 20 messages to bob in 10 min \xE2\x80\x94 do not resend now; fold what still matters into one later "
         "message",
         "не отправлено: за 10 минут получателю bob уже отправлено сообщений: 20; не отправляйте повторно сейчас, "
         "напишите позже одним сообщением то, что ещё важно"},
        {"not sent: the letter is empty", "не отправлено: the letter is empty"},
        {"odd line", "odd line"},
    };
    // The recipient is passed apart from the line, as some refusals, like the empty letter, do not
    // name one.
    for (const auto& [line, russian] : cases)
        EXPECT_EQ(peer_refusal_line("bob", line), russian) << line;
}

TEST(DeliverySummary, DeliveryLines)
{
    // The held form names the peer twice and carries two modes; ask belongs to bob and auto to the
    // reader, and the Russian must not swap them.
    EXPECT_EQ(peer_delivery_line("held L3 for bob's person to approve: bob runs in ask and you in auto; do not resend"),
              "L3 ждёт одобрения человека в сеансе bob: у bob режим ask, у вас \xE2\x80\x94 auto; не отправляйте повторно");
    EXPECT_EQ(peer_delivery_line("held L3 for bob's person to approve: amy runs in ask and you in auto; do not resend"),
              std::nullopt)
        << "the second name must be the first";
    EXPECT_EQ(peer_delivery_line("sent L1 to amy"), std::nullopt) << "no dash";
    EXPECT_EQ(peer_delivery_line("sent"), std::nullopt);
    // The known state is translated while the unknown signal text after the middle dot is kept, so
    // one odd part does not reject the line.
    EXPECT_EQ(peer_delivery_line("sent L1 to amy \xE2\x80\x94 busy, it reads it between its steps \xC2\xB7 odd signal"),
              "отправлено L1 получателю amy \xE2\x80\x94 занят, прочтёт между шагами \xC2\xB7 odd signal");
}

} // namespace quarnel::state::delivery_summary_tests
