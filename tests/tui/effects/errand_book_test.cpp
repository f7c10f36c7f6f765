/*
 * Exercises the reading of a file window and the bookkeeping of background errands from their
 * start to their answer. The first tests call file_window_job directly on files in a temporary
 * directory. The later ones run effects through app_execute_effect against a real ErrandRegistry,
 * take the answers off the event channel and feed them back as EffectErrandResult, which is what
 * removes an errand from the pending list. Until that last step an errand still counts as running,
 * and that is how repeated requests are kept to one.
 */
#include "session/app_event.h"
#include "tui/effects/errand_book.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"
#include "tests/tui/counting_host.h"
#include "tui/effects/effect_executor.h"
#include "tui/errands.h"
#include "app/errand_state.h"

namespace quarnel::tui {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using session::ErrandKind;

std::string numbered_lines(int count)
{
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += "line " + std::to_string(i) + "\n";
    return text;
}

// One row: a file of `lines` lines, the line asked for, and the expected header and line count of
// the answer. The answer starts with the number of its first shown line.
struct FileWindowCase {
    int lines;
    uint64_t asked;
    std::string first_shown;
    size_t shown;
};

TEST(FileWindowJob, TheWindowHoldsTheAskedLineWithinThreeThousandLines)
{
    test::TempDir dir;
    const FileWindowCase cases[] = {
        {5000, 4900, "2001", 3000},
        {2000, 1900, "1", 2000},
        {5000, 1500, "1", 3000},
        {5000, 2000, "500", 3000},
        {0, 7, "1", 0},
    };
    for (const FileWindowCase& c : cases) {
        const std::string path = (dir.path() / ("f" + std::to_string(c.lines))).string();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the job opens it.
        std::ofstream(path, std::ios::binary) << numbered_lines(c.lines);
        const Result<std::string> answer = file_window_job(path, c.asked);
        ASSERT_TRUE(answer) << answer.error().message();
        const size_t first_end = answer->find('\n');
        EXPECT_EQ(answer->substr(0, first_end), c.first_shown) << c.lines << " at " << c.asked;
        // A newline stands before each shown line and none after the last, so the newlines count
        // the shown lines. An empty file answers just "1", with no newline.
        EXPECT_EQ(size_t(std::count(answer->begin(), answer->end(), '\n')), c.shown) << c.lines << " at " << c.asked;
        if (c.shown > 0) {
            EXPECT_EQ(answer->substr(first_end + 1, answer->find('\n', first_end + 1) - first_end - 1),
                      "line " + c.first_shown);
        }
    }
}

TEST(FileWindowJob, LineEndingsAreLeftOutAndNonTextIsRefused)
{
    test::TempDir dir;
    const std::string crlf = (dir.path() / "crlf.txt").string();
    std::ofstream(crlf, std::ios::binary) << "one\r\ntwo\r\n";
    EXPECT_EQ(file_window_job(crlf, 1), Result<std::string>("1\none\ntwo"));

    const std::string binary = (dir.path() / "blob.bin").string();
    // The explicit length keeps the zero byte in the content. Without it the string would end
    // after "PK", which is plain text and would not be refused.
    std::ofstream(binary, std::ios::binary) << std::string("PK\0\x03", 4);
    ASSERT_FALSE(file_window_job(binary, 1));
    EXPECT_EQ(file_window_job(binary, 1).error().message(), binary + ": not text");

    const std::string latin = (dir.path() / "latin.txt").string();
    // A lone 0xE9 is an accented letter in Latin-1 but an unfinished sequence in UTF-8, so this
    // file is refused although it holds no control bytes.
    std::ofstream(latin, std::ios::binary) << "caf\xE9";
    EXPECT_EQ(file_window_job(latin, 1).error().message(), latin + ": not text");

    EXPECT_EQ(file_window_job(dir.path().string(), 1).error().message(),
              dir.path().string() + ": a directory, not a file");
    const Result<std::string> missing = file_window_job((dir.path() / "none").string(), 1);
    ASSERT_FALSE(missing);
    // Only the path prefix is compared, which leaves the wording of the reason open.
    EXPECT_TRUE(missing.error().message().starts_with((dir.path() / "none").string() + ": "));
}

struct BookFixture : ::testing::Test {
    std::shared_ptr<session::AppEventChannel> channel;
    // Optional because the registry needs the sender, which exists only once SetUp has made the
    // channel.
    std::optional<ErrandRegistry> registry;
    app::AppState state;

    void SetUp() override
    {
        auto [events, sender] = session::app_event_channel();
        channel = std::move(events);
        registry.emplace(std::move(sender), nullptr);
    }
    // Errands still running get five seconds to end; a shutdown that does not finish in that time
    // fails the test.
    void TearDown() override { EXPECT_TRUE(errands_shutdown(*registry, 5s)); }

