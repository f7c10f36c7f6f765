// Roadmap plans without Linear: reading (defaults, priorities, blocks), the checks and the
// creation order, the preview, and writing a plan back.
#include <gtest/gtest.h>

#include "platform/thread_start.h"
#include "tools/linear/roadmap.h"

namespace quarnel::tools::linear {
namespace {

// Runs both stages a plan must pass, reading and then ordering, and returns the first refusal.
// `ok` therefore means that the plan also has a valid creation order.
std::string plan_error(std::string_view text)
{
    auto plan = roadmap_plan_parse(text);
    if (!plan)
        return plan.error().message();
    auto order = roadmap_plan_order(*plan);
    return order ? std::string("ok") : order.error().message();
}

TEST(RoadmapPlan, ReadingAndCheckingRefusals)
{
    struct Row {
        std::string_view plan;
        std::string_view wanted;
    };
    // An issue without a key, or with a blank one, is named by its position, hence `I3` for the
    // third. Issue keys are case-sensitive, so `a` and `A` can coexist, while milestone names are
    // not, so `Beta` and `beta` clash. A self-parent is reported ahead of the cycle in the same
    // plan. In the last row D is on no cycle itself, but its parent B can't be placed, so D is
    // listed as well; C is free and left out.
    const Row rows[] = {
        {"   ", "roadmap: plan must be a JSON object"},
        {"[]", "roadmap: plan must be a JSON object"},
        {R"({"project":"p"})", "roadmap: plan must include at least one issue"},
        {R"({"project":"p","issues":{"a":1}})", "roadmap: plan must include at least one issue"},
        {R"({"project":"  ","issues":[{"title":"t"}]})", "roadmap: project name or existing_project_id is required"},
        {R"({"existing_project_id":"abc","issues":[{"title":"t"}]})", "ok"},
        {R"({"project":"p","milestones":[{"description":"d"}],"issues":[{"title":"t"}]})",
         "roadmap: milestone is missing `name`"},
        {R"({"project":"p","issues":[{"title":"a"},{"title":"b"},{"key":" "}]})", "roadmap: issue `I3` is missing `title`"},
        {R"({"project":"p","issues":[{"title":"a","priority":-1}]})", "roadmap: issue `I1` priority -1 is not 0..4"},
        {R"({"project":"p","issues":[{"title":"a","priority":"5"}]})", "roadmap: issue `I1` has unknown priority `5`"},
        {R"({"project":"p","issues":[{"title":"a","priority":" p1 "}]})", "roadmap: issue `I1` has unknown priority `p1`"},
        {R"({"project":"p","issues":[{"title":"a","blocks":"I2"}]})", "roadmap: `blocks` must be an array of issue keys"},
        {R"({"project":"p","issues":[{"title":"a","blocks":[1]}]})", "roadmap: `blocks` items must be strings"},
        {R"({"project":"p","milestones":[{"name":"Beta"},{"name":"beta"}],"issues":[{"title":"a"}]})",
         "roadmap: duplicate milestone `beta`"},
        {R"({"project":"p","issues":[{"key":"a","title":"x"},{"key":"a","title":"y"}]})", "roadmap: duplicate issue key `a`"},
        {R"({"project":"p","issues":[{"key":"a","title":"x"},{"key":"A","title":"y","parent":"a"}]})", "ok"},
        {R"({"project":"p","issues":[{"key":"a","title":"x","parent":"A"}]})",
         "roadmap: issue `a` references unknown parent `A`"},
        {R"({"project":"p","issues":[{"key":"a","title":"x","parent":"a","blocks":["b"]},{"key":"b","title":"y","blocks":["a"]}]})",
         "roadmap: issue `a` cannot be its own parent"},
        {R"({"project":"p","issues":[{"key":"a","title":"x","blocks":["a"]}]})", "roadmap: issue `a` cannot block itself"},
        {R"({"project":"p","issues":[{"key":"a","title":"x","blocks":["z"]}]})", "roadmap: issue `a` blocks unknown issue `z`"},
        {R"({"project":"p","issues":[{"key":"a","title":"x","milestone":"Gamma"}]})",
         "roadmap: issue `a` references unknown milestone `Gamma`"},
        {R"({"project":"p","issues":[{"key":"A","title":"a","blocks":["B"]},{"key":"B","title":"b","blocks":["A"]},)"
         R"({"key":"C","title":"c"},{"key":"D","title":"d","parent":"B"}]})",
         "roadmap: dependency cycle involving A, B, D"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(plan_error(row.plan), row.wanted) << row.plan;
}

TEST(RoadmapPlan, PrioritiesBlocksAndTheWrittenFormRoundTrip)
{
    // The first issue blocks `I2`, a key that the plan never spells out but the second issue gets
    // by position. Blocks are trimmed and empty ones dropped. Priorities may be numbers or
    // strings: 2.9 is cut to 2, `HIGH` is 2 and `+4` is 4.
    auto plan = roadmap_plan_parse(
        R"({"team":"ENG","project":" P ","milestones":[{"name":"M","target_date":"2026-01-01"}],"issues":[)"
        R"({"title":"a","priority":2.9,"blocks":["  I2 ",""]},{"title":"b","priority":"HIGH","milestone":"m"},)"
        R"({"title":"c","priority":"+4","description":"say \"hi\"\n"},{"title":"d","priority":null},{"title":"e","priority":0}]})");
    ASSERT_TRUE(plan) << plan.error().message();
    ASSERT_EQ(plan->issues.size(), 5u);
    EXPECT_EQ(plan->project, "P");
    EXPECT_EQ(plan->issues[0].priority, 2);
    EXPECT_EQ(plan->issues[0].blocks, std::vector<std::string>{"I2"});
    EXPECT_EQ(plan->issues[1].priority, 2);
    EXPECT_EQ(plan->issues[2].priority, 4);
    // Null means that no priority was given, which must stay distinct from the explicit 0 of the
    // next issue: the writer omits the one and writes the other.
    EXPECT_EQ(plan->issues[3].priority, std::nullopt);
    EXPECT_EQ(plan->issues[4].priority, 0);
    // The written form spells out the generated keys and leaves out unset fields and empty lists.
    // The description has lost its trailing newline, and the milestone reference stays `m` as
    // typed although the milestone is called `M`.
    const std::string written = roadmap_plan_to_json(*plan);
    EXPECT_EQ(written,
              R"({"team":"ENG","project":"P","milestones":[{"name":"M","target_date":"2026-01-01"}],"issues":[)"
              R"({"key":"I1","title":"a","priority":2,"blocks":["I2"]},{"key":"I2","title":"b","milestone":"m","priority":2},)"
              R"({"key":"I3","title":"c","description":"say \"hi\"","priority":4},{"key":"I4","title":"d"},)"
              R"({"key":"I5","title":"e","priority":0}]})");
    auto again = roadmap_plan_parse(written);
    ASSERT_TRUE(again);
    // Equality holds because the first read has already trimmed the texts and filled in the keys,
    // so reading the written form changes nothing further.
    EXPECT_EQ(*again, *plan);
}

