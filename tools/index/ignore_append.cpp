/*
 * Appends ignore rules to the root's `.gitignore` in three stages: check the rules, pin down the
 * directory and file by open handles, then write. Two locks are taken in order, first on the root
 * directory and then on an existing file, both against one deadline. The text is read under the
 * locks, and `merged_tail` works out the bytes still to be added. Identity checks are repeated
 * after each lock and again before approval is asked, because a handle stays valid even when its
 * path has come to name something else. Failures before `write_tail` leave the file's text as it
 * was.
 */
#include "tools/index/ignore_append.h"

#include "platform/dir_handle.h"
#include "platform/file_read.h"
#include "platform/file_stat.h"
#include "platform/flock.h"
#include "text/utf8.h"
#include "text/white_space.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace quarnel::tools {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t GITIGNORE_READ_CHUNK = 8192;
// This is the total for both locks together: if the directory lock takes 1.5 seconds, the file
// lock has about 0.5 seconds left.
constexpr auto IGNORE_WAIT_TOTAL = std::chrono::seconds(2);
constexpr auto IGNORE_WAIT_STEP = std::chrono::milliseconds(10);
constexpr std::string_view GITIGNORE = ".gitignore";

constexpr std::string_view CANCELLED = ".gitignore append cancelled";
constexpr std::string_view NOT_BOUNDED = "ignore rules must be bounded, literal and rooted";
constexpr std::string_view NOT_LITERAL = "ignore rule is not literal";
constexpr std::string_view BAD_ESCAPE = "invalid escape in literal ignore rule";
constexpr std::string_view UNSAFE = "unsafe path in literal ignore rule";
constexpr std::string_view ROOT_NOT_REAL = "index root must be a real directory, not a reparse point";
constexpr std::string_view NOT_REGULAR = ".gitignore must be a regular non-reparse file";
constexpr std::string_view NOT_ONE_LINK = ".gitignore must be a regular non-reparse file with one link";
constexpr std::string_view READ_ONLY = ".gitignore is read-only";
constexpr std::string_view REPLACED = ".gitignore was replaced";

Error append_error(std::string_view text) { return Error::invalid(std::string(text)); }
Error append_cancelled() { return Error(ErrorKind::Cancelled, std::string(CANCELLED)); }

// A null flag means the caller cannot cancel, so every check passes.
bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// One pause of a wait for the root's appender lock or the file's lock.
Result<void> wait_step(const std::atomic<bool>* cancel, Clock::time_point deadline)
{
    if (cancelled(cancel))
        return std::unexpected(append_cancelled());
    const auto now = Clock::now();
    if (now >= deadline)
        return std::unexpected(Error(ErrorKind::TimedOut, ".gitignore lock timed out"));
    // The pause is cut to the time left: with 4 ms to go it sleeps 4 ms, not 10, and the next try
    // still comes near the deadline.
    std::this_thread::sleep_for(std::min<Clock::duration>(IGNORE_WAIT_STEP, deadline - now));
    // Looking again after the sleep keeps a cancel that came during the pause from being followed
    // by another lock attempt.
    if (cancelled(cancel))
        return std::unexpected(append_cancelled());
    return {};
}

// Takes the lock through `file`, pausing while another holder has it.
Result<void> lock_polled(const platform::Fd& file, const std::atomic<bool>* cancel, Clock::time_point deadline)
{
    for (;;) {
        // The lock is tried before the flag or the clock is looked at, so a free lock is taken
        // even when the deadline has just passed.
        const platform::LockTry attempt = QUARNEL_TRY(platform::try_lock_exclusive(file));
        // Anything but Busy ends the wait with success, a NotSupported answer included.
        if (attempt != platform::LockTry::Busy)
            return {};
        QUARNEL_TRY(wait_step(cancel, deadline));
    }
}

// Opening without following links reports a link as ELOOP or, when a directory is demanded, as
// ENOTDIR. Both become the same "real directory" message in `open_root` and in the walk down the
// chain.
bool error_is_link_or_not_dir(const Error& error)
{
    return error.os_code() == ELOOP || error.os_code() == ENOTDIR;
}

