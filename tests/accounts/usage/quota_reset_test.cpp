// Banked limit resets: the state file's form, which readings count, and the one notice (or one
// automatic use) per exhaustion across readings.
#include "accounts/usage/quota_reset.h"
#include "platform/file.h"
#include "platform/flock.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::accounts {
namespace {

// Feeds quota_reset_check with invented readings and requests at a fixed clock and looks at which
// kind of decision comes back. The memory between checks is a state file in the directory passed
// in, so checks that share a TempDir depend on one another's order, while a new TempDir starts
// with no history. The other tests cover that file's text form and path, and the lock that an
// automatic use holds while its outcome is still unwritten.
constexpr uint64_t RESET_NOW = 2'000'000;

// With defaults the reading is current, its window has no reset time and two resets are held, so a
// test names only what it varies.
UsageSnapshot reading(uint32_t permille, uint64_t read_at = RESET_NOW, std::optional<uint64_t> reset_at = std::nullopt,
                      std::optional<uint32_t> held = 2)
{
    UsageSnapshot snapshot;
    snapshot.account = "codex";
    snapshot.read_at = read_at;
    snapshot.resets_held = held;
    UsageWindow window;
    // Every reading carries the same label, so successive readings speak of the same window.
    window.label = " 5h ";
    window.utilization = permille;
    window.has_reset = reset_at.has_value();
    window.reset_at = reset_at.value_or(0);
    snapshot.windows.push_back(window);
    return snapshot;
}

QuotaResetRequest told()
{
    QuotaResetRequest request;
    request.account = "codex";
    request.model = "gpt-5";
    request.notify = true;
    return request;
}

enum class Seen { Nothing, Notify, Apply };
Seen kind_of(const Result<QuotaResetDecision>& decision)
{
    // The message is streamed only when the expectation fails, so error() is not called on a
    // successful result.
    EXPECT_TRUE(decision) << decision.error().message();
    if (std::holds_alternative<QuotaResetNotify>(*decision))
        return Seen::Notify;
    if (std::holds_alternative<QuotaResetApply>(*decision))
        return Seen::Apply;
    return Seen::Nothing;
}

TEST(QuotaReset, StateFileFormAndDamage)
{
    QuotaResetState state;
    state.time = 12;
    state.state = QuotaResetStateKind::Told;
    state.exhausted = {quota_key("7d"), quota_key("5h")};
    const std::string text = quota_reset_state_text(state);
    // The key has 32 characters even for empty input, which makes the offset 33 below (key plus
    // newline) fixed.
    EXPECT_EQ(quota_key("").size(), 32u);
    // The first line is the key of everything after it, so a change to the body shows up as a
    // mismatch on parsing.
    EXPECT_EQ(text.substr(0, 33), quota_key(text.substr(33)) + "\n");
    EXPECT_TRUE(text.substr(33).starts_with("reset1 12 1 "));
    EXPECT_FALSE(text.ends_with('\n'));
    EXPECT_EQ(quota_reset_state_parse(text), state);
    std::string edited = text;
    // Picks a last character that surely differs: '0' becomes '1', anything else becomes '0'. As
    // the text has no final newline, this alters the body itself.
    edited.back() = edited.back() == '0' ? '1' : '0';
    EXPECT_EQ(quota_reset_state_parse(edited), std::nullopt);
    QuotaResetState told_nothing;
    told_nothing.state = QuotaResetStateKind::Told;
    // The key is right here, since the text comes from the writer. It is refused for its content:
    // Told must name at least one exhausted window.
    EXPECT_EQ(quota_reset_state_parse(quota_reset_state_text(told_nothing)), std::nullopt);
    EXPECT_EQ(quota_reset_state_parse(quota_reset_state_text(QuotaResetState{})), QuotaResetState{});

    QuotaResetRequest request = told();
    EXPECT_EQ(quota_reset_state_path("/d", request), std::filesystem::path("/d/quota-reset-a-" + quota_key("codex")));
    request.identity = "user-1";
    // The account is still set, so an identity takes precedence over it and also changes the file
    // prefix from a to p.
    EXPECT_EQ(quota_reset_state_path("/d", request), std::filesystem::path("/d/quota-reset-p-" + quota_key("user-1")));
}

TEST(QuotaReset, OneNoticePerExhaustion)
{
    test::TempDir dir;
    // 949 permille is just under the exhaustion limit and 950 on the next line just reaches it.
    // The clock moves with each reading so that none is too old or in the future.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(949), told(), RESET_NOW)), Seen::Nothing);
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(950, RESET_NOW + 1), told(), RESET_NOW + 1)), Seen::Notify);
    // The same reading again, and later readings while the window stays exhausted: nothing.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(950, RESET_NOW + 1), told(), RESET_NOW + 1)), Seen::Nothing);
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(990, RESET_NOW + 5), told(), RESET_NOW + 5)), Seen::Nothing);
    // It drops back, then fills again: a new notice.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(100, RESET_NOW + 9), told(), RESET_NOW + 9)), Seen::Nothing);
    // This notice depends on the reading of 100 before it: that one cleared the remembered
    // exhaustion, without which 1000 would be silent like 990.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(1000, RESET_NOW + 20), told(), RESET_NOW + 20)),
              Seen::Notify);
}

