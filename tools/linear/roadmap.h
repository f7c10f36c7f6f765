// tools/linear/roadmap.h: roadmap plans (a project, its milestones and issues with parent and
// blocks links): reading, writing back, the checks and creation order, the preview, and writing a
// plan to Linear. Everything but `roadmap_apply` is pure; errors are single lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/linear/client.h"
#include "tools/linear/records.h"

namespace quarnel::tools::linear {

struct PlanMilestone {
    std::string name;
    std::optional<std::string> description, target_date;
    bool operator==(const PlanMilestone&) const = default;
};

struct PlanIssue {
    std::string key, title;
    std::optional<std::string> description, milestone, parent;
    std::optional<int64_t> priority;
    std::vector<std::string> blocks;
    bool operator==(const PlanIssue&) const = default;
};

struct RoadmapPlan {
    std::optional<std::string> team;
    std::string project;
    std::optional<std::string> project_description, existing_project_id;
    std::vector<PlanMilestone> milestones;
    std::vector<PlanIssue> issues;
    bool operator==(const RoadmapPlan&) const = default;
};

Result<RoadmapPlan> roadmap_plan_parse(std::string_view text);
// Inline JSON, or "--file" and a path.
Result<RoadmapPlan> roadmap_plan_from_arg(std::string_view argument);
std::string roadmap_plan_to_json(const RoadmapPlan& plan);
// Every check; the creation order as issue indexes (parents and blocking issues first).
Result<std::vector<size_t>> roadmap_plan_order(const RoadmapPlan& plan);
Result<std::string> roadmap_preview(const RoadmapPlan& plan);

struct AppliedMilestone {
    std::string name, id;
};

struct AppliedIssue {
    std::string key;
    LinearIssue issue;
};

struct RoadmapApplied {
    std::string project_id, project_name, project_url;
    bool created = false;
    std::vector<AppliedMilestone> milestones;
    std::vector<AppliedIssue> issues;
    uint64_t relations = 0;
    std::optional<std::string> failed_step;
    std::string failure;
};

// An error only when nothing was written; a failure while writing is the record's failed step.
Result<RoadmapApplied> roadmap_apply(LinearClient& client, const RoadmapPlan& plan, const LinearCancel& interrupt);
std::string roadmap_applied_render(const RoadmapApplied& applied);

// The line after a preview the model is shown.
inline constexpr std::string_view ROADMAP_PREVIEW_NOTE =
    "(Preview only — nothing written to Linear. Ask the user to confirm before calling linear_roadmap with "
    "action=\"apply\" or run `/linear roadmap preview` in TUI.)";

} // namespace quarnel::tools::linear