// The root opened as given: a directory, not a link.
Result<platform::Fd> open_root(const fs::path& root)
{
    Result<platform::Fd> dir = platform::open_directory_no_follow(root);
    if (!dir) {
        if (dir.error().os_code() == ENOENT)
            return std::unexpected(append_error("missing index root"));
        if (error_is_link_or_not_dir(dir.error()))
            return std::unexpected(append_error(ROOT_NOT_REAL));
        return std::unexpected(dir.error());
    }
    return dir;
}

// Opens the path afresh and compares identities, since the handle already held would go on working
// after the directory was renamed away and another put in its place.
Result<void> root_still_there(const fs::path& root, const platform::HandleFacts& held)
{
    const platform::Fd again = QUARNEL_TRY(open_root(root));
    if (!QUARNEL_TRY(platform::handle_facts(again)).same_file(held))
        return std::unexpected(append_error("index root was replaced"));
    return {};
}

// The path's entry, as the existing file must be: a regular file, not a link, writable.
Result<void> entry_usable(const std::optional<platform::HandleFacts>& entry)
{
    // A missing entry fails here too: callers come here only once the file has been seen, so its
    // absence means it was removed in between.
    if (!entry || entry->type != platform::EntryType::File)
        return std::unexpected(append_error(NOT_REGULAR));
    // Any one write bit is enough: 0644 & 0222 leaves 0200 and passes, 0444 leaves 0 and is
    // refused. Whether this process may write is found out by the open itself.
    if ((entry->mode_bits & 0222) == 0)
        return std::unexpected(append_error(READ_ONLY));
    return {};
}

// A handle's file as the existing file must be: a regular file with one link, writable.
Result<platform::HandleFacts> handle_usable(const platform::Fd& file)
{
    const platform::HandleFacts facts = QUARNEL_TRY(platform::handle_facts(file));
    // With a second hard link the append would also change a file under another name; a count of 0
    // means the file was deleted after it was opened.
    if (facts.type != platform::EntryType::File || facts.links != 1)
        return std::unexpected(append_error(NOT_ONE_LINK));
    if ((facts.mode_bits & 0222) == 0)
        return std::unexpected(append_error(READ_ONLY));
    return facts;
}

// `dir` points into the caller's vector of handles, so that vector must neither grow nor go away
// while this is in use.
struct HeldRoot {
    fs::path given;
    platform::HandleFacts facts;
    const platform::Fd* dir = nullptr; // the last of the chain: the root itself
};

// The root, the locked handle, the path as it stands and the path opened anew all still name
// the same usable file.
Result<void> file_still_there(const HeldRoot& root, const platform::Fd& locked)
{
    QUARNEL_TRY(root_still_there(root.given, root.facts));
    const platform::HandleFacts held = QUARNEL_TRY(handle_usable(locked));
    QUARNEL_TRY(entry_usable(QUARNEL_TRY(platform::entry_facts_at(*root.dir, GITIGNORE))));
    Result<platform::Fd> anew = platform::open_file_at(*root.dir, GITIGNORE, platform::AtOpen::PathOnly);
    if (!anew)
        return std::unexpected(append_error(REPLACED));
    const platform::HandleFacts now = QUARNEL_TRY(platform::handle_facts(*anew));
    if (now.type != platform::EntryType::File || now.links != 1)
        return std::unexpected(append_error(NOT_ONE_LINK));
    // A program that saves by renaming a new file over the old one leaves the lock on the old
    // file. Bytes appended there would not show up under the path, so a different identity stops
    // the append.
    if (!now.same_file(held))
        return std::unexpected(append_error(REPLACED));
    return {};
}

Result<std::string> read_bounded(const platform::Fd& file, const std::atomic<bool>* cancel, uint64_t size)
{
    // The known size turns away a large file before any reading; the same test inside the loop
    // catches one that grows meanwhile. Exactly 1048576 bytes still pass.
    if (size > GITIGNORE_READ_MAX)
        return std::unexpected(append_error(".gitignore exceeds the 1 MiB read limit"));
    std::string content;
    char chunk[GITIGNORE_READ_CHUNK];
    for (;;) {
        if (cancelled(cancel))
            return std::unexpected(append_cancelled());
        // The offset is the number of bytes gathered so far, so a short read simply continues
        // where it stopped, and a read of 0 bytes is the end.
        const size_t got = QUARNEL_TRY(platform::read_at(file, content.size(), std::span<char>(chunk, sizeof chunk)));
        if (got == 0)
            break;
        content.append(chunk, got);
        if (content.size() > GITIGNORE_READ_MAX)
            return std::unexpected(append_error(".gitignore exceeds the 1 MiB read limit"));
    }
    // NUL is valid UTF-8, so the check below would let it through. Plain text saved as UTF-16 is
    // full of such bytes.
    if (content.find('\0') != std::string::npos)
        return std::unexpected(append_error(".gitignore must be UTF-8 text, not UTF-16 or binary"));
    if (!text::utf8_is_valid(content))
        return std::unexpected(append_error(".gitignore is not UTF-8"));
    return content;
}