    // Made anew for each step so that it carries the current time. It has no host; tests that need
    // one set it on the returned value.
    EffectPlace place()
    {
        EffectPlace p{state, std::nullopt, {}, Clock::now()};
        p.errands = &*registry;
        return p;
    }
    // The next errand answer on the channel, carried out as the executor does.
    std::optional<session::AppEventErrandDone> finish_next()
    {
        std::optional<session::AppEvent> event = channel->pop_until(Clock::now() + 5s);
        // Nothing arrived within five seconds. Callers assert on the result, so a lost answer
        // fails the test instead of hanging it.
        if (!event)
            return std::nullopt;
        // std::get throws if the event is of another kind, so a stray event cannot pass for an
        // errand's answer.
        auto done = std::get<session::AppEventErrandDone>(std::move(*event));
        EffectPlace p = place();
        (void)app_execute_effect(p, app::EffectErrandResult{done});
        return done;
    }
};

TEST_F(BookFixture, TwoClicksOnOnePlaceBeforeTheAnswerReadTheFileOnce)
{
    test::TempDir dir;
    const std::string path = (dir.path() / "a.txt").string();
    std::ofstream(path) << "alpha\nbeta\n";
    EffectPlace p = place();
    const app::AppEffect click = app::EffectOpenFile{path, 2};
    EXPECT_FALSE(app_execute_effect(p, click).used_up);
    EXPECT_FALSE(app_execute_effect(p, click).used_up);
    // The second click found the same kind and key still pending and added nothing.
    EXPECT_EQ(registry->pending.size(), 1u);
    const std::optional<session::AppEventErrandDone> done = finish_next();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->kind, ErrandKind::FileWindow);
    EXPECT_EQ(done->key, path + ":2");
    // The answer left the book and opened the file's sheet.
    EXPECT_TRUE(registry->pending.empty());
    EXPECT_TRUE(state.sheet_view.open);
    EXPECT_EQ(state.sheet_view.kind, uint8_t(app::SheetKind::File));
    // An empty channel after the one answer shows that the second click did not start a read of
    // its own.
    EXPECT_FALSE(channel->try_pop());
}

TEST_F(BookFixture, PendingListPriceLookUpsStartOnePerCallInListOrder)
{
    CountingHost host;
    registry->host = &host;
    for (int i = 0; i < 10; ++i)
        state.errands->price_lookups.push_back({"m" + std::to_string(i), "acct", false});
    // The effect itself does nothing; carrying out any effect also starts the next waiting
    // look-up. After call 0 only "m0@acct" has been asked for, after call 1 also "m1@acct".
    for (int call = 0; call < 10; ++call) {
        EffectPlace p = place();
        p.host = &host;
        (void)app_execute_effect(p, app::EffectNone{});
        EXPECT_EQ(host.priced.size(), size_t(call + 1));
        EXPECT_EQ(host.priced.back(), "m" + std::to_string(call) + "@acct");
    }
    // Started look-ups stay in the list, so its size does not tell how many are still to be
    // started.
    EXPECT_EQ(state.errands->price_lookups.size(), 10u);
    for (int i = 0; i < 10; ++i) {
        std::optional<session::AppEvent> event = channel->pop_until(Clock::now() + 5s);
        ASSERT_TRUE(event);
        EffectPlace p = place();
        p.host = &host;
        (void)app_execute_effect(p, app::EffectErrandResult{std::get<session::AppEventErrandDone>(std::move(*event))});
    }
    EXPECT_EQ(state.errands->list_prices.size(), 10u);
    EXPECT_TRUE(registry->pending.empty());
    // The host is a local of this test and is destroyed before TearDown shuts the registry down,
    // so the registry must let go of it here.
    registry->host = nullptr;
}

// A limit reset used on an account is followed by a fresh read of its usage, once however often
// it is asked while the read runs; a refused reset reads nothing.
TEST_F(BookFixture, AUsedLimitResetReadsTheAccountsUsageAgain)
{
    CountingHost host;
    registry->host = &host;
    // Hands in a finished limit reset without running one, so that only what follows the answer is
    // under test.
    const auto finished = [&](Result<std::string> answer) {
        session::AppEvent event = errand_text_event(ErrandKind::LimitReset, "codex", std::move(answer));
        EffectPlace p = place();
        p.host = &host;
        (void)app_execute_effect(p, app::EffectErrandResult{std::get<session::AppEventErrandDone>(std::move(event))});
    };
    finished(std::unexpected(Error::invalid("no limit resets are left on this plan")));
    EXPECT_EQ(host.usage_refresh, 0);
    finished(std::string("the limit is reset: 1 window turned over"));
    finished(std::string("the limit is reset"));
    // The first success started a usage read whose answer is still unhandled, so the second
    // success finds it pending and starts no other.
    EXPECT_EQ(host.usage_refresh, 1);
    EXPECT_EQ(host.accounts, (std::vector<std::string>{"codex"}));
    EXPECT_EQ(registry->pending, (std::vector<std::pair<ErrandKind, std::string>>{{ErrandKind::UsageQuery, "codex"}}));
    std::optional<session::AppEvent> event = channel->pop_until(Clock::now() + 5s);
    ASSERT_TRUE(event);
    EffectPlace p = place();
    p.host = &host;
    (void)app_execute_effect(p, app::EffectErrandResult{std::get<session::AppEventErrandDone>(std::move(*event))});
    EXPECT_TRUE(registry->pending.empty());
    registry->host = nullptr;
}

} // namespace
} // namespace quarnel::tui
