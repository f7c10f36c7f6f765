// tests/agent/ratchet/rsi_plan_test.cpp: the RSI_PLAN block read into a ratchet or an audit plan,
// the option grammars it shares with the commands, the summary lines and the planning prompt.
#include "agent/ratchet/rsi_plan.h"

#include "state/lang/lang.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quarnel::agent {
namespace {

RsiOptions ratchet_of(std::string_view block)
{
    const std::optional<RsiPlan> plan = rsi_plan_parse("Here is the plan.\nRSI_PLAN\n" + std::string(block) + "\nEND_RSI_PLAN\n");
    EXPECT_TRUE(plan && std::holds_alternative<RsiOptions>(*plan)) << block;
    return plan && std::holds_alternative<RsiOptions>(*plan) ? std::get<RsiOptions>(*plan) : RsiOptions{};
}

TEST(RsiPlanParse, AFullRatchetBlock)
{
    const std::optional<RsiPlan> plan = rsi_plan_parse("I looked around.\n```\nRSI_PLAN\r\nmode: ratchet\n"
                                                        "- Metric: `./bench.sh --quick`\ntask: faster parser\n"
                                                        "direction: MAX\nguard: make test\nfreeze: src/a.rs, none, `src/b.rs`\n"
                                                        "limit: 5, $2.50; 45m plateau 4\nruns: +3\nmin_delta: 0.25\n"
                                                        "confirm: off\nEND_RSI_PLAN\n```\n");
    ASSERT_TRUE(plan);
    ASSERT_TRUE(std::holds_alternative<RsiOptions>(*plan));
    const RsiOptions& o = std::get<RsiOptions>(*plan);
    EXPECT_EQ(o.metric_cmd, "./bench.sh --quick");
    EXPECT_EQ(o.task, "faster parser");
    EXPECT_EQ(o.direction, MetricDirection::Max);
    EXPECT_EQ(o.guard_cmd, "make test");
    EXPECT_EQ(o.frozen, (std::vector<std::string>{"src/a.rs", "src/b.rs"}));
    EXPECT_EQ(o.max_iters, 5u);
    EXPECT_EQ(o.max_cents, 250u);
    EXPECT_EQ(o.max_secs, 2700u);
    EXPECT_EQ(o.plateau, 4u);
    EXPECT_EQ(o.runs, 3u);
    EXPECT_EQ(o.min_delta, 0.25);
    EXPECT_FALSE(o.confirm_on_beat);
    EXPECT_EQ(o.timeout_secs, 300u) << "no block line sets it";
}

TEST(RsiPlanParse, TableOfLinesThatAreIgnoredOrTaken)
{
    const struct {
        const char* lines;
        void (*check)(const RsiOptions&);
    } cases[] = {
        {"metric: m\nguard: none", [](const RsiOptions& o) { EXPECT_FALSE(o.guard_cmd); }},
        {"metric: m\nguard: n/a", [](const RsiOptions& o) { EXPECT_FALSE(o.guard_cmd); }},
        {"metric: m\nguard: \xD0\xBD\xD0\xB5\xD1\x82", [](const RsiOptions& o) { EXPECT_FALSE(o.guard_cmd); }},
        {"metric: m\nguard:", [](const RsiOptions& o) { EXPECT_FALSE(o.guard_cmd); }},
        {"metric: m\nfreeze: a\nfreeze: none", [](const RsiOptions& o) { EXPECT_EQ(o.frozen, std::vector<std::string>{"a"}); }},
        {"metric: m\nfreeze: a\nfreeze: ,", [](const RsiOptions& o) { EXPECT_TRUE(o.frozen.empty()); }},
        {"metric: m\nlimit: $0", [](const RsiOptions& o) { EXPECT_FALSE(o.max_cents); }},
        {"metric: m\nlimit: $-3", [](const RsiOptions& o) { EXPECT_FALSE(o.max_cents); }},
        {"metric: m\nlimit: plateau", [](const RsiOptions& o) { EXPECT_EQ(o.plateau, 3u); }},
        {"metric: m\nlimit: plateau x 7",
         [](const RsiOptions& o) {
             EXPECT_EQ(o.plateau, 3u);
             EXPECT_EQ(o.max_iters, 7u);
         }},
        {"metric: m\nruns: 0\nruns: -2\nruns: 4294967296", [](const RsiOptions& o) { EXPECT_EQ(o.runs, 1u); }},
        {"metric: m\nmin_delta: -0.1\nmin_delta: inf", [](const RsiOptions& o) { EXPECT_EQ(o.min_delta, 0); }},
        {"metric: m\ndirection: sideways", [](const RsiOptions& o) { EXPECT_EQ(o.direction, MetricDirection::Min); }},
        {"metric: m\nsince: 12h\nscope: all", [](const RsiOptions& o) { EXPECT_EQ(o.task, "optimize metric"); }},
        {"metric: m\nno colon here\n: empty key", [](const RsiOptions& o) { EXPECT_EQ(o.metric_cmd, "m"); }},
    };
    for (const auto& c : cases)
        c.check(ratchet_of(c.lines));
}

TEST(RsiPlanParse, MarkersAndMissingMetrics)
{
    EXPECT_FALSE(rsi_plan_parse("no plan here"));
    EXPECT_FALSE(rsi_plan_parse("RSI_PLAN\nmetric: none\nEND_RSI_PLAN"));
    EXPECT_FALSE(rsi_plan_parse("RSI_PLAN\ntask: only a task\n"));
    // "RSI_PLAN" inside "END_RSI_PLAN": the block starts right after that marker.
    const std::optional<RsiPlan> inner = rsi_plan_parse("END_RSI_PLAN\nmetric: ./m\n");
    ASSERT_TRUE(inner);
    EXPECT_EQ(std::get<RsiOptions>(*inner).metric_cmd, "./m");
    // Without the end marker the closing fence is a line without a colon.
    const std::optional<RsiPlan> open = rsi_plan_parse("RSI_PLAN\nmetric: ./m\n```");
    ASSERT_TRUE(open);
    EXPECT_EQ(std::get<RsiOptions>(*open).metric_cmd, "./m");
}

TEST(RsiPlanParse, AuditPlans)
{
    const std::optional<RsiPlan> plan =
        rsi_plan_parse("RSI_PLAN\nmode: Audit\nmetric: ./m\ntask: flaky tests\nsince: ALL\nall-projects: yes\nEND_RSI_PLAN");
    ASSERT_TRUE(plan);
    ASSERT_TRUE(std::holds_alternative<RsiAuditPlan>(*plan));
    const RsiAuditPlan& audit = std::get<RsiAuditPlan>(*plan);
    EXPECT_EQ(audit.focus, "flaky tests");
    EXPECT_EQ(audit.window, (RsiAuditWindow{true, 0, "all"}));
    EXPECT_TRUE(audit.all_projects);
    const std::optional<RsiPlan> bare = rsi_plan_parse("RSI_PLAN\nmode: audit\nsince: 0d\nsince: 7x\n");
    ASSERT_TRUE(bare);
    EXPECT_EQ(std::get<RsiAuditPlan>(*bare), RsiAuditPlan{});
    EXPECT_TRUE(std::holds_alternative<RsiOptions>(*rsi_plan_parse("RSI_PLAN\nmode: audits\nmetric: m\n")));
}

TEST(RsiPlanOptions, WordsWindowsAndTheLimitArgument)
{
    EXPECT_EQ(option_bool_parse(" Yes "), true);
    EXPECT_EQ(option_bool_parse("none"), false);
    EXPECT_EQ(option_bool_parse("maybe"), std::nullopt);
    EXPECT_TRUE(option_is_none_word(" NULL "));
    EXPECT_FALSE(option_is_none_word("nothing"));
    EXPECT_EQ(audit_parse_window(" 12h "), (RsiAuditWindow{false, 43200, "12h"}));
    EXPECT_EQ(audit_parse_window("none"), (RsiAuditWindow{true, 0, "all"}));
    EXPECT_FALSE(audit_parse_window(""));
    RsiOptions o;
    ASSERT_TRUE(rsi_limit_arg_parse("30m", o));
    EXPECT_EQ(o.max_secs, 1800u);
    ASSERT_TRUE(rsi_limit_arg_parse("$2", o));
    EXPECT_EQ(o.max_cents, 200u);
    for (std::string_view bad : {"0", "$abc", " plateau 3"}) {
        Result<void> refused = rsi_limit_arg_parse(bad, o);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message(), "invalid --limit `" + std::string(bad) +
                                                 "`: expected N (iters), duration (e.g. 30m), or $USD (e.g. $2)");
    }
    EXPECT_EQ(o.max_secs, 1800u);
}