// The text to append for the rules not yet in effect; empty when all are.
Result<std::string> merged_tail(std::string_view content, const std::vector<std::string>& rules,
                                const std::atomic<bool>* cancel, size_t& appended)
{
    // The flags follow the file from top to bottom, so the last word counts. With the rule
    // `/build`, the lines `/build` and `!/build/keep` set the flag and clear it again, and the
    // rule is appended once more at the end.
    std::vector<bool> in_effect(rules.size(), false);
    size_t start = 0;
    while (start < content.size()) {
        if (cancelled(cancel))
            return std::unexpected(append_cancelled());
        size_t end = content.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last)
            end = content.size();
        std::string_view line = content.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        // A negation may bring back what a rule above it ignored.
        if (line.starts_with('!'))
            std::fill(in_effect.begin(), in_effect.end(), false);
        // Lines are compared as exact text: `/build/` in the file does not count for the rule
        // `/build`.
        for (size_t r = 0; r < rules.size(); ++r)
            if (line == rules[r])
                in_effect[r] = true;
        start = end + 1;
    }
    // Duplicates among the given rules are written and counted once: `/a` given twice adds one
    // line and reports 1.
    std::vector<std::string_view> wanted;
    for (size_t r = 0; r < rules.size(); ++r)
        if (!in_effect[r] && std::find(wanted.begin(), wanted.end(), rules[r]) == wanted.end())
            wanted.push_back(rules[r]);
    appended = wanted.size();
    if (wanted.empty())
        return std::string();
    // The file's last line feed decides the line ending, so a file whose last ended line closes
    // with CR LF gets CR LF. Without any line feed it is a plain LF.
    const size_t last_feed = content.rfind('\n');
    const std::string_view ending = last_feed != std::string_view::npos && last_feed > 0 && content[last_feed - 1] == '\r'
                                        ? "\r\n"
                                        : "\n";
    // The tail keeps the file's way of ending. After `/a` without a line feed, the rule `/b` gives
    // a feed and then `/b`, with none at the end; after `/a` with its feed, or in an empty file,
    // it gives `/b` and a feed.
    std::string tail;
    if (!content.empty() && !content.ends_with('\n'))
        tail += ending;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (i > 0)
            tail += ending;
        tail += wanted[i];
    }
    if (content.empty() || content.ends_with('\n'))
        tail += ending;
    return tail;
}

Result<void> write_tail(const platform::Fd& file, std::string_view tail, bool created)
{
    size_t written = 0;
    // The count is captured by reference, so the message tells how many bytes had gone out at the
    // moment of failure.
    auto failed = [&](const std::string& why) {
        return std::unexpected(append_error(".gitignore append/sync failed after " + std::to_string(written) +
                                            " appended bytes (created: " + (created ? "true" : "false") +
                                            "); partial changes may remain; no rollback was attempted: " + why));
    };
    while (written < tail.size()) {
        const Result<size_t> n = platform::write_some(file, tail.substr(written));
        if (!n)
            return failed(platform::error_system_text(n.error()));
        // Zero bytes without an error would otherwise repeat this loop forever.
        if (*n == 0)
            return failed("nothing was written");
        written += *n;
    }
    // A failed sync is reported as a failure even though every byte was handed over, because they
    // may not have reached the disk.
    if (const Result<void> synced = platform::sync_file(file); !synced)
        return failed(platform::error_system_text(synced.error()));
    return {};
}

} // namespace