TEST(RoadmapPlan, PreviewGroupsRootsAndListsSubIssuesUnderTheirParent)
{
    // The child comes before its parent and names another milestone, to show that a sub-issue is
    // listed under its parent whatever its own milestone. `Empty` thus gets a heading with nothing
    // below it, and issues without a milestone come last.
    auto plan = roadmap_plan_parse(
        R"({"existing_project_id":"abc","milestones":[{"name":"Beta"},{"name":"Empty"}],"issues":[)"
        R"({"key":"kid","title":"Kid","parent":"root","milestone":"Empty"},{"key":"root","title":"Root","milestone":"BETA","priority":1},)"
        R"({"key":"loose","title":"Loose","priority":4}]})");
    ASSERT_TRUE(plan);
    auto preview = roadmap_preview(*plan);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(*preview, "Project: abc (default team)\n\nMilestone: Beta\n  • [root] Root (Urgent)\n    └─ [kid] Kid"
                        "\n\nMilestone: Empty\n\nMilestone: (unassigned)\n  • [loose] Loose (Low)"
                        "\n\nSummary: 1 project, 2 milestones, 3 issues, 0 blocks links");
    auto order = roadmap_plan_order(*plan);
    ASSERT_TRUE(order);
    // The order holds indexes into `issues`. Root (1) and loose (2) wait for nothing and go first
    // in plan order; kid (0) can follow once its parent is placed, and lines up behind loose.
    EXPECT_EQ(*order, (std::vector<size_t>{1, 2, 0}));
}