// The template's own "10 iters" is read, and an item the parser cannot read is named, not dropped.
TEST(RsiPlanLimits, IterationWordsAndItemsNotUnderstood)
{
    struct Case {
        std::string_view text;
        uint32_t iters;
        uint64_t secs;
        uint32_t plateau;
        std::optional<uint64_t> cents;
        std::vector<std::string> not_understood;
    };
    const std::vector<Case> cases = {
        {"10 iters, 30m, plateau 3", 10, 1800, 3, std::nullopt, {}},
        {"1 iter; 2h", 1, 7200, 3, std::nullopt, {}},
        {"7 Iterations, $2.5", 7, 1800, 3, 250, {}},
        {"20, 45m, $2.5, plateau 4", 20, 2700, 4, 250, {}},
        {"10 iters 45m plateau 4", 10, 2700, 4, std::nullopt, {}},
        {"forever, plateau x 7, 0 iters, 5 laps", 5, 1800, 3, std::nullopt,
         {"forever", "plateau x 7", "0 iters", "5 laps"}},
    };
    for (const Case& c : cases) {
        RsiOptions o;
        EXPECT_EQ(rsi_limits_parse(c.text, o), c.not_understood) << c.text;
        EXPECT_EQ(o.max_iters, c.iters) << c.text;
        EXPECT_EQ(o.max_secs, c.secs) << c.text;
        EXPECT_EQ(o.plateau, c.plateau) << c.text;
        EXPECT_EQ(o.max_cents, c.cents) << c.text;
    }
    std::vector<std::string> missed;
    const std::optional<RsiPlan> plan =
        rsi_plan_parse("RSI_PLAN\nmetric: ./m\nlimit: 12 iters, soon\nEND_RSI_PLAN", &missed);
    ASSERT_TRUE(plan);
    EXPECT_EQ(std::get<RsiOptions>(*plan).max_iters, 12u);
    EXPECT_EQ(missed, std::vector<std::string>{"soon"});
}

