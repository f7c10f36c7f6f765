// tests/agent/ratchet/rsi_step_prompt_test.cpp: the iteration prompt and the plateau count.
#include "agent/ratchet/rsi_step_prompt.h"

#include <gtest/gtest.h>

namespace quarnel::agent {
namespace {

// Builds runs in memory and compares the prompt text made from them, with no git or ledger
// involved. The step list drives most of what varies: its size gives the iteration number, its
// tail the recent experiments, and the steps since the last keep the plateau count. One test
// covers the empty list word for word, the other a list longer than the prompt shows.
RsiRun run_with_steps(size_t count)
{
    RsiRun run;
    run.options.task = "faster";
    run.options.metric_cmd = "./bench";
    run.baseline_metric = 10;
    run.best_metric = 8;
    for (size_t i = 1; i <= count; ++i) {
        RsiStep step;
        step.iter = static_cast<uint32_t>(i);
        // Only step 2 is kept, so with eight steps the plateau count is 6, for steps 3 to 8.
        step.verdict = i == 2 ? RsiVerdict::Keep : RsiVerdict::RevertNoGain;
        step.metric = 9;
        step.best_metric = 8;
        step.hypothesis = "h" + std::to_string(i);
        run.steps.push_back(step);
    }
    return run;
}

TEST(RsiStepPrompt, TheFirstIteration)
{
    RsiRun run = run_with_steps(0);
    EXPECT_EQ(rsi_step_prompt(run),
              "[quarnel rsi step]\nTask: faster\n"
              "Iteration: 1/10 | Direction: min | Baseline: 10 | Current best: 8 | Plateau: 0/3\n"
              "Harness metric command (do NOT run or game it yourself; harness measures after your turn): `./bench`\n"
              "Frozen paths (NEVER modify \xE2\x80\x94 any edit causes immediate revert): none\n"
              "Recent experiments:\n  (none yet \xE2\x80\x94 this is the first experiment)\n"
              "Rules for this iteration:\n1. Pick ONE concrete, novel hypothesis not already tried above.\n"
              "2. Make minimal, focused edits in the working tree.\n"
              "3. Do NOT touch frozen paths. Keep changes compiling and correct.\n"
              "4. Start your final reply with `HYPOTHESIS: <one-line summary of what you changed>`.");
}

TEST(RsiStepPrompt, TheLastSixStepsWithFilesAndNotes)
{
    RsiRun run = run_with_steps(8);
    run.frozen = {"a", "b"};
    // Six names are listed and the other two become "(+2 more)".
    run.steps[7].changed = {"1", "2", "3", "4", "5", "6", "7", "8"};
    run.steps[7].note = "line\tone\nline two " + std::string(200, 'x');
    // A step without a measured value shows "-" in the prompt, not a number.
    run.steps[7].metric.reset();
    const std::string prompt = rsi_step_prompt(run);
    // Eight finished steps make this the ninth iteration. A plateau of 6 against a limit of 3 is
    // still printed: building the prompt does not stop the run.
    EXPECT_NE(prompt.find("Iteration: 9/10 | Direction: min | Baseline: 10 | Current best: 8 | Plateau: 6/3\n"),
              std::string::npos);
    EXPECT_NE(prompt.find("revert): a, b\n"), std::string::npos);
    EXPECT_EQ(prompt.find("  #2: "), std::string::npos);
    EXPECT_NE(prompt.find("Recent experiments:\n  #3: revert_no_gain | metric=9 | best=8 | h3\n"), std::string::npos);
    // The tab and the newline become spaces, and the clip falls at 160 characters: 18 of leading
    // text plus 142 x's, then the ellipsis.
    const std::string note = "line one line two " + std::string(142, 'x') + "\xE2\x80\xA6";
    EXPECT_NE(prompt.find("  #8: revert_no_gain | metric=- | best=8 | h8 | files: 1, 2, 3, 4, 5, 6 (+2 more) | note: " +
                          note + "\nRules"),
              std::string::npos)
        << prompt;
    EXPECT_EQ(rsi_plateau_count(run), 6u);
}

} // namespace
} // namespace quarnel::agent
