#include "agent/update/update_decision.h"

#include <deque>
#include <mutex>

#include "agent/update/install_receipt.h"
#include "platform/file_read.h"
#include "state/lang/lang.h"
#include "text/lines.h"
#include "text/white_space.h"

namespace quarnel::agent {

namespace {

constexpr size_t HISTORY_MEMO_MAX = 8;

struct MemoEntry {
    BuildStamp release;
    BuildStamp yours;
    std::string message;
};

struct HistoryMemo {
    std::mutex lock;
    std::deque<MemoEntry> entries;
};

HistoryMemo& history_memo()
{
    static HistoryMemo memo;
    return memo;
}

bool components_equal(const std::filesystem::path& a, const std::filesystem::path& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool same_build_moment(const BuildStamp& a, const BuildStamp& b)
{
    return a.version == b.version && a.short_commit == b.short_commit && a.build_time == b.build_time;
}

} // namespace

std::expected<ManagedCommand, std::string> managed_command_state(const InstallPaths& paths)
{
    const auto& [command, state_dir] = paths;
    const std::optional<InstallReceipt> receipt = install_receipt_read(state_dir);
    if (!receipt || !components_equal(receipt->link, command))
        return std::unexpected(std::string("the command was not installed by quarnel"));
    std::expected<std::optional<BuildStamp>, std::string> stamp = command_build_stamp(command);
    if (!stamp)
        return std::unexpected(stamp.error());
    ManagedCommand managed;
    managed.stamp = *stamp;
    managed.developer = receipt->source == "xtask" || (managed.stamp && stamp_is_developer(*managed.stamp));
    managed.exists =
        managed.stamp.has_value() || platform::path_facts(command, platform::FollowLinks::Yes).has_value();
    return managed;
}

UpdateDecision update_decision(const BuildStamp& release, const std::optional<InstallPaths>& paths, bool anyway,
                               const std::optional<BuildStamp>& own)
{
    std::optional<ManagedCommand> managed;
    if (paths)
        if (std::expected<ManagedCommand, std::string> state = managed_command_state(*paths); state && state->stamp)
            managed = std::move(*state);
    if (managed) {
        const BuildStamp& command = *managed->stamp;
        const bool newer = managed->developer ? version_newer(release.version, command.version) ||
                                                    (anyway && !version_newer(command.version, release.version))
                                              : build_stamp_older(command, release);
        if (newer) {
            if (std::optional<DecisionKept> kept = history_memo_lookup(release, command))
                return *kept;
            return DecisionInstall{managed->developer};
        }
        if (own && same_build_moment(*own, command))
            return DecisionSkip{};
        return DecisionSkip{stamp_short_label(command) + "\t"};
    }
    if (!own)
        return DecisionSkip{};
    if (build_stamp_older(*own, release) && !same_build_moment(*own, release))
        return DecisionInstall{false};
    return DecisionSkip{};
}

bool commit_line_match(std::string_view line, std::string_view commit)
{
    line = text::trim_ascii_white_space(line);
    const size_t n = std::min(line.size(), commit.size());
    return n >= 7 && line.substr(0, n) == commit.substr(0, n);
}

std::string history_message(const BuildStamp& yours, const BuildStamp& release)
{
    std::string text(state::translate_ui_text("your build {} is not in {}'s history: it is kept"));
    for (const std::string& label : {stamp_short_label(yours), stamp_short_label(release)})
        if (const size_t at = text.find("{}"); at != std::string::npos)
            text.replace(at, 2, label);
    return text;
}

std::optional<DecisionKept> history_memo_lookup(const BuildStamp& release, const std::optional<BuildStamp>& yours)
{
    if (!yours)
        return std::nullopt;
    HistoryMemo& memo = history_memo();
    const std::lock_guard hold(memo.lock);
    for (const MemoEntry& entry : memo.entries)
        if (entry.release == release && entry.yours == *yours)
            return DecisionKept{entry.message, true};
    return std::nullopt;
}

void history_memo_remember(const BuildStamp& release, const BuildStamp& yours, std::string message)
{
    HistoryMemo& memo = history_memo();
    const std::lock_guard hold(memo.lock);
    if (memo.entries.size() >= HISTORY_MEMO_MAX)
        memo.entries.pop_front();
    memo.entries.push_back({release, yours, std::move(message)});
}

std::optional<DecisionKept> history_commits_check(std::string_view commits, const BuildStamp& release,
                                                  const std::optional<BuildStamp>& yours)
{
    if (!yours)
        return std::nullopt;
    const std::string_view commit = yours->full_commit.empty() ? yours->short_commit : yours->full_commit;
    size_t matches = 0;
    for (std::string_view line : text::split_lines_trim_cr(commits)) {
        if (commit_line_match(line, commit) && ++matches > 1)
            break;
    }
    if (matches == 1)
        return std::nullopt;
    std::string message = history_message(*yours, release);
    history_memo_remember(release, *yours, message);
    return DecisionKept{std::move(message), true};
}

} // namespace quarnel::agent