TEST(RsiPlanSummary, RatchetAndAuditLines)
{
    RsiOptions o;
    o.task = "t";
    o.metric_cmd = "m";
    EXPECT_EQ(rsi_plan_summary_lines(RsiPlan{o}),
              (std::vector<std::string>{"Mode: metric ratchet (min)", "Task: t", "Metric: `m`",
                                        "Limits: 10 iters, 30m, plateau 3"}));
    o.guard_cmd = "make test";
    o.frozen = {"a", "b"};
    o.max_cents = 250;
    o.runs = 3;
    o.confirm_on_beat = false;
    o.min_delta = 0.5;
    EXPECT_EQ(rsi_plan_summary_lines(RsiPlan{o}),
              (std::vector<std::string>{"Mode: metric ratchet (min)", "Task: t", "Metric: `m`", "Guard: `make test`",
                                        "Freeze: a, b", "Limits: 10 iters, 30m, plateau 3, $2.50, runs 3, min-delta 0.5"}));
    RsiAuditPlan audit;
    state::set_ui_language(state::UiLanguage::Russian);
    EXPECT_EQ(rsi_plan_summary_lines(RsiPlan{audit}),
              (std::vector<std::string>{"Режим: ретроспективный аудит журналов сессий", "Фокус: ",
                                        "Окно: 7d (текущий проект)"}));
    state::set_ui_language(state::UiLanguage::English);
}

TEST(RsiPlanPrompt, TrimsTheRequestAndNotesABudgetsFile)
{
    test::TempDir project;
    const std::string plain = rsi_plan_prompt("  cut the build time \n", project.path());
    EXPECT_TRUE(plain.starts_with("[quarnel rsi plan]\nThe person asked to start Recursive Self-Improvement (`/rsi`) "
                                  "with:\n> cut the build time\n\nDo NOT edit any files yet."))
        << plain;
    EXPECT_NE(plain.find("```\nRSI_PLAN\nmode: ratchet\ntask: <concise objective>\n"), std::string::npos);
    EXPECT_NE(plain.find("min_delta: 0\nEND_RSI_PLAN\n```\nIf the request is a general workflow/session audit"),
              std::string::npos);
    EXPECT_TRUE(plain.ends_with("\nReply concisely in the person's language."));
    std::ofstream(project / "budgets.toml") << "x";
    EXPECT_NE(rsi_plan_prompt("x", project.path())
                  .find("\n\nNote: `budgets.toml` exists in this repo and will automatically be frozen.\nDo NOT"),
              std::string::npos);
}

} // namespace
} // namespace quarnel::agent
