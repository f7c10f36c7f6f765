// session/handoff_file.cpp: the hand-off file's JSON and its private, read-once file.
#include "session/handoff_file.h"

#include "json/reader.h"
#include "json/writer.h"
#include "platform/file.h"
#include "platform/file_read.h"
#include "platform/inherited_handles.h"
#include "platform/open_file_facts.h"
#include "session/launch_steps.h"
#include "state/fs/atomic_write.h"
#include "tools/ssh/remote_jobs.h"

#include <algorithm>

namespace quarnel::session {

namespace {

// Put before each reason by `refused`, so a reason is worded as a clause that can follow the
// colon.
constexpr std::string_view REFUSED = "the restart hand-off was not used: ";

Error refused(std::string_view why)
{
    return Error(ErrorKind::Invalid, std::string(REFUSED) + std::string(why));
}

void write_text(json::JsonWriter& w, std::string_view key, std::string_view text)
{
    json::jsonw_key(w, key);
    json::jsonw_string(w, text);
}

void write_optional(json::JsonWriter& w, std::string_view key, const std::optional<std::string>& text)
{
    // An absent value writes no member at all, and the reading side then leaves its field as it
    // was initialized.
    if (text)
        write_text(w, key, *text);
}

void write_texts(json::JsonWriter& w, std::string_view key, const std::vector<std::string>& texts)
{
    json::jsonw_key(w, key);
    json::jsonw_begin_array(w);
    for (const std::string& text : texts)
        json::jsonw_string(w, text);
    json::jsonw_end_array(w);
}

// The reading side: one value per key, the first error ends the read.
struct Reader {
    // A reference to the caller's reader: nested reads all advance the same position, and a
    // `Reader` must not outlive it.
    json::JsonReader& json;

