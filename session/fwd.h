// session/fwd.h: forward declarations of the terminal UI's event channel, its event, the 76
// kinds of event and the session worker's job, for headers that name them only by reference, by
// pointer or in declarations: session/app_event.h, which defines them, costs each file that parses
// it about 1.6 CPU-seconds.
#pragma once

namespace quarnel::session {

struct AppEvent;
class AppEventChannel;
class AppEventSender;

// The kinds, in tag order.
struct AppEventInputBytes; struct AppEventInputEvent; struct AppEventTurnStream;
struct AppEventTaskProgress; struct AppEventTurnFailed; struct AppEventTurnClosed;
struct AppEventNotice; struct AppEventUsageUpdate; struct AppEventGoalAccountSwitched;
struct AppEventSheetOpen; struct AppEventContextGauge; struct AppEventSessionLoaded;
struct AppEventPeerFrames; struct AppEventResumeListLoaded; struct AppEventSkillsListed;
struct AppEventPairListLoaded; struct AppEventNameListLoaded; struct AppEventTurnFinished;
struct AppEventModelEffortsLoaded; struct AppEventTurnErrored; struct AppEventTurnKeyRefused;
struct AppEventModelCatalogStale; struct AppEventWorkDone; struct AppEventTurnJobEnded;
struct AppEventRoleDraftReady; struct AppEventRoleState; struct AppEventRoleDrafting;
struct AppEventNextStepReady; struct AppEventRolePresetsLoaded;
struct AppEventActiveAccountChanged; struct AppEventJobUsage; struct AppEventAdvisorAnswer;
struct AppEventDreamResult; struct AppEventShellCommandDone; struct AppEventShipStepResult;
struct AppEventHistoryFoldProgress; struct AppEventHistoryFoldResult; struct AppEventSideJobResult;
struct AppEventSuggestionResult; struct AppEventCommitMessageResult;
struct AppEventPullRequestTextResult; struct AppEventRewindPoints; struct AppEventSessionRewound;
struct AppEventPermissionAsk; struct AppEventModelQuestion; struct AppEventFollowUpsResult;
struct AppEventSideAnswer; struct AppEventErrandDone; struct AppEventModelListFetched;
struct AppEventModelLimitsFetched; struct AppEventSettingsChanged; struct AppEventWorkerUpdate;
struct AppEventPeerLetter; struct AppEventAutoTick; struct AppEventIndexExclusionOffer;
struct AppEventPullRequestChecks; struct AppEventLinearAutopilot; struct AppEventLinearTick;
struct AppEventLinearAutoUpdate; struct AppEventBooksUpdate; struct AppEventSkillsUpdated;
struct AppEventMemoryListed; struct AppEventSchedulerTick; struct AppEventSwarmBoardUpdate;
struct AppEventUpdateInstalled; struct AppEventStatusText; struct AppEventFollowUpsNote;
struct AppEventFollowUpsDue; struct AppEventFollowUpsList; struct AppEventFollowUpsReady;
struct AppEventRsiProgress; struct AppEventPairHistory; struct AppEventPairState;
struct AppEventResize; struct AppEventHistoryFoldStarted; struct AppEventGitReport;

// A job for the session worker (session/worker/session_job.h).
struct SessionJob;

// Records that travel in several kinds.
struct TurnRecord;
struct SessionHistory;
struct RequestAnswer;
struct TurnStreamUpdate;
struct TurnStreamRequestSent;
struct SettingsReloaded;
struct SettingsCodexLimits;
struct ModelLimitsRecord;
struct CycleReport;
struct SkillsEntry;
struct BooksEntry;
struct EffortProbeRecord;
struct RsiIteration;

} // namespace quarnel::session