TEST(QuotaReset, ReadingsThatDoNotCount)
{
    struct Case {
        std::string name;
        UsageSnapshot snapshot;
        QuotaResetRequest request;
    };
    QuotaResetRequest other_account = told();
    other_account.account = "codex/b";
    QuotaResetRequest silent = told();
    // With notices off, automatic use is the one action left, so Nothing shows that it was refused
    // too.
    silent.notify = false;
    silent.automatic = true; // without an identity: not honoured
    QuotaResetRequest count_known = told();
    count_known.known_count_only = true;
    // Each window is full at 1000 permille, so usage alone would call for a notice and the named
    // condition is what suppresses it.
    const Case cases[] = {
        {"31 seconds old", reading(1000, RESET_NOW - 31), told()},
        {"from the future", reading(1000, RESET_NOW + 1), told()},
        {"resets in 300 s", reading(1000, RESET_NOW, RESET_NOW + 300), told()},
        {"none held", reading(1000, RESET_NOW, std::nullopt, 0), told()},
        {"count unknown, known-count-only", reading(1000, RESET_NOW, std::nullopt, std::nullopt), count_known},
        {"another account's reading", reading(1000), other_account},
        {"automatic without identity", reading(1000), silent},
    };
    for (const Case& c : cases) {
        // A directory per case keeps one case's state file from silencing the next.
        test::TempDir dir;
        EXPECT_EQ(kind_of(quota_reset_check(dir.path(), c.snapshot, c.request, RESET_NOW)), Seen::Nothing) << c.name;
    }
    test::TempDir dir;
    // One second past the ignored case: a reset 300 s away is too near to bother with, 301 s is
    // far enough.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(1000, RESET_NOW, RESET_NOW + 301), told(), RESET_NOW)),
              Seen::Notify);
    test::TempDir same_second;
    // An unknown count is enough for a notice unless the request sets known_count_only. The
    // separate directory matters, as the notice just above has already recorded this window as
    // exhausted.
    EXPECT_EQ(kind_of(quota_reset_check(same_second.path(), reading(1000, RESET_NOW, std::nullopt, std::nullopt),
                                        told(), RESET_NOW)),
              Seen::Notify);
}

TEST(QuotaReset, AutomaticUseKeepsTheLockUntilTheStateIsWritten)
{
    test::TempDir dir;
    QuotaResetRequest request = told();
    request.automatic = true;
    request.identity = "acct-7";
    // The decision stays in a local variable because it owns the lock; apply below is a reference
    // into it and must not outlive it.
    Result<QuotaResetDecision> decision = quota_reset_check(dir.path(), reading(1000), request, RESET_NOW);
    // Stops the test on any other kind, since std::get would throw.
    ASSERT_EQ(kind_of(decision), Seen::Apply);
    QuotaResetApply& apply = std::get<QuotaResetApply>(*decision);
    EXPECT_EQ(apply.state.state, QuotaResetStateKind::Applying);
    EXPECT_EQ(apply.path, dir / ("quota-reset-p-" + quota_key("acct-7")));
    // Another checker finds the lock held and does nothing.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(1000, RESET_NOW + 2), request, RESET_NOW + 2)),
              Seen::Nothing);
    apply.state.state = QuotaResetStateKind::Nothing;
    apply.state.exhausted.clear();
    // Write first, release second. In the other order another checker could take the lock and act
    // on the old state.
    ASSERT_TRUE(quota_reset_state_write(apply.state, apply.path));
    apply.lock.release();
    EXPECT_EQ(quota_reset_state_parse(test::read_file(apply.path)), apply.state);
    // A state file edited by hand is ignored and written afresh.
    std::ofstream(apply.path) << "garbage\nreset1 1 1";
    // The decision is a temporary here, so it is gone, along with what it owns, at the end of the
    // statement.
    EXPECT_EQ(kind_of(quota_reset_check(dir.path(), reading(1000, RESET_NOW + 3), request, RESET_NOW + 3)),
              Seen::Apply);
    // The check itself replaced the damaged text with a parsable state before returning Apply; the
    // test wrote nothing in between.
    EXPECT_TRUE(quota_reset_state_parse(test::read_file(apply.path)));
}

} // namespace
} // namespace quarnel::accounts