    json::JsonResult<void> text(std::string& into)
    {
        auto raw = json::json_read_string(json);
        if (!raw)
            return std::unexpected(raw.error());
        into = json::json_raw_text(*raw);
        return {};
    }
    json::JsonResult<void> optional(std::optional<std::string>& into)
    {
        // In JSON a value starting with 'n' can only be null, so one character decides. A null
        // leaves the field as it is, which is none for a freshly made one.
        if (json.peek() == 'n')
            return json::json_read_null(json);
        into.emplace();
        return text(*into);
    }
    template <class T>
    json::JsonResult<void> number(T& into)
    {
        auto value = json::json_read_i64(json);
        if (!value)
            return std::unexpected(value.error());
        into = static_cast<T>(*value);
        return {};
    }
    // A count that cannot be negative: a negative one marks the file as damaged.
    json::JsonResult<void> count(uint64_t& into)
    {
        auto value = json::json_read_i64(json);
        if (!value)
            return std::unexpected(value.error());
        if (*value < 0)
            return std::unexpected(json::JsonError{json::JsonErrorKind::InvalidNumber, json.position()});
        into = uint64_t(*value);
        return {};
    }
    json::JsonResult<void> flag(bool& into)
    {
        auto value = json::json_read_bool(json);
        if (!value)
            return std::unexpected(value.error());
        into = *value;
        return {};
    }
    template <class Each>
    json::JsonResult<void> array(Each&& each)
    {
        if (auto begun = json::json_begin_array(json); !begun)
            return begun;
        for (;;) {
            auto more = json::json_array_has_next(json);
            if (!more)
                return std::unexpected(more.error());
            if (!*more)
                return {};
            // The callback has to consume exactly one element, or the next look for a separator
            // starts in the wrong place. Elements handled before an error stay with the caller.
            if (auto one = each(); !one)
                return one;
        }
    }
    json::JsonResult<void> texts(std::vector<std::string>& into)
    {
        // The element is added first and then read into, so a failed read leaves an empty string
        // at the end; the error tells the caller not to use the list.
        return array([&] { return text(into.emplace_back()); });
    }
};

json::JsonResult<void> read_job(Reader& r, HandoffJob& job)
{
    // The host and the other remote members are gathered here because keys may come in any order.
    // They reach the job after the whole object has been read and the host and tag have been
    // checked.
    std::optional<std::string> host;
    HandoffRemote remote;
    const auto each = [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "id"))
            return r.number(job.id);
        if (json::json_key_equals(key, "group"))
            return r.number(job.group);
        if (json::json_key_equals(key, "command"))
            return r.text(job.command);
        if (json::json_key_equals(key, "log"))
            return r.optional(job.log);
        if (json::json_key_equals(key, "total"))
            return r.count(job.total);
        if (json::json_key_equals(key, "read"))
            return r.count(job.read);
        if (json::json_key_equals(key, "mark"))
            return r.optional(job.mark);
        if (json::json_key_equals(key, "fds"))
            return r.array([&] { return r.number(job.fds.emplace_back()); });
        if (json::json_key_equals(key, "remote_host"))
            return r.optional(host);
        if (json::json_key_equals(key, "remote_tag"))
            return r.text(remote.tag);
        if (json::json_key_equals(key, "remote_key"))
            return r.optional(remote.key);
        if (json::json_key_equals(key, "remote_accept_new"))
            return r.flag(remote.accept_new);
        if (json::json_key_equals(key, "remote_jump"))
            return r.optional(remote.jump);
        // An unknown key's value still has to be consumed, or the walk would take it for the next
        // member.
        return json::json_skip_value(r.json);
    };
    json::JsonResult<void> read = json::json_each_member(r.json, each);
    if (!read)
        return read;
    // The remote part goes to an ssh command line and names what its stop ends on the host: one
    // that could not have been written is dropped, the job itself kept.
    const auto host_ok = [](std::string_view text) {
        // Refuses control characters and the space, so "my host" fails and "user@box" passes.
        // Without the cast, bytes from 0x80 up would be negative where char is signed and a UTF-8
        // name would be refused.
        return !text.empty() && std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) <= 0x20; });
    };
    // Host and tag are both required. If either is missing or unfit, the job carries on without
    // its remote part, whatever the other remote members hold.
    if (host && host_ok(*host) && tools::ssh_job_name_valid(remote.tag)) {
        remote.host = std::move(*host);
        job.remote = std::move(remote);
    }
    // A mark names the job in texts split at colons; one that could not have been written is
    // dropped, the job itself kept.
    if (job.mark && (job.mark->empty() || job.mark->find_first_of(std::string_view("\0:", 2)) != std::string::npos))
        job.mark.reset();
    // An empty path is turned into none, so later code has only presence to test.
    if (job.log && job.log->empty())
        job.log.reset();
    return read;
}

// Fills the pair with the text first and the flag second. A member missing from the object leaves
// the pair's empty text or false.
json::JsonResult<void> read_stash_file(Reader& r, std::pair<std::string, bool>& file)
{
    return json::json_each_member(r.json, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "text"))
            return r.text(file.first);
        if (json::json_key_equals(key, "flag"))
            return r.flag(file.second);
        return json::json_skip_value(r.json);
    });
}

// The jobs of a hand-off that cannot be used, as far as the file reads: its "jobs" and the pid
// of its writer, key by key, up to the first value that cannot be read.
std::vector<HandoffJob> handoff_jobs_salvage(std::string_view text, uint32_t pid)
{
    std::vector<HandoffJob> jobs;
    // Stays empty when the walk stops before "pid". An empty optional is unequal to any pid, so
    // such a text yields no jobs.
    std::optional<uint64_t> writer;
    json::JsonReader json(text);
    Reader r{json};
    (void)json::json_each_member(json, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        if (json::json_key_equals(key, "pid"))
            return r.number(writer.emplace());
        if (json::json_key_equals(key, "jobs")) {
            // The jobs read whole before a damaged one still count.
            jobs.clear();
            HandoffJob job;
            return r.array([&]() -> json::JsonResult<void> {
                // Starts each element from a blank job. `read_job` sets only the members it meets,
                // so a log, mark or descriptor of the previous job would otherwise carry over.
                job = HandoffJob{};
                json::JsonResult<void> one = read_job(r, job);
                if (one)
                    jobs.push_back(std::move(job));
                // Handing the error on ends the array and the whole walk: with three jobs and a
                // damaged second one, only the first is returned.
                return one;
            });
        }
        return json::json_skip_value(json);
    });
    // Only this process's own descriptors are ever closed, and only its own jobs ended.
    if (writer != pid)
        return {};
    return jobs;
}

