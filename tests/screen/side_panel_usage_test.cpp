// The side panel's Usage section: window lines, notes, the reset row, the heading in its full and
// compact forms, and the labels and durations it shares with the limit reset command.

#include <gtest/gtest.h>

#include "screen/side_panel_usage.h"
#include "tests/screen/side_panel_fixture.h"

namespace quarnel::screen {
namespace {

using namespace test_panel;

// A UsageCase pairs one account and model with a test's usage rows; its drawn() renders the whole
// panel, while section() runs the Usage section alone in a writer with a small line limit. The
// checks find the heading with find("Usage") and count lines from it, using text() for wording and
// the raw lines for colours. Shares are in tenths of a percent, so 830 reads 83%, and times are
// taken from NOW, which the section also gets as usage->now.
constexpr uint64_t NOW = 1'800'000'000;

constexpr auto KEPT = accounts::UsageWindowKind::K;

// With reset_in 0 the first field is false, which marks the reset time as unknown: NOW is still
// stored beside it, but no time is drawn.
accounts::UsageWindow window(std::string scope, uint32_t used, uint64_t reset_in = 0,
                             accounts::UsageWindowKind kind = accounts::UsageWindowKind::W)
{
    return {reset_in != 0, NOW + reset_in, std::move(scope), used, kind};
}

// A session on `account` with model `model` and the store's rows.
struct UsageCase {
    std::vector<accounts::UsageSnapshot> rows;
    app::SidePanelSnapshot s = header_snapshot();

    UsageCase(std::string_view account, std::string_view model)
    {
        s.account = account;
        s.model = model;
        s.window_known = true;
        s.window = 1000;
        s.usage_state = 0;
        s.usage = app::PanelUsageBlock{};
        s.usage->account = account;
        s.usage->now = NOW;
    }
    // The returned reference points into rows, so it holds only until the next call of row(),
    // which may move the elements. The age of 120 s is the "2m ago" of the headings.
    accounts::UsageSnapshot& row(std::string account)
    {
        rows.push_back({});
        rows.back().account = std::move(account);
        rows.back().read_at = NOW - 120;
        return rows.back();
    }
    Drawn drawn(uint64_t rows_on_screen = 48)
    {
        s.usage->rows = &rows;
        return draw(s, panel_roles(), rows_on_screen);
    }
};

// The section drawn into a writer with `limit` lines in all.
Drawn section(UsageCase& c, uint64_t limit, bool compact = false)
{
    c.s.usage->rows = &c.rows;
    Drawn d;
    const SidePanelRoles roles = panel_roles();
    SidePanelWriter w;
    w.limit = limit;
    w.rows = limit;
    w.list_rows = 8;
    w.lines = &d.lines;
    w.targets = &d.targets;
    w.roles = &roles;
    w.compact = compact;
    usage_section_draw(w, *c.s.usage, c.s.model);
    d.result.used = w.used;
    d.lines.resize(w.used);
    return d;
}

TEST(SidePanelUsage, SubscriptionWindowsInOrderWithColours)
{
    UsageCase c("codex", "gpt-5");
    // Given out of order: the section draws 5h, then weekly, then the model's own window.
    c.row("codex").windows = {window("gpt-5", 50), window("7d", 610, 90061), window("5h", 830, 7200),
                              window("gemini-3-pro", 999)};
    Drawn d = c.drawn();
    const int heading = d.find("Usage");
    ASSERT_GE(heading, 0);
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading], "Usage \u00b7 gpt-5 \u00b7 codex \u00b7 2m ago");
    // Filled cells are rounded up: 83% of 8 cells is 6.64, drawn as 7; 61% is 4.88, drawn as 5; 5%
    // is 0.4 and still gets 1. The label is padded to six cells, the width of "weekly", so that
    // the bars line up.
    EXPECT_EQ(d.lines[heading + 1],
              std::string(SP_DIM) + "5h    " + std::string(SP_RESET) + " " + panel_bar(SP_ERROR, 7, 8) + " 83%" +
                  std::string(SP_DIM) + " \u00b7 2h" + std::string(SP_RESET));
    // 90061 s is 1 day, 1 hour, 1 minute and 1 second; only the two largest units are written.
    EXPECT_EQ(text[heading + 2], "weekly " + plain(panel_bar(SP_WARN, 5, 8)) + " 61% \u00b7 1d1h");
    EXPECT_NE(d.lines[heading + 2].find(panel_bar(SP_WARN, 5, 8)), std::string::npos);
    EXPECT_EQ(text[heading + 3], "gpt-5  " + plain(panel_bar(SP_PROMPT, 1, 8)) + " 5%");
    EXPECT_NE(d.lines[heading + 3].find(panel_bar(SP_PROMPT, 1, 8)), std::string::npos);
    // The window of another model is not shown.
    EXPECT_TRUE(text[heading + 4].empty() || text[heading + 4] == "<none>");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(d.targets[std::find_if(d.targets.begin(), d.targets.end(),
                                         [&](const auto& t) { return t.line == uint16_t(heading + i); }) -
                            d.targets.begin()]
                      .kind,
                  uint16_t(PanelTarget::Usage));
}

