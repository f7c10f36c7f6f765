// session/worker/session_job.cpp: the kinds' names and groups.
#include "session/worker/session_job.h"

#include "text/packed_texts.h"

#include <array>
#include <utility>

namespace quarnel::session {

namespace {

// As written; read only while compiling, into KIND_VALUES and KIND_TEXTS below.
constexpr std::array<std::pair<SessionJobKind, std::string_view>, SESSION_JOB_KIND_COUNT> KIND_NAMES = {{
    {SessionJobKind::Turn, "Turn"},
    {SessionJobKind::ModelLadder, "ModelLadder"},
    {SessionJobKind::Marks, "Marks"},
    {SessionJobKind::Role, "Role"},
    {SessionJobKind::RoleDraft, "RoleDraft"},
    {SessionJobKind::NextStep, "NextStep"},
    {SessionJobKind::AgentNote, "AgentNote"},
    {SessionJobKind::CommitRecord, "CommitRecord"},
    {SessionJobKind::PromptsLoad, "PromptsLoad"},
    {SessionJobKind::SystemPromptNotice, "SystemPromptNotice"},
    {SessionJobKind::ToolsList, "ToolsList"},
    {SessionJobKind::PromptRecord, "PromptRecord"},
    {SessionJobKind::HistoryEntry, "HistoryEntry"},
    {SessionJobKind::JournalTexts, "JournalTexts"},
    {SessionJobKind::ModelLabels, "ModelLabels"},
    {SessionJobKind::JournalTextList, "JournalTextList"},
    {SessionJobKind::FollowUps, "FollowUps"},
    {SessionJobKind::Recap, "Recap"},
    {SessionJobKind::AnswerFollowUps, "AnswerFollowUps"},
    {SessionJobKind::FollowUpsAgain, "FollowUpsAgain"},
    {SessionJobKind::TodoRecord, "TodoRecord"},
    {SessionJobKind::TurnStatus, "TurnStatus"},
    {SessionJobKind::StatusClear, "StatusClear"},
    {SessionJobKind::Compact, "Compact"},
    {SessionJobKind::Inject, "Inject"},
    {SessionJobKind::ContextGauge, "ContextGauge"},
    {SessionJobKind::SkillsList, "SkillsList"},
    {SessionJobKind::SkillsChanged, "SkillsChanged"},
    {SessionJobKind::NewSession, "NewSession"},
    {SessionJobKind::Resume, "Resume"},
    {SessionJobKind::Rewind, "Rewind"},
    {SessionJobKind::ExtensionCommand, "ExtensionCommand"},
    {SessionJobKind::EffortLevelSet, "EffortLevelSet"},
    {SessionJobKind::EffortLevelPerModel, "EffortLevelPerModel"},
    {SessionJobKind::JournalList, "JournalList"},
    {SessionJobKind::JournalMark, "JournalMark"},
    {SessionJobKind::ModelControls, "ModelControls"},
    {SessionJobKind::EffortValue, "EffortValue"},
    {SessionJobKind::AgentHook, "AgentHook"},
    {SessionJobKind::SpeedTier, "SpeedTier"},
    {SessionJobKind::AccountSet, "AccountSet"},
    {SessionJobKind::EffortWords, "EffortWords"},
    {SessionJobKind::PersonShellCommand, "PersonShellCommand"},
    {SessionJobKind::Ship, "Ship"},
    {SessionJobKind::AdvisorAsk, "AdvisorAsk"},
    {SessionJobKind::Advice, "Advice"},
    {SessionJobKind::AdviceResult, "AdviceResult"},
    {SessionJobKind::PermissionFlag, "PermissionFlag"},
    {SessionJobKind::CredentialsChanged, "CredentialsChanged"},
    {SessionJobKind::SideQuestion, "SideQuestion"},
    {SessionJobKind::ConnectionUpkeep, "ConnectionUpkeep"},
    {SessionJobKind::RsiStatus, "RsiStatus"},
    {SessionJobKind::LeanCheck, "LeanCheck"},
    {SessionJobKind::SettingsFlag, "SettingsFlag"},
    {SessionJobKind::SettingsFlags, "SettingsFlags"},
    {SessionJobKind::Wake, "Wake"},
    {SessionJobKind::GoalStateStore, "GoalStateStore"},
    {SessionJobKind::PairStateStore, "PairStateStore"},
    {SessionJobKind::LinearRequest, "LinearRequest"},
    {SessionJobKind::RoleList, "RoleList"},
}};

// The kinds and their names by place, which the loader need not write at start.
constexpr auto KIND_VALUES = [] {
    std::array<SessionJobKind, KIND_NAMES.size()> kinds{};
    for (size_t i = 0; i < kinds.size(); ++i)
        kinds[i] = KIND_NAMES[i].first;
    return kinds;
}();
constexpr auto KIND_TEXTS = text::pack_texts([] {
    return text::texts_of(KIND_NAMES, &std::pair<SessionJobKind, std::string_view>::second);
});

} // namespace

SessionJobPayload::SessionJobPayload(const SessionJobPayload& other) = default;
SessionJobPayload::SessionJobPayload(SessionJobPayload&& other) noexcept = default;
SessionJobPayload& SessionJobPayload::operator=(const SessionJobPayload& other) = default;
SessionJobPayload& SessionJobPayload::operator=(SessionJobPayload&& other) noexcept = default;
SessionJobPayload::~SessionJobPayload() = default;

std::string_view session_job_kind_name(SessionJobKind kind)
{
    for (size_t i = 0; i < KIND_VALUES.size(); ++i)
        if (KIND_VALUES[i] == kind)
            return KIND_TEXTS[i];
    return "job";
}

bool session_job_turn_like(SessionJobKind kind)
{
    switch (kind) {
    case SessionJobKind::Turn:
    case SessionJobKind::ModelLadder:
    case SessionJobKind::NewSession:
    case SessionJobKind::Resume:
    case SessionJobKind::EffortLevelSet:
    case SessionJobKind::EffortLevelPerModel:
    case SessionJobKind::ModelControls:
    case SessionJobKind::AccountSet:
    case SessionJobKind::EffortWords:
        return true;
    default:
        return false;
    }
}

} // namespace quarnel::session