// A hand-off this process wrote for itself that it cannot use still hands over its jobs' pipes
// and processes: they are ended, not left running with nobody reading them.
void handoff_jobs_salvage_end(std::string_view text)
{
    // The descriptor lists are moved out of the salvaged jobs, whose vector lives until the loop
    // ends. All jobs are then ended in one call, whose result is dropped because the hand-off has
    // already failed.
    std::vector<platform::HandedJob> handed;
    for (HandoffJob& job : handoff_jobs_salvage(text, platform::process_id()))
        handed.push_back({job.group, std::move(job.fds)});
    (void)platform::handed_jobs_end(handed);
}

} // namespace

std::string handoff_encode(const HandoffState& state, uint32_t pid)
{
    const HandoffUi& ui = state.ui;
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "v");
    json::jsonw_u64(w, HANDOFF_VERSION);
    json::jsonw_key(w, "pid");
    // Written ahead of the jobs on purpose of order: a text cut off inside "jobs" still names its
    // writer, which `handoff_jobs_salvage` needs before it returns anything.
    json::jsonw_u64(w, pid);
    write_text(w, "sid", state.session_id);
    // An unset mode and yolo both write no member, so the reader sees no mode in either case.
    // `handoff_decode` applies the same rule again to whatever text it gets.
    if (state.permission_mode && *state.permission_mode != state::PermissionMode::Yolo)
        write_text(w, "mode", state::permit_mode_word(*state.permission_mode));
    // Keeps three cases apart: no member when neither branch applies, an explicit null, and a
    // text. Writing null for the first would make the reader take it for a chosen null.
    if (state.effort == HandoffState::Effort::Null) {
        json::jsonw_key(w, "effort");
        json::jsonw_null(w);
    } else if (state.effort == HandoffState::Effort::Text) {
        write_text(w, "effort", state.effort_text);
    }
    write_text(w, "draft", ui.draft);
    json::jsonw_key(w, "cursor");
    json::jsonw_u64(w, ui.cursor);
    json::jsonw_key(w, "inline");
    json::jsonw_bool(w, ui.inline_run);
    write_optional(w, "said", ui.said);
    write_text(w, "from", ui.from);
    json::jsonw_key(w, "at");
    json::jsonw_i64(w, ui.at);
    json::jsonw_key(w, "offset");
    json::jsonw_i64(w, ui.offset);
    write_text(w, "first", ui.first);
    write_text(w, "into", ui.into);
    write_text(w, "default", ui.model);
    // The cursor and files belong to a stash and are written only along with one. The test is for
    // presence, so an empty stash text still travels.
    if (ui.stash) {
        write_text(w, "stash", *ui.stash);
        json::jsonw_key(w, "stash_cursor");
        json::jsonw_u64(w, ui.stash_cursor);
        json::jsonw_key(w, "stash_files");
        json::jsonw_begin_array(w);
        for (const auto& [text, flag] : ui.stash_files) {
            json::jsonw_begin_object(w);
            write_text(w, "text", text);
            json::jsonw_key(w, "flag");
            json::jsonw_bool(w, flag);
            json::jsonw_end_object(w);
        }
        json::jsonw_end_array(w);
    }
    write_texts(w, "queue", ui.queue);
    json::jsonw_key(w, "resume_auto");
    json::jsonw_bool(w, ui.resume_auto);
    write_optional(w, "failed_target", ui.failed_target);
    write_optional(w, "prev_persona", ui.prev_persona);
    json::jsonw_key(w, "jobs");
    json::jsonw_begin_array(w);
    for (const HandoffJob& job : state.handed_jobs) {
        json::jsonw_begin_object(w);
        json::jsonw_key(w, "id");
        json::jsonw_u64(w, job.id);
        json::jsonw_key(w, "group");
        json::jsonw_u64(w, job.group);
        write_text(w, "command", job.command);
        write_optional(w, "log", job.log);
        json::jsonw_key(w, "total");
        json::jsonw_u64(w, job.total);
        json::jsonw_key(w, "read");
        json::jsonw_u64(w, job.read);
        write_optional(w, "mark", job.mark);
        // The remote part is laid flat into the job under "remote_" keys, the names `read_job`
        // looks for. The host is the member that makes the reader consider the job remote.
        if (job.remote) {
            write_text(w, "remote_host", job.remote->host);
            write_text(w, "remote_tag", job.remote->tag);
            write_optional(w, "remote_key", job.remote->key);
            // Written only when true; a missing member leaves the reader's `HandoffRemote` at its
            // initial value.
            if (job.remote->accept_new) {
                json::jsonw_key(w, "remote_accept_new");
                json::jsonw_bool(w, true);
            }
            write_optional(w, "remote_jump", job.remote->jump);
        }
        json::jsonw_key(w, "fds");
        json::jsonw_begin_array(w);
        // Descriptors travel as bare numbers, which mean something only in the process that holds
        // them open. This is why the reading side insists on the writer's pid.
        for (int fd : job.fds)
            json::jsonw_i64(w, fd);
        json::jsonw_end_array(w);
        json::jsonw_end_object(w);
    }
    json::jsonw_end_array(w);
    json::jsonw_end_object(w);
    // The writer is not used again, so its buffer is moved out instead of copied.
    return std::move(w.buffer);
}