TEST(SidePanelUsage, SharesDurationsEstimatesAndPassedWindows)
{
    UsageCase c("openai", "gpt-5");
    c.row("openai").windows = {window("5h", 5), window("7d", 0), window("gpt-5", 1000, 59),
                               window("gpt-5", 420, 0, KEPT)};
    // A kept window whose reset passed is gone; a read one reads 0% with no time.
    c.rows[0].windows.push_back({true, NOW - 10, "gpt-5", 700, accounts::UsageWindowKind::K});
    c.rows[0].windows.push_back({true, NOW - 10, "gpt-5", 700, accounts::UsageWindowKind::W});
    Drawn d = c.drawn();
    const int heading = d.find("Usage");
    std::vector<std::string> text = d.text();
    // 5 is half a percent, so it reads "<1%" to stay apart from the unused window's 0% on the next
    // line.
    EXPECT_TRUE(text[heading + 1].ends_with(" <1%")) << text[heading + 1];
    EXPECT_TRUE(text[heading + 2].starts_with("weekly "));
    EXPECT_TRUE(text[heading + 2].ends_with(" 0%"));
    EXPECT_EQ(d.lines[heading + 3].find(panel_bar(SP_ERROR, 8, 8) + " 100%" + std::string(SP_DIM) + " \u00b7 59s"),
              d.lines[heading + 3].find(panel_bar(SP_ERROR, 8, 8)));
    // An estimate gets a dim bar and a "~"; 42% of 8 cells is 3.36, drawn as 4.
    EXPECT_NE(d.lines[heading + 4].find(panel_bar(SP_DIM, 4, 8) + " " + std::string(SP_DIM) + "~42%" + std::string(SP_RESET)),
              std::string::npos);
    // The leading space rules out "70%", the share stored before the reset passed, and matching
    // the end of the line rules out a time.
    EXPECT_TRUE(text[heading + 5].ends_with(" 0%")) << text[heading + 5];
    EXPECT_TRUE(text[heading + 6].empty() || text[heading + 6] == "<none>");

    for (auto [seconds, shown] : {std::pair<uint64_t, std::string_view>{90061, "1d1h"},
                                  {864000, "10d"},
                                  {7200, "2h"},
                                  {59, "59s"},
                                  {7500, "2h5m"},
                                  {2700, "45m"}}) {
        std::string out;
        duration_compact_text(seconds, out);
        EXPECT_EQ(out, shown);
    }
}

TEST(SidePanelUsage, RowsAvailableAndTheLastLine)
{
    UsageCase c("codex", "gpt-5");
    c.row("codex").windows = {window("5h", 100), window("7d", 200), window("gpt-5", 300), window("gpt-5-high", 400)};
    // A gap, the heading and three rows: two windows and the more line.
    Drawn d = section(c, 5);
    std::vector<std::string> text = d.text();
    EXPECT_TRUE(text[2].starts_with("5h"));
    EXPECT_TRUE(text[3].starts_with("weekly"));
    EXPECT_EQ(text[4], "\u2026 2 more");
    // Two rows left: nothing below the heading, not even the more line.
    d = section(c, 4);
    EXPECT_EQ(d.result.used, 2u);

    // No shown window and the last answer's usage: one line labelled "last".
    UsageCase last("codex", "gpt-5");
    // No row is stored, so the bar comes from the last answer: 250 fills 2 of 8 cells, and a reset
    // 3600 s after NOW reads "1h".
    last.s.usage->last = app::LastAnswerUsage{true, NOW + 3600, 250};
    d = last.drawn();
    text = d.text();
    const int heading = d.find("Usage");
    // The age part is dropped first when the heading cannot hold it.
    EXPECT_EQ(text[heading], "Usage \u00b7 gpt-5 \u00b7 codex");
    EXPECT_EQ(text[heading + 1], "last " + plain(panel_bar(SP_PROMPT, 2, 8)) + " 25% \u00b7 1h");
    // The heading with "by the last answer" takes 42 cells; these widths have room for it, the
    // fixture's own do not.
    last.s.widths = {52, 49, 25, 17};
    d = last.drawn();
    EXPECT_EQ(d.text()[d.find("Usage")], "Usage \u00b7 gpt-5 \u00b7 codex \u00b7 by the last answer");
}

