// app/app_effect.h: what applying an event asks the UI thread to do next (AppEffect), the table
// that turns the smaller record key and window handlers return (UiAction, in app/ui_action.h) into
// one, and the structural comparison of effects. Plain values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "ai/effort.h"
#include "app/ui_action.h"
#include "session/errand_event.h"

namespace quarnel::app {

// ---- AppEffect ----

enum class AppEffectKind : uint8_t {
    None = 0,
    SettingsFollowUp = 1,
    StartTurn = 2,
    StopTurn = 3,
    OpenLink = 8,
    OpenFile = 10,
    RunShellCommand = 23,
    BooksFollowUp = 25,
    RsiCommand = 28,
    AdvisorReply = 38,
    GoalView = 47,
    PeerAction = 49,
    SwitchModel = 64,
    RefreshModelCatalog = 68,
    ErrandResult = 73,
    TurnEnded = 74,
    Quit = 75,
};
inline constexpr size_t APP_EFFECT_COUNT = 76;

struct EffectNone {
    bool operator==(const EffectNone&) const = default;
};
enum class SettingsFollowUpForm : uint8_t { Reloaded = 0, Written = 1, Limits = 2, Model = 3, CodexLimits = 4 };
struct EffectSettingsFollowUp {
    SettingsFollowUpForm form = SettingsFollowUpForm::Written;
    SettingsReloadReport report;
    std::string model;
    bool operator==(const EffectSettingsFollowUp&) const = default;
};
struct EffectStartTurn {
    TurnJob job;
    bool operator==(const EffectStartTurn&) const = default;
};
struct EffectStopTurn {
    bool operator==(const EffectStopTurn&) const = default;
};
struct EffectOpenLink {
    std::string link;
    bool operator==(const EffectOpenLink&) const = default;
};
struct EffectOpenFile {
    std::string file;
    uint32_t line = 0;
    bool operator==(const EffectOpenFile&) const = default;
};
struct EffectRunShellCommand {
    std::string command;
    bool operator==(const EffectRunShellCommand&) const = default;
};
struct EffectBooksFollowUp {
    std::vector<std::string> texts;
    bool operator==(const EffectBooksFollowUp&) const = default;
};
struct EffectRsiCommand {
    RsiCommandData data;
};
struct EffectAdvisorReply {
    std::string text;
    session::AdviceRequest request;
};
struct EffectPeerAction {
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    bool operator==(const EffectPeerAction&) const = default;
};
struct EffectSwitchModel {
    std::string model;
    std::vector<std::pair<std::string, ai::EffortLevel>> model_efforts;
    bool operator==(const EffectSwitchModel&) const = default;
};
struct EffectRefreshModelCatalog {
    std::string account;
    bool operator==(const EffectRefreshModelCatalog&) const = default;
};
struct EffectErrandResult {
    session::AppEventErrandDone errand;
};
struct EffectTurnEnded {
    std::string model;
    std::string account;
    ai::EffortLevel effort = ai::EffortLevel::Medium;
    bool operator==(const EffectTurnEnded&) const = default;
};
struct EffectQuit {
    bool operator==(const EffectQuit&) const = default;
};
// The positions whose payloads belong to the slash commands and the windows: the fields of the
// action that produced them, in order.
template <uint8_t N>
struct EffectSlot {
    std::vector<std::string> texts;
    std::vector<int64_t> numbers;
    std::optional<TurnJob> job;
    bool operator==(const EffectSlot&) const = default;
};

template <uint8_t N>
struct EffectAt {
    using type = EffectSlot<N>;
};
#define QUARNEL_EFFECT_AT(n, T) \
    template <>                  \
    struct EffectAt<n> {         \
        using type = T;          \
    }
QUARNEL_EFFECT_AT(0, EffectNone);
QUARNEL_EFFECT_AT(1, EffectSettingsFollowUp);
QUARNEL_EFFECT_AT(2, EffectStartTurn);
QUARNEL_EFFECT_AT(3, EffectStopTurn);
QUARNEL_EFFECT_AT(8, EffectOpenLink);
QUARNEL_EFFECT_AT(10, EffectOpenFile);
QUARNEL_EFFECT_AT(23, EffectRunShellCommand);
QUARNEL_EFFECT_AT(25, EffectBooksFollowUp);
QUARNEL_EFFECT_AT(28, EffectRsiCommand);
QUARNEL_EFFECT_AT(38, EffectAdvisorReply);
QUARNEL_EFFECT_AT(49, EffectPeerAction);
QUARNEL_EFFECT_AT(64, EffectSwitchModel);
QUARNEL_EFFECT_AT(68, EffectRefreshModelCatalog);
QUARNEL_EFFECT_AT(73, EffectErrandResult);
QUARNEL_EFFECT_AT(74, EffectTurnEnded);
QUARNEL_EFFECT_AT(75, EffectQuit);
#undef QUARNEL_EFFECT_AT

namespace detail {
template <size_t... I>
auto effect_variant(std::index_sequence<I...>) -> std::variant<typename EffectAt<static_cast<uint8_t>(I)>::type...>;
}
// The 76 effects; the alternative at position N is EffectAt<N>::type.
using AppEffectVariant = decltype(detail::effect_variant(std::make_index_sequence<APP_EFFECT_COUNT>{}));
static_assert(std::variant_size_v<AppEffectVariant> == APP_EFFECT_COUNT);
static_assert(std::is_same_v<std::variant_alternative_t<0, AppEffectVariant>, EffectNone>);
static_assert(std::is_same_v<std::variant_alternative_t<23, AppEffectVariant>, EffectRunShellCommand>);
static_assert(std::is_same_v<std::variant_alternative_t<28, AppEffectVariant>, EffectRsiCommand>);
static_assert(std::is_same_v<std::variant_alternative_t<75, AppEffectVariant>, EffectQuit>);

// The variant under a name of its own. Its copy, move and destruction are declared here and
// defined in app_effect.cpp: inline, an optimised build compiles the 76 alternatives' operations
// again in every object that copies or moves an effect.
// std::visit, std::get, std::get_if and std::holds_alternative take it as the variant.
struct AppEffect : AppEffectVariant {
    using AppEffectVariant::AppEffectVariant;
    using AppEffectVariant::operator=;
    AppEffect() = default;
    AppEffect(const AppEffect& other);
    AppEffect(AppEffect&& other) noexcept;
    AppEffect& operator=(const AppEffect& other);
    AppEffect& operator=(AppEffect&& other) noexcept;
    ~AppEffect();
};

// Positions of the slash commands' effects (their payloads are the slot's fields in order).
inline constexpr uint8_t EFFECT_RENAME_SESSION = 13;    // texts: the new name, or the listed session; numbers: none, or 1 pin, 2 delete it
inline constexpr uint8_t EFFECT_EXTENSION_COMMAND = 14; // texts: the command word, its words
inline constexpr uint8_t EFFECT_OPEN_EDITOR = 5;       // texts: the input text to edit
inline constexpr uint8_t EFFECT_INJECT_CONTEXT = 11;    // texts: the path when named; numbers: the token budget
inline constexpr uint8_t EFFECT_REWIND = 31;            // numbers: none, the list; else N
inline constexpr uint8_t EFFECT_USE_LIMIT_RESET = 72; // texts: the account whose limit reset is used
inline constexpr uint8_t EFFECT_COMPACT_HISTORY = 32;   // texts: what the summary must keep (none: nothing named)
inline constexpr uint8_t EFFECT_ASK_ADVISOR = 33;      // numbers: the request id; texts: the question, the advisor
inline constexpr uint8_t EFFECT_CONVENE_COUNCIL = 26;   // numbers: the request id; texts: the question, the seats
inline constexpr uint8_t EFFECT_NEW_CONVERSATION = 17;
inline constexpr uint8_t EFFECT_RESUME_SESSION = 18; // texts: the session when one was named
inline constexpr uint8_t EFFECT_EFFORT_CHANGED = 20; // numbers: 1 when the level was saved, the level
inline constexpr uint8_t EFFECT_SAVE_THEME = 40;     // texts: the theme's name
inline constexpr uint8_t EFFECT_START_RECAP = 45;  // texts: focus, language, context, requests; numbers: recap number
inline constexpr uint8_t EFFECT_NEXT_STEP = 46;    // numbers: request number, session word (the card holds the rest)
inline constexpr uint8_t EFFECT_COMPACTOR_CHANGED = 51; // texts: the compactor model (none or empty: cleared)
inline constexpr uint8_t EFFECT_SIGN_IN_QUEUE = 55;   // texts: the accounts, PROVIDER[/ALIAS], in order
inline constexpr uint8_t EFFECT_SIGN_IN_ACCOUNT = 56; // texts: the account, PROVIDER[/ALIAS]
inline constexpr uint8_t EFFECT_SIGN_OUT_ACCOUNT = 60; // texts: the account the settings window signs out
inline constexpr uint8_t EFFECT_DROP_MODEL = 69;       // texts: the account, the model the settings window drops
inline constexpr uint8_t EFFECT_IMPORT_INSTALLATION = 62; // the other installation's configuration, on an errand
// texts: the accounts asked about; numbers[0]: which question (ACCOUNT_ASK_*).
inline constexpr uint8_t EFFECT_ACCOUNT_ASK = 70;
// The questions an account is asked on an errand: its balance, with the settings window's status
// line saying so; its model catalog afresh, the same way; the balance of each account of a list,
// one after another; and the set-up guide's check of a sign-in (its catalog, answered to the guide).
inline constexpr int64_t ACCOUNT_ASK_BALANCE = 0;
inline constexpr int64_t ACCOUNT_ASK_CATALOG = 1;
inline constexpr int64_t ACCOUNT_ASK_EVERY_BALANCE = 2;
inline constexpr int64_t ACCOUNT_ASK_SIGN_IN_CHECK = 3;
// The `/usage` sheet's question: the account's status with details for the model in texts[1],
// written under the sheet while it shows.
inline constexpr int64_t ACCOUNT_ASK_USAGE = 4;
inline constexpr uint8_t EFFECT_CONTEXT_GAUGE = 71;   // the session measures its context for `/context`

inline AppEffectKind app_effect_kind(const AppEffect& effect) { return static_cast<AppEffectKind>(effect.index()); }
inline bool effect_is(const AppEffect& effect, AppEffectKind kind)
{
    return effect.index() == static_cast<size_t>(kind);
}

// Field-by-field equality: different positions differ; equal positions compare their fields.
bool effect_equals(const AppEffect& a, const AppEffect& b);

// An action the table maps, or the action handed back whole (Passthrough).
using MappedAction = std::variant<AppEffect, UiAction>;
MappedAction ui_action_to_effect(UiAction action);
// The mapping as the event appliers use it: Passthrough becomes None.
AppEffect ui_action_effect(UiAction action);

// Whether the effect ends the running side job (its handles are dropped after it).
bool effect_ends_side_jobs(const AppEffect& effect);

} // namespace quarnel::app