Result<HandoffState> handoff_decode(std::string_view text, uint32_t pid)
{
    HandoffState state;
    HandoffUi& ui = state.ui;
    std::optional<uint64_t> version;
    std::optional<uint64_t> writer;
    // Kept as text until the file has been accepted. A word that does not parse as a mode is then
    // ignored instead of failing the whole hand-off.
    std::optional<std::string> mode;
    json::JsonReader json(text);
    Reader r{json};
    auto read = json::json_each_member(json, [&](const json::JsonRawStr& key) -> json::JsonResult<void> {
        auto is = [&](std::string_view name) { return json::json_key_equals(key, name); };
        if (is("v"))
            return r.number(version.emplace());
        if (is("pid"))
            return r.number(writer.emplace());
        if (is("sid"))
            return r.text(state.session_id);
        if (is("mode"))
            return r.optional(mode);
        if (is("effort")) {
            // Read by hand and not through `optional`, because null is a state of its own here and
            // must not look like a missing member.
            if (json.peek() == 'n') {
                state.effort = HandoffState::Effort::Null;
                return json::json_read_null(json);
            }
            state.effort = HandoffState::Effort::Text;
            return r.text(state.effort_text);
        }
        if (is("draft"))
            return r.text(ui.draft);
        if (is("cursor"))
            return r.number(ui.cursor);
        if (is("inline"))
            return r.flag(ui.inline_run);
        if (is("said"))
            return r.optional(ui.said);
        if (is("from"))
            return r.text(ui.from);
        if (is("at"))
            return r.number(ui.at);
        if (is("offset"))
            return r.number(ui.offset);
        if (is("first"))
            return r.text(ui.first);
        if (is("into"))
            return r.text(ui.into);
        if (is("default"))
            return r.text(ui.model);
        if (is("stash"))
            return r.optional(ui.stash);
        if (is("stash_cursor"))
            return r.number(ui.stash_cursor);
        if (is("stash_files"))
            return r.array([&] { return read_stash_file(r, ui.stash_files.emplace_back()); });
        if (is("queue"))
            return r.texts(ui.queue);
        if (is("resume_auto"))
            return r.flag(ui.resume_auto);
        if (is("failed_target"))
            return r.optional(ui.failed_target);
        if (is("prev_persona"))
            return r.optional(ui.prev_persona);
        // Jobs are appended before they are read, so an error leaves a partial one at the end. The
        // state is not returned in that case; the caller goes back to the text to recover whole
        // jobs.
        if (is("jobs"))
            return r.array([&] { return read_job(r, state.handed_jobs.emplace_back()); });
        return json::json_skip_value(json);
    });
    // Damage is reported before a wrong version or pid, since those two are compared after the
    // whole text has been walked.
    if (!read)
        return std::unexpected(refused("the file is damaged (" + json::json_error_text(read.error()) + ")"));
    // A missing "v" leaves the optional empty, which equals no version, so it is refused in the
    // same way as a different number.
    if (version != HANDOFF_VERSION)
        return std::unexpected(refused("it was written by another version of the program"));
    // A file stamped 4321 is refused by process 4400, and so is one without a pid. Its descriptors
    // and process groups would mean nothing there.
    if (writer != pid)
        return std::unexpected(refused("it was written for another process"));
    // A mode travels only when it is one the person may be in without asking; yolo never does.
    if (mode)
        if (std::optional<state::PermissionMode> parsed = state::permit_mode_parse(*mode))
            if (*parsed != state::PermissionMode::Yolo)
                state.permission_mode = parsed;
    return state;
}