TEST(SidePanelUsage, WindowLabelsByClass)
{
    using Class = app::UsageAccountClass;
    struct Case {
        Class cls;
        std::string_view scope;
        std::string_view label;
    };
    // The class counts as much as the scope: 7d is "weekly" for Subscription but stays "7d" for
    // WebResets, and Balance leaves the model name whole. For Other a known prefix goes and a
    // version such as "4-6" gets a dot, "4.6"; a name without such a prefix, like mistral, passes
    // unchanged.
    const Case cases[] = {
        {Class::Other, "gemini-3-pro-preview", "3p"}, {Class::Other, "gemini-2.0-flash", "2.0-flash"},
        {Class::Other, "claude-opus-4-6", "opus-4.6"}, {Class::Other, "claude-x", "x"},
        {Class::Other, "gpt-oss-120b", "oss-120b"},   {Class::Other, "mistral", "mistral"},
        {Class::Other, "5h", "5h"},                     {Class::Subscription, "7d", "weekly"},
        {Class::Subscription, "5h", "5h"},              {Class::WebResets, "7d", "7d"},
        {Class::Balance, "gemini-3-pro", "gemini-3-pro"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(usage_window_label(c.cls, c.scope), c.label) << c.scope;
    // The account part, the provider before the slash and the model's prefix all go; unlike in a
    // window label, the dash in "4-5" stays.
    EXPECT_EQ(usage_model_label("claude-code \u00b7 anthropic/claude-sonnet-4-5"), "sonnet-4-5");
}

TEST(SidePanelUsage, ResetRowsByOfferState)
{
    struct Case {
        uint8_t offer;
        bool enter;
        uint32_t left;
        std::string_view text;
        std::string_view role;
    };
    // In state 1 the enter flag picks both wording and colour, and the count picks "it" or "one".
    // State 2 asks for a second Enter in the error colour; state 3 names the site and shows no
    // count.
    const Case cases[] = {
        {1, true, 1, "\u21ba 1 reset \u00b7 Enter uses it", SP_PROMPT},
        {1, false, 1, "\u21ba 1 reset left", SP_DIM},
        {1, true, 3, "\u21ba 3 resets \u00b7 Enter uses one", SP_PROMPT},
        {1, false, 3, "\u21ba 3 resets left", SP_DIM},
        {2, false, 3, "\u21ba Enter again uses 1 of 3", SP_ERROR},
        {3, false, 0, "\u21ba resets at claude.ai \u00b7 Enter", SP_PROMPT},
    };
    for (const Case& rc : cases) {
        UsageCase c("codex", "gpt-5");
        c.row("codex").windows = {window("5h", 950)};
        c.s.usage->offer = rc.offer;
        c.s.usage->enter_uses = rc.enter;
        c.s.usage->resets_left = rc.left;
        Drawn d = c.drawn();
        const int row = d.find("\u21ba");
        ASSERT_GE(row, 0) << rc.text;
        EXPECT_EQ(d.text()[row], rc.text);
        EXPECT_EQ(d.lines[row].substr(0, rc.role.size()), rc.role);
        const auto target = std::find_if(d.targets.begin(), d.targets.end(),
                                         [&](const auto& t) { return t.line == uint16_t(row); });
        ASSERT_NE(target, d.targets.end());
        EXPECT_EQ(target->kind, uint16_t(PanelTarget::UsageReset));
    }
    // No offer, a subscription with none left: the section is drawn for that line alone.
    UsageCase none("codex", "gpt-5");
    // A stored zero earns a line of its own, whereas a row that leaves resets_held unset and has
    // no window to show draws no section.
    none.row("codex").resets_held = 0;
    Drawn d = none.drawn();
    const int row = d.find("\u21ba");
    ASSERT_GE(row, 0);
    EXPECT_EQ(d.text()[row], "\u21ba no resets left");
    EXPECT_EQ(d.text()[row - 1], "Usage \u00b7 gpt-5 \u00b7 codex \u00b7 2m ago");
}

TEST(SidePanelUsage, LeftOutWhenThereIsNothingToSay)
{
    UsageCase c("codex", "gpt-5");
    EXPECT_EQ(c.drawn().find("Usage"), -1);
    // The only window belongs to another model and is filtered out, and a heading with nothing
    // below it is not drawn.
    c.row("codex").windows = {window("gemini-3-pro", 500)};
    EXPECT_EQ(c.drawn().find("Usage"), -1);
    c.s.usage.reset();
    EXPECT_EQ(c.drawn().find("Usage"), -1);
}

TEST(SidePanelUsage, BalanceNotesComeFirstAndAreMadeSafe)
{
    UsageCase c("deepseek", "deepseek-flash");
    accounts::UsageSnapshot& row = c.row("deepseek");
    row.money = "balance $4.20";
    // ESC has to come out as "^[" and BEL as "^G", so the terminal gets readable characters
    // instead of a command. The bytes c2 9b are U+009B in UTF-8, the single-character form of ESC
    // and "[".
    row.spent = "\x1b]52;c;aGk=\x07topped up \x1b[31mtoday\xc2\x9b";
    row.windows = {window("5h", 100)};
    Drawn d = c.drawn();
    const int heading = d.find("Usage");
    std::vector<std::string> text = d.text();
    EXPECT_EQ(text[heading + 1], "balance $4.20");
    EXPECT_TRUE(text[heading + 2].starts_with("^[]52;c;aGk=^Gtopped up")) << text[heading + 2];
    EXPECT_TRUE(text[heading + 3].starts_with("5h "));
    for (const std::string& line : d.lines) {
        // Looks for ESC followed by "]", not for ESC alone, since the panel's own colours begin
        // with ESC too.
        EXPECT_EQ(line.find("\x1b]"), std::string::npos);
        EXPECT_EQ(line.find('\x07'), std::string::npos);
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
    }
    // The compact summary takes an unsafe first note safely as well.
    row.windows.clear();
    // With the windows cleared the summary falls back to this note. The literal is split because
    // "\x9b1" would be read as one hex escape that takes in the "1".
    row.money = "\x1b[2J\xc2\x9b" "1";
    c.s.compact = true;
    d = c.drawn();
    for (const std::string& line : d.lines) {
        EXPECT_EQ(line.find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
    }
}

TEST(SidePanelUsage, CompactSummaryOnTheHeading)
{
    UsageCase c("codex", "gpt-5");
    c.row("codex").windows = {window("5h", 830, 7200), window("7d", 610), window("gpt-5", 50)};
    c.s.usage->offer = 1;
    c.s.usage->resets_left = 3;
    c.s.compact = true;
    Drawn d = c.drawn();
    // Of 83%, 61% and 5% the highest share goes on the heading with its reset time; the resets
    // left follow as a bare count.
    EXPECT_EQ(d.text()[d.find("Usage")], "Usage gpt-5 \u00b7 5h 83% \u00b7 2h \u00b7 \u21ba3");
    EXPECT_EQ(d.result.used, size_t(d.find("Usage")) + 1);

    // An equal share: the later window wins; an estimate carries "~".
    c.rows[0].windows = {window("5h", 400), window("7d", 400, 0, KEPT)};
    // resets_left is still 3, but state 3 writes the site in place of the count. The heading then
    // takes 31 cells, and the model label with its separator would add 8.
    c.s.usage->offer = 3;
    d = c.drawn();
    // No room is left for the model label.
    EXPECT_EQ(d.text()[d.find("Usage")], "Usage weekly ~40% \u00b7 \u21ba claude.ai");
}

TEST(SidePanelUsage, LongAccountNamesAreCutBeforeTheirAt)
{
    UsageCase c("anthropic/work", "claude-sonnet-4-5");
    accounts::UsageSnapshot& row = c.row("anthropic/work");
    // The email stands for the account name in the heading, without the part from the "@" on. What
    // remains needs 24 cells: it is cut to 14 at first and shown whole with the larger widths.
    row.email = "someone.with.a.long.name@example.com";
    row.windows = {window("5h", 100)};
    Drawn d = c.drawn();
    // The name keeps its share of 9 cells and the model label is cut to what is left of it.
    EXPECT_EQ(d.text()[d.find("Usage")], "Usage \u00b7 sonne\u2026 \u00b7 someone.with.\u2026");
    c.s.widths = {52, 49, 25, 17};
    d = c.drawn();
    EXPECT_EQ(d.text()[d.find("Usage")], "Usage \u00b7 sonne\u2026 \u00b7 someone.with.a.long.name");
}

} // namespace
} // namespace quarnel::screen