// Sub-issues sit under their parent in creation order, each level two spaces deeper, and a
// chain of them deeper than a call stack would hold is previewed whole.
TEST(RoadmapPlan, PreviewNestsSubIssuesInCreationOrderAtAnyDepth)
{
    // Children b and c hang under a, and d under b. The whole branch of b is printed before c, so
    // d appears between them although the plan lists it after c.
    auto plan = roadmap_plan_parse(
        R"({"project":"p","issues":[{"key":"b","title":"B","parent":"a"},{"key":"a","title":"A"},)"
        R"({"key":"c","title":"C","parent":"a","priority":2},{"key":"d","title":"D","parent":"b"},{"key":"e","title":"E"}]})");
    ASSERT_TRUE(plan);
    auto preview = roadmap_preview(*plan);
    ASSERT_TRUE(preview) << preview.error().message();
    EXPECT_EQ(*preview, "Project: p (default team)\n\nMilestone: (unassigned)\n  • [a] A\n    └─ [b] B\n      └─ [d] D"
                        "\n    └─ [c] C (High)\n  • [e] E\n\nSummary: 1 project, 0 milestones, 5 issues, 0 blocks links");

    // On a thread with a small stack, as a deep chain would overflow a larger one.
    constexpr size_t DEPTH = 3000;
    // Builds k0 as the root and then k1 to k3000, each the child of the one before, which makes
    // 3001 issues in a single line of descent.
    std::string chain = R"({"project":"p","issues":[{"key":"k0","title":"t"})";
    for (size_t i = 1; i <= DEPTH; ++i)
        chain += R"(,{"key":"k)" + std::to_string(i) + R"(","title":"t","parent":"k)" + std::to_string(i - 1) + R"("})";
    chain += "]}";
    auto deep = roadmap_plan_parse(chain);
    ASSERT_TRUE(deep);
    // The result needs a value before the thread runs; `not run` would show up in the assertion
    // below if the preview had not replaced it.
    Result<std::string> shown = std::unexpected(Error::invalid("not run"));
    // 512 KiB over some 3000 levels leaves less than 175 bytes a level, too little for a recursive
    // walk with ordinary frames. The lambda writes to `shown` by reference, so the join must come
    // before it is read.
    auto thread = platform::thread_start_joinable(512 * 1024, [&] { shown = roadmap_preview(*deep); });
    ASSERT_TRUE(thread);
    thread->join();
    ASSERT_TRUE(shown) << shown.error().message();
    // A root is indented by two spaces and each level adds two, so k3000 has 2 * 3001 = 6002 of
    // them. Including the start of the summary in the search proves that this issue is the last
    // one printed.
    const std::string last = "\n" + std::string(2 * (DEPTH + 1), ' ') + "└─ [k" + std::to_string(DEPTH) + "] t\n\nSummary: ";
    EXPECT_NE(shown->find(last), std::string::npos);
}

TEST(RoadmapPlan, FromArgReadsAFileOrSaysWhyNot)
{
    // The path is trimmed first, so a flag followed by blanks counts as having no path.
    EXPECT_EQ(roadmap_plan_from_arg(" --file  ").error().message(), "--file takes a JSON file path");
    // The text after the colon gives the reason for the failed read; it is left out of the
    // comparison so that the test does not depend on its wording.
    const std::string missing = roadmap_plan_from_arg("--file /nonexistent/plan.json").error().message();
    EXPECT_TRUE(missing.starts_with("cannot read roadmap file `/nonexistent/plan.json`: ")) << missing;
    // Without `--file` the argument is itself taken as the plan text, so an empty one gets the
    // parser's refusal.
    EXPECT_EQ(roadmap_plan_from_arg("").error().message(), "roadmap: plan must be a JSON object");
}

TEST(RoadmapApplied, RenderWithAndWithoutAFailure)
{
    RoadmapApplied applied;
    applied.project_id = "p1";
    applied.project_name = "Road";
    // Fields not named here keep their defaults; the rendered line shows the plan key, then the
    // identifier, state and title.
    applied.issues.push_back({"a", LinearIssue{.identifier = "ENG-1", .title = "T", .state_name = "Backlog"}});
    EXPECT_EQ(roadmap_applied_render(applied),
              "project (reused): Road [p1]\nissues (1):\n  - [a] ENG-1 · Backlog · T\nblocks relations: 0");
    // A failure adds a line at the end and leaves the list of finished items in place, since those
    // already exist in Linear and the reader has to know about them.
    applied.failed_step = "relation `[a] blocks [b]`";
    applied.failure = "linear: HTTP 500";
    EXPECT_TRUE(roadmap_applied_render(applied).ends_with(
        "\npartial failure at relation `[a] blocks [b]`: linear: HTTP 500 (earlier items above were kept in Linear)"));
}

} // namespace
} // namespace quarnel::tools::linear