Result<void> handoff_file_write(const std::filesystem::path& path, const HandoffState& state)
{
    (void)platform::remove_file(path); // a new file gets 0600, whatever the old one had
    // Stamped with the current process id, which `handoff_file_read` compares with its own. The
    // file is thus of use to a program that takes over the same id, as after an exec, and not to a
    // separately started one.
    return state::write_file_atomic(path, handoff_encode(state, platform::process_id()));
}

Result<HandoffState> handoff_file_read(const std::filesystem::path& path)
{
    // A symbolic link at the path is not followed. If the open fails, the function leaves at once
    // and removes nothing.
    Result<platform::Fd> file = platform::open_read_only_no_follow(path);
    if (!file)
        return std::unexpected(refused("it cannot be read (" + file.error().message() + ")"));
    std::string text;
    // Refusals are collected instead of returned on the spot, so that the removal further down
    // also reaches a file that is not going to be used.
    std::optional<Error> refusal;
    // The facts come from the open descriptor, not from the path, so they describe the very file
    // that is read even if the path is replaced in the meantime.
    const Result<platform::OpenFileFacts> facts = platform::open_file_facts(*file);
    if (!facts) {
        refusal = refused("it cannot be read (" + facts.error().message() + ")");
    } else if (!facts->regular || !facts->owned_by_us || (facts->mode_bits & 077) != 0) {
        // No permission bit for group or others may be set: 0600 & 077 is 0 and passes, while 0640
        // & 077 is 040 and is refused.
        refusal = refused("the file is not this user's own");
    } else if (facts->size > HANDOFF_MAX_BYTES) {
        // Tested before the buffer is sized, which bounds the allocation; a file of exactly the
        // maximum size is still accepted.
        refusal = refused("the file is too large");
    } else {
        const auto age = std::chrono::nanoseconds(platform::wall_clock_ns() - facts->modified_unix_ns);
        // A modification time slightly ahead of the clock is tolerated: an age of -1 s passes and
        // -3 s does not. At the other end, an age equal to the maximum is already too old.
        if (age < -std::chrono::seconds(2) || age >= HANDOFF_MAX_AGE) {
            refusal = refused("it was written more than a minute ago");
        } else {
            text.resize(size_t(facts->size));
            size_t got = 0;
            // One read may deliver fewer bytes than asked for, so it is repeated from where the
            // last one stopped. An error or the end of the file leaves the loop with what has
            // arrived.
            while (got < text.size()) {
                auto some = platform::read_some(file->get(), std::span(text.data() + got, text.size() - got));
                if (!some || *some == 0)
                    break;
                got += *some;
            }
            // Cuts off the part that was not filled, so that a short read reaches the decoder as a
            // shortened text and not as one padded with zero bytes.
            text.resize(got);
        }
    }
    // Read once: a second start finds nothing.
    (void)platform::remove_file(path);
    // Leaves before decoding and salvage: on a refusal the contents were not read, so there are no
    // jobs to recover.
    if (refusal)
        return std::unexpected(std::move(*refusal));
    Result<HandoffState> decoded = handoff_decode(text, platform::process_id());
    // Covers every way decoding can fail, a version mismatch included. The decoder took only a
    // view, so `text` is still whole here, and the salvage checks the pid itself before it touches
    // a job.
    if (!decoded)
        handoff_jobs_salvage_end(text);
    return decoded;
}

} // namespace quarnel::session
