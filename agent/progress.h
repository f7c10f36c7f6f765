// agent/progress.h: the events by which the agent loop reports a run's progress, and
// the todo steps they carry; plain values, made on the run's thread, movable to any thread.
#pragma once

#include "ai/usage.h"
#include "accounts/agy/step.h"
#include "agent/journal/signature.h"
#include "agent/planning/todo_step.h"
#include "agent/progress_budget.h"
#include "json/writer.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace quarnel::agent {

// A proof-check report carried by an event. The proof checker lives above this layer and
// installs its reports behind this interface.
class ProgressLeanReport {
public:
    virtual ~ProgressLeanReport() = default;
    // Appends the report as one JSON object.
    virtual void write_json(json::JsonWriter& writer) const = 0;
};

struct ProgressEvent;

// Fields a parent may not find in a child's line are optional; the writer puts an empty
// text or 0 in their place.
struct ProgressText { std::string text; bool operator==(const ProgressText&) const = default; };
struct ProgressThinking { std::string text; bool operator==(const ProgressThinking&) const = default; };
struct ProgressToolStart {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> args; // the arguments text as the model wrote it
    bool operator==(const ProgressToolStart&) const = default;
};
struct ProgressToolDone {
    std::optional<std::string> id;
    std::optional<std::string> name;
    bool is_error = false;
    uint64_t bytes = 0;
    std::optional<uint64_t> cost;
    bool cost_partial = false;
    std::optional<std::string> reason;
    // The result as the front end shows it: the whole text (a failure's error text), its first
    // three lines and the whole text's line count. Empty in an event read back from a child's
    // line, which carries only the byte count.
    std::string output;
    std::string detail;
    uint32_t lines = 0;
    bool operator==(const ProgressToolDone&) const = default;
};
struct ProgressStepEnd {
    ai::Usage usage;
    std::optional<ai::StopReason> stop;
    bool operator==(const ProgressStepEnd&) const = default;
};
// A subagent's own event; deep-copied with the event around it.
struct ProgressNested {
    std::optional<std::string> id;
    std::unique_ptr<ProgressEvent> inner;

    ProgressNested() = default;
    ProgressNested(std::optional<std::string> id, ProgressEvent inner);
    ProgressNested(const ProgressNested& other);
    ProgressNested& operator=(const ProgressNested& other);
    ProgressNested(ProgressNested&&) noexcept = default;
    ProgressNested& operator=(ProgressNested&&) noexcept = default;
    ~ProgressNested();
    bool operator==(const ProgressNested& other) const;
};
struct ProgressPermission {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> summary;
    bool allowed = false;
    std::optional<std::string> by;
    uint32_t took_ms = 0;
    std::optional<std::string> reason;
    std::optional<std::string> checker;
    bool operator==(const ProgressPermission&) const = default;
};
struct ProgressCheck { ai::Usage usage; bool operator==(const ProgressCheck&) const = default; };
struct ProgressSteered { std::string text; bool operator==(const ProgressSteered&) const = default; };
struct ProgressRetry {
    std::optional<uint64_t> attempt;
    std::optional<uint64_t> of;
    std::optional<uint64_t> wait_ms;
    std::optional<std::string> why;
    bool operator==(const ProgressRetry&) const = default;
};
struct ProgressTodo { std::vector<TodoStep> steps; bool operator==(const ProgressTodo&) const = default; };
struct ProgressHarness { std::string text; bool operator==(const ProgressHarness&) const = default; };
struct ProgressSignature { TurnSignature totals; bool operator==(const ProgressSignature&) const = default; };
enum class OutcomeKind : uint8_t { Ready = 0, Blocked = 1, Failed = 2, Dropped = 3, Waiting = 4 };
struct ProgressOutcome {
    std::optional<std::string> id;
    OutcomeKind kind = OutcomeKind::Ready;
    std::optional<std::string> ask; // the question of a waiting subagent
    bool operator==(const ProgressOutcome&) const = default;
};
struct ProgressLean {
    std::shared_ptr<const ProgressLeanReport> report;
    bool operator==(const ProgressLean&) const = default;
};
struct ProgressAgyStep { accounts::AgyStep step; bool operator==(const ProgressAgyStep&) const = default; };
// A note card the model wrote for the host terminal's sidebar (the `drovik_note` tool): shown by
// the terminal UI only, so it has no JSON form.
struct ProgressNoteCard {
    std::string title;
    std::optional<std::string> brief;
    std::optional<std::string> kind; // lower case
    std::string text;
    bool fresh_card = false;
    bool operator==(const ProgressNoteCard&) const = default;
};
// The kinds that are reported inside the program only (peer notices, the empty event, ...);
// they have no JSON form. The number tells them apart.
struct ProgressInternal { uint8_t kind = 0; bool operator==(const ProgressInternal&) const = default; };

using ProgressVariant = std::variant<ProgressInternal, ProgressText, ProgressThinking, ProgressToolStart,
                                     ProgressToolDone, ProgressStepEnd, ProgressBudget, ProgressNested,
                                     ProgressPermission, ProgressCheck, ProgressSteered, ProgressRetry,
                                     ProgressTodo, ProgressHarness, ProgressSignature, ProgressOutcome,
                                     ProgressLean, ProgressAgyStep, ProgressNoteCard>;

struct ProgressEvent {
    ProgressVariant value;

    ProgressEvent() = default;
    // Compiled once, in progress.cpp, rather than in every optimised object that passes one on.
    ProgressEvent(const ProgressEvent& other);
    ProgressEvent(ProgressEvent&& other) noexcept;
    ProgressEvent& operator=(const ProgressEvent& other);
    ProgressEvent& operator=(ProgressEvent&& other) noexcept;
    ~ProgressEvent();
    template <class T>
        requires std::is_constructible_v<ProgressVariant, T&&>
                 && (!std::is_same_v<std::remove_cvref_t<T>, ProgressEvent>)
    ProgressEvent(T&& v) : value(std::forward<T>(v)) {}

    template <class T> bool is() const { return std::holds_alternative<T>(value); }
    template <class T> const T* as() const { return std::get_if<T>(&value); }
    bool operator==(const ProgressEvent&) const = default;
};

// "ready", "blocked", "failed", "dropped", "waiting".
std::string_view outcome_kind_word(OutcomeKind kind);

} // namespace quarnel::agent
