#include "tools/ssh/ssh_run.h"

#include "platform/digest.h"
#include "platform/file.h"
#include "platform/file_open.h"
#include "platform/file_read.h"
#include "text/base64.h"
#include "text/white_space.h"
#include "tools/fsutil/judged_open.h"
#include "tools/ssh/child_command.h"
#include "tools/jobs/job_handoff.h"
#include "tools/ssh/pipe.h"
#include "tools/ssh/remote_jobs.h"

#include <set>

namespace quarnel::tools {

namespace {

SshFailure refused(std::string text) { return SshFailure::plain(SshFailure::Kind::Refused, std::move(text)); }

// Opens a `stdin_file`: an absolute path of a regular file that opens for reading.
std::expected<platform::Fd, SshFailure> stdin_file_open(const std::filesystem::path& path)
{
    const SshFailure no = refused("`stdin_file` " + path.string() + " is not a file here");
    if (!path.is_absolute())
        return std::unexpected(no);
    // A named pipe would hold the open until something writes into it, past the call's limit.
    Result<platform::Fd> owned = platform::open_file(path, {.wait_on_pipe = false});
    if (!owned)
        return std::unexpected(no);
    const Result<platform::EntryType> type = platform::open_file_type(*owned);
    if (!type || *type != platform::EntryType::File)
        return std::unexpected(no);
    // What is sent is the file whose read was judged, read from the descriptor that was checked.
    if (FsResult<void> judged = opened_file_is_judged(path, *owned); !judged)
        return std::unexpected(refused("`stdin_file` " + path.string() + ": " + std::string(LINK_CHANGED_SINCE_CHECK_TEXT)));
    return std::move(*owned);
}

} // namespace

std::expected<SshCaptured, SshFailure> ssh_run_one(SshToolState& state, std::string_view host,
                                                   std::string_view command, const SshRunStdin& input,
                                                   const SshOptions& options, const SshCallLimits& limits)
{
    auto destination = ssh_destination_parse(host);
    if (!destination)
        return std::unexpected(refused(destination.error()));
    if (auto bad = ssh_check_jump(options.jump))
        return std::unexpected(refused(*bad));
    if (text::trim_ascii_white_space(command).empty() || command.find('\0') != std::string_view::npos)
        return std::unexpected(refused("the command is empty or holds a NUL"));
    platform::Fd file;
    if (const auto* path = std::get_if<std::filesystem::path>(&input)) {
        auto opened = stdin_file_open(*path);
        if (!opened)
            return std::unexpected(opened.error());
        file = std::move(*opened);
    }
    const std::string* text = std::get_if<std::string>(&input);
    // The kept pipe carries stdin inside its shell script, where a NUL byte is dropped: such
    // input goes through a fresh ssh, which passes its bytes as they are.
    if (!file.valid() &&
        (!text || (text->size() <= SSH_PIPE_STDIN_MAX && text->find('\0') == std::string::npos))) {
        const std::optional<std::string> stdin_text = text ? std::optional<std::string>(*text) : std::nullopt;
        PipeRunAnswer answer = ssh_pipe_run(state, *destination, command, stdin_text, options, limits);
        if (auto* ran = std::get_if<SshCaptured>(&answer))
            return std::move(*ran);
        if (auto* failed = std::get_if<SshFailure>(&answer))
            return std::unexpected(std::move(*failed));
    }
    if (options.identity) {
        const Result<platform::EntryType> type = platform::followed_entry_type(*options.identity);
        if (!type || *type == platform::EntryType::Directory)
            return std::unexpected(refused("the key " + options.identity->string() + " is not a file here"));
    }
    // With the session's job table the run may go on as a background job: its script carries a
    // name of its own on the host, by which stopping the job finds and ends its processes there.
    // The kept pipe above is tried first whatever the job settings say: it holds no job.
    std::optional<std::string> job_name;
    SshCallLimits run_limits = limits;
    if (run_limits.job) {
        job_name = ssh_job_name(state);
        run_limits.job->command = "ssh " + destination->text + ": " + std::string(command);
    }
    const std::string script = job_name ? ssh_job_script(*job_name, command) : std::string();
    auto request = ssh_command_build(state, *destination, job_name ? std::string_view(script) : command, options,
                                     limits.run_name, limits.cancelled);
    if (!request)
        return std::unexpected(request.error());
    SshStdinSource source;
    if (file.valid())
        source = file.get();
    else if (text)
        source = *text;
    auto ran = ssh_run_captured(std::move(*request), source, run_limits);
    if (ran && ran->job && job_name) {
        RemoteJobRecord remote;
        remote.destination = destination->text;
        remote.remote_tag = *job_name;
        remote.accept_new = options.accept_new;
        remote.jump = options.jump;
        if (options.identity)
            remote.key = options.identity->string();
        (void)job_remote_attach(*run_limits.job->table, ran->job->first, std::move(remote));
    }
    return ran;
}

std::optional<SshFailure> ssh_hosts_check(const std::vector<std::string>& hosts)
{
    for (const std::string& host : hosts)
        if (auto parsed = ssh_destination_parse(host); !parsed)
            return refused(parsed.error());
    const std::set<std::string> distinct(hosts.begin(), hosts.end());
    if (hosts.size() > 16 || distinct.size() != hosts.size())
        return refused("`host` names more than 16 hosts, or one of them twice");
    return std::nullopt;
}

std::expected<std::optional<std::string>, SshFailure> ssh_close_check(const std::optional<std::string_view>& host)
{
    if (!host)
        return std::optional<std::string>{};
    auto parsed = ssh_destination_parse(*host);
    if (!parsed)
        return std::unexpected(refused(parsed.error()));
    return std::optional<std::string>(parsed->text);
}

std::vector<std::string> ssh_known_hosts_fingerprints(std::string_view text, size_t from)
{
    std::vector<std::string> prints;
    if (!platform::digests_available())
        return prints;
    if (from > text.size())
        from = 0; // the file was rewritten: every key in it is new
    text.remove_prefix(from);
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // HOSTS KEYTYPE BASE64 [COMMENT]
        std::vector<std::string_view> words;
        for (std::string_view rest = line; !rest.empty();) {
            const size_t start = rest.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            rest.remove_prefix(start);
            const size_t stop = rest.find_first_of(" \t");
            words.push_back(rest.substr(0, stop));
            rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
        }
        if (words.size() < 3 || words[0].starts_with('#'))
            continue;
        const std::optional<std::string> blob = text::base64_decode_strict(words[2]);
        if (!blob)
            continue;
        const platform::Sha256 sum = platform::sha256(*blob);
        std::string encoded;
        text::base64_encode(encoded, std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
        while (encoded.ends_with('='))
            encoded.pop_back();
        prints.push_back(std::string(words[1]) + " SHA256:" + encoded);
    }
    return prints;
}

} // namespace quarnel::tools