std::optional<std::string> ignore_rule_problem(std::string_view rule)
{
    // The UTF-8 test must come first, as the loops below step through the rule by decoded
    // characters.
    if (rule.empty() || rule.size() > IGNORE_RULE_BYTES_MAX || rule[0] != '/' || !text::utf8_is_valid(rule))
        return std::string(NOT_BOUNDED);
    for (size_t at = 0; at < rule.size();) {
        const text::Utf8Step step = text::utf8_decode_at(rule, at);
        // Control characters are refused, both below 0x20 and from 0x7F to 0x9F; a line feed, for
        // one, would turn one approved rule into two lines.
        if (step.code_point < 0x20 || (step.code_point >= 0x7F && step.code_point <= 0x9F))
            return std::string(NOT_BOUNDED);
        at += step.length;
    }
    // Collects the plain path the rule stands for, without its leading slash and with escapes
    // resolved: `/a\*b` becomes `a*b`. The checks further down look at this path, not at the
    // rule's spelling.
    std::string path;
    for (size_t i = 1; i < rule.size(); ++i) {
        const char c = rule[i];
        if (c == '*' || c == '?' || c == '[' || c == ']')
            return std::string(NOT_LITERAL);
        if (c == '\\') {
            // A backslash must stand before one of the five listed characters; one at the very
            // end, or before an ordinary letter, is refused.
            if (i + 1 >= rule.size() || std::string_view("*?[\\]").find(rule[i + 1]) == std::string_view::npos)
                return std::string(BAD_ESCAPE);
            path += rule[++i];
            continue;
        }
        path += c;
    }
    // One closing slash is allowed, so `/build/` becomes `build`. With two, `build/` is left and
    // its empty last part fails below.
    if (path.ends_with('/'))
        path.pop_back();
    // The rule `/` would ignore the whole root, and `/.gitignore` the very file being written.
    if (path.empty() || path == GITIGNORE)
        return std::string(UNSAFE);
    // The `<=` lets the loop see an empty part after a final slash: for `build/`, of length 6, the
    // second round starts at 6.
    for (size_t start = 0; start <= path.size();) {
        const size_t slash = std::min(path.find('/', start), path.size());
        const std::string_view part = std::string_view(path).substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return std::string(UNSAFE);
        // Steps back over UTF-8 continuation bytes to the start of the part's last character; for
        // a part ending in the bytes E3 80 80 it stops at E3. Git drops unescaped trailing spaces
        // from a pattern, so such a rule could mean another name.
        size_t last = part.size() - 1;
        while (last > 0 && (uint8_t(part[last]) & 0xC0) == 0x80)
            --last;
        if (text::is_unicode_white_space(text::utf8_decode_at(part, last).code_point))
            return std::string(UNSAFE);
        start = slash + 1;
    }
    return std::nullopt;
}

