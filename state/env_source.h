// state/env_source.h: the environment as the command-line side reads it (the process's own, or
// the one injected into an in-process task); a source is read-only and safe from any thread.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarnel::state {

// Every variable the host services, the dispatch and the run set-up read goes through a source,
// never through the process environment directly, so a caller can supply another environment.
class EnvSource {
public:
    virtual ~EnvSource() = default;

    // The variable's value, or none when it is not set. An empty value is given as an empty
    // text; callers that count only non-empty values say so.
    virtual std::optional<std::string> var(std::string_view name) const = 0;

    // An owned copy of the source, for a job that outlives its caller.
    virtual std::unique_ptr<EnvSource> clone_box() const = 0;
};

// The process's own environment, read at each call.
class ProcessEnv final : public EnvSource {
public:
    std::optional<std::string> var(std::string_view name) const override;
    std::unique_ptr<EnvSource> clone_box() const override;
};

// An environment given as a fixed set of variables (a task's injected environment, or a test's).
// Names not in the set are unset: the process environment is not consulted.
class InjectedEnv final : public EnvSource {
public:
    using Vars = std::map<std::string, std::string, std::less<>>;

    InjectedEnv() = default;
    explicit InjectedEnv(Vars vars) : m_vars(std::move(vars)) {}

    std::optional<std::string> var(std::string_view name) const override;
    std::unique_ptr<EnvSource> clone_box() const override;

    const Vars& vars() const { return m_vars; }

private:
    Vars m_vars;
};

// True when the source gives the variable a non-empty value.
bool env_is_set(const EnvSource& env, std::string_view name);

// The variable's value when it is set and non-empty, else none.
std::optional<std::string> env_non_empty(const EnvSource& env, std::string_view name);

// A wait the program's own tests shorten: the process variable `name` as whole milliseconds, above
// 0 and at most a day; none when it is unset or anything else.
std::optional<std::chrono::milliseconds> env_test_wait(std::string_view name);

} // namespace quarnel::state
