// app/run_utils.cpp: paths shown with "~", the working directory and role summaries.
#include "app/run_utils.h"

#include "app/app_state.h"
#include "platform/env.h"
#include "session/current_dir.h"
#include "text/utf8.h"
#include "text/join.h"

namespace quarnel::app {

std::string home_tilde_path(std::string_view path, const std::optional<std::string>& home) {
    std::string text = text::utf8_lossy(path);
    if (!home || home->empty())
        return text;
    // The home directory gets the same lossy conversion as the path, so the two still match when
    // they hold bytes that are not UTF-8.
    std::string prefix = text::utf8_lossy(*home);
    if (!text.starts_with(prefix))
        return text;
    std::string_view rest = std::string_view(text).substr(prefix.size());
    // The match must end at a path separator. With home "/home/me", "/home/me/x" becomes "~/x" and
    // the home itself "~", but "/home/mex" stays whole.
    if (!rest.empty() && rest.front() != '/')
        return text;
    return "~" + std::string(rest);
}

std::string home_tilde_path(const std::filesystem::path& path) {
    return home_tilde_path(path.native(), platform::env_var("HOME"));
}

// The first answer is stored in the state, so a later change of the process's directory does not
// show here.
std::string cached_working_dir(AppState& state)
{
    if (!state.working_dir)
        state.working_dir = session::current_dir_or_dot().string();
    return *state.working_dir;
}

namespace {

// Folds only A to Z; other bytes, those of UTF-8 letters included, must be equal.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

} // namespace

// A word not listed here also gives true, so the result does not tell an unknown role from one
// without a model.
bool role_model_unset(const state::Settings& s, std::string_view role) {
    if (ascii_iequals(role, "default"))
        return !s.default_model;
    if (ascii_iequals(role, "advisor"))
        return !s.advisor;
    if (ascii_iequals(role, "checker"))
        return !s.checker;
    if (ascii_iequals(role, "judge"))
        return !s.judge;
    if (ascii_iequals(role, "suggestions"))
        return !s.suggestions;
    return true;
}

// The order of the calls below is the order shown. Unset roles and empty lists leave no mark
// behind.
std::string roles_summary_line(const state::Settings& s) {
    std::string out;
    // The space goes in front of each part but the first, so skipped roles leave no double or
    // trailing spaces.
    auto pair = [&](std::string_view mark, const std::string& value) {
        if (!out.empty())
            out += ' ';
        out.append(mark).append(" ").append(value);
    };
    auto one = [&](std::string_view mark, const std::optional<std::string>& value) {
        if (value)
            pair(mark, *value);
    };
    auto list = [&](std::string_view mark, const std::vector<std::string>& values) {
        if (!values.empty())
            pair(mark, text::join_texts(values, ", "));
    };
    one("\xe2\x97\x86", s.default_model);   // ◆
    list("\xe2\x86\xba", s.rotation);       // ↺
    one("\xe2\x97\x87", s.advisor);         // ◇
    one("\xe2\x88\x9a", s.checker);         // √
    one("\xc2\xb6", s.suggestions);         // ¶
    one("\xe2\x89\x8b", s.compactor);       // ≋
    list("\xe2\x88\xb4", s.council);        // ∴
    one("\xe2\x9a\x96", s.judge);           // ⚖
    return out.empty() ? "no roles" : out;
}

} // namespace quarnel::app