Result<size_t> gitignore_append_rules(const fs::path& root, const std::vector<std::string>& rules,
                                      const std::atomic<bool>* cancel, const std::function<bool()>& approval)
{
    if (cancelled(cancel))
        return std::unexpected(append_cancelled());
    if (rules.size() > IGNORE_RULES_MAX)
        return std::unexpected(append_error("at most five ignore rules may be appended"));
    if (rules.empty())
        return size_t(0);
    // All rules are checked before anything is opened, so one bad rule refuses the whole set.
    for (const std::string& rule : rules)
        if (std::optional<std::string> problem = ignore_rule_problem(rule))
            return std::unexpected(append_error(*problem));

    const Clock::time_point deadline = Clock::now() + IGNORE_WAIT_TOTAL;
    if (cancelled(cancel))
        return std::unexpected(append_cancelled());
    const platform::Fd given = QUARNEL_TRY(open_root(root));
    const platform::HandleFacts given_facts = QUARNEL_TRY(platform::handle_facts(given));
    // Every directory from the top down to the root, each opened inside the one above it and
    // none of them a link, held open until the end.
    const fs::path resolved = QUARNEL_TRY(platform::canonical_path(root));
    std::vector<platform::Fd> chain;
    // An absolute path yields its root first: `/srv/app` gives `/`, `srv` and `app`. Only the
    // first is opened by path, the others by single names inside the handle before them, so a
    // directory swapped higher up cannot redirect the walk.
    for (const fs::path& part : resolved) {
        if (cancelled(cancel))
            return std::unexpected(append_cancelled());
        Result<platform::Fd> opened = chain.empty() ? platform::open_directory_no_follow(part)
                                                    : platform::open_directory_at(chain.back(), part.string());
        if (!opened) {
            if (error_is_link_or_not_dir(opened.error()))
                return std::unexpected(append_error(ROOT_NOT_REAL));
            return std::unexpected(opened.error());
        }
        chain.push_back(std::move(*opened));
    }
    if (chain.empty())
        return std::unexpected(append_error("missing index root"));
    const HeldRoot held{root, QUARNEL_TRY(platform::handle_facts(chain.back())), &chain.back()};
    // The path as given and the resolved chain must end in the same directory, or something moved
    // between the two opens.
    if (!held.facts.same_file(given_facts))
        return std::unexpected(append_error("index root changed while opening it"));

    // One appender per root directory, known by its identity whatever path led to it, across
    // processes: the lock of a fresh open of the directory itself.
    const platform::Fd appender = QUARNEL_TRY(platform::open_directory_at(chain.back(), "."));
    QUARNEL_TRY(lock_polled(appender, cancel, deadline));
    // The wait for the lock may have lasted up to the deadline, long enough for the root to be
    // replaced.
    QUARNEL_TRY(root_still_there(root, held.facts));

    const std::optional<platform::HandleFacts> entry = QUARNEL_TRY(platform::entry_facts_at(*held.dir, GITIGNORE));
    const bool create = !entry;
    platform::Fd file;
    std::string content;
    platform::HandleFacts read_facts;
    if (!create) {
        QUARNEL_TRY(entry_usable(entry));
        Result<platform::Fd> opened = platform::open_file_at(*held.dir, GITIGNORE, platform::AtOpen::ReadAppend);
        if (!opened) {
            const int code = opened.error().os_code();
            // The mode bits may allow writing while this process may not, or the file system may
            // be mounted read-only; all three codes give the same message.
            if (code == EACCES || code == EROFS || code == EPERM)
                return std::unexpected(append_error(READ_ONLY));
            if (code == ELOOP)
                return std::unexpected(append_error(NOT_ONE_LINK));
            return std::unexpected(opened.error());
        }
        file = std::move(*opened);
        QUARNEL_TRY(handle_usable(file));
        QUARNEL_TRY(lock_polled(file, cancel, deadline));
        // Whoever held the lock before may have replaced the file, so the path is compared with
        // the locked handle before its text is believed.
        QUARNEL_TRY(file_still_there(held, file));
        // Taken before the read, so that a change made during or after it shows in the comparison
        // further down.
        read_facts = QUARNEL_TRY(platform::handle_facts(file));
        content = QUARNEL_TRY(read_bounded(file, cancel, read_facts.size));
    }

    size_t appended = 0;
    const std::string tail = QUARNEL_TRY(merged_tail(content, rules, cancel, appended));
    // With nothing to add, the approval is left unasked and therefore unused.
    if (appended == 0)
        return size_t(0);

    if (create) {
        QUARNEL_TRY(root_still_there(root, held.facts));
        if (QUARNEL_TRY(platform::entry_facts_at(*held.dir, GITIGNORE)))
            return std::unexpected(append_error(".gitignore appeared before authorization"));
    } else {
        QUARNEL_TRY(file_still_there(held, file));
        const platform::HandleFacts now = QUARNEL_TRY(platform::handle_facts(file));
        // The change time also gives away a rewrite that kept the size and set the modification
        // time back.
        if (now.size != read_facts.size || now.modified_ns != read_facts.modified_ns ||
            now.changed_ns != read_facts.changed_ns || now.mode_bits != read_facts.mode_bits)
            return std::unexpected(append_error(".gitignore changed while it was read"));
    }
    // The approval comes last because asking uses it up: a cancelled run stops before it, and a
    // missing callback counts as a refusal.
    if (cancelled(cancel) || !approval || !approval())
        return std::unexpected(append_cancelled());
    if (create) {
        // Creation waits for the approval, so a refusal leaves no empty file behind, and it fails
        // if another program has made the file since the check above.
        Result<platform::Fd> made = platform::open_file_at(*held.dir, GITIGNORE, platform::AtOpen::CreateNewReadAppend);
        if (!made)
            return std::unexpected(append_error(".gitignore creation failed: " + platform::error_system_text(made.error())));
        file = std::move(*made);
    }
    QUARNEL_TRY(write_tail(file, tail, create));
    return appended;
}

} // namespace quarnel::tools
