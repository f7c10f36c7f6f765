// state/peers/presence.cpp: presence records and their files.
#include "state/peers/presence.h"

#include "json/members.h"
#include "json/writer.h"
#include "platform/file_read.h"
#include "state/peers/record_values.h"
#include "text/utf8.h"
#include "text/white_space.h"

namespace quarnel::state {

namespace {

using Kind = RecordValue::Kind;

// Converts a session's presence record to JSON and back, and puts it on disk so that readers see
// either the old record or the new one. The writer leaves out optional values that are unset, and
// the reader starts from a default record, so a missing key and a default value mean the same.
// Reading is lenient about unknown keys and words but strict about the fields that identify a
// session. The clipping helpers are applied while reading, which bounds the role and `doing` texts
// whatever another writer put there.
void key_number(json::JsonWriter& w, std::string_view key, uint64_t value)
{
    json::jsonw_key(w, key);
    json::jsonw_u64(w, value);
}

// Covers the C0 range, DEL and the C1 range; C1 matters because some terminals act on those code
// points as they do on escape sequences.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

} // namespace

std::string_view peer_status_word(PeerStatus status)
{
    switch (status) {
    case PeerStatus::Idle:
        return "idle";
    case PeerStatus::Busy:
        return "busy";
    case PeerStatus::Blocked:
        return "blocked";
    }
    // Reached only by a value outside the enum. "idle" is also what the reader falls back to for
    // an unknown word.
    return "idle";
}

// An unknown word in a record thus leaves the mode unset instead of making the record unreadable.
std::optional<PermissionMode> mode_word_read(std::string_view word)
{
    if (word == "ask")
        return PermissionMode::Ask;
    if (word == "auto")
        return PermissionMode::Auto;
    if (word == "yolo")
        return PermissionMode::Yolo;
    return std::nullopt;
}

// The limit counts code points, not bytes, and whole decoded steps are copied, so a multi-byte
// character is not split. A control costs one place like any other character: "a\tbc" with limit 3
// gives "a b".
std::string clip_collect(std::string_view text, size_t limit)
{
    std::string out;
    size_t kept = 0;
    for (size_t at = 0; at < text.size() && kept < limit; ++kept) {
        const text::Utf8Step step = text::utf8_decode_at(text, at);
        if (is_control(step.code_point))
            out += ' ';
        else
            out.append(text.substr(at, step.length));
        at += step.length;
    }
    return out;
}

std::optional<std::string> first_line_clip(std::string_view text)
{
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // On the last line `end` is `npos`, and `substr` then takes all that is left.
        const std::string_view line = text::trim_unicode_white_space(text.substr(0, end));
        if (!line.empty()) {
            // `cut` is a byte offset that moves on by one character per round. Trimming came
            // first, so leading blanks do not use up the 40 characters.
            size_t cut = 0;
            for (size_t kept = 0; cut < line.size() && kept < PEER_ROLE_MAX_CHARS; ++kept)
                cut += text::utf8_decode_at(line, cut).length;
            return std::string(line.substr(0, cut));
        }
        // Must come before the `remove_prefix`: `npos + 1` wraps to 0, nothing would be removed
        // and the loop would not end.
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// `first_line_clip` picks the line but keeps controls inside it, such as tabs; the second pass
// turns them into spaces. An all-blank text gives an empty role.
std::string role_clip(std::string_view text)
{
    const std::optional<std::string> line = first_line_clip(text);
    return line ? clip_collect(*line, PEER_ROLE_MAX_CHARS) : std::string();
}

// Unlike a role, this keeps text beyond the first line: "a\nb" becomes "a b".
std::string doing_clip(std::string_view text)
{
    return clip_collect(text::trim_unicode_white_space(text), PEER_DOING_MAX_CHARS);
}

std::string presence_json(const PeerPresence& r)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    key_number(w, "v", 1);
    json::jsonw_member_text(w, "sid", r.sid);
    json::jsonw_member_text(w, "name", r.name);
    key_number(w, "pid", r.pid);
    key_number(w, "start", r.start);
    json::jsonw_member_text(w, "cwd", r.cwd);
    json::jsonw_member_text(w, "root", r.root);
    json::jsonw_member_text(w, "branch", r.branch);
    json::jsonw_member_text(w, "model", r.model);
    if (r.mode)
        json::jsonw_member_text(w, "mode", permit_mode_word(*r.mode));
    json::jsonw_member_text(w, "state", peer_status_word(r.state));
    key_number(w, "since", r.since);
    if (!r.host.empty())
        json::jsonw_member_text(w, "host", r.host);
    if (r.lease)
        key_number(w, "lease", r.lease);
    if (!r.ver.empty())
        json::jsonw_member_text(w, "ver", r.ver);
    if (!r.account.empty())
        json::jsonw_member_text(w, "account", r.account);
    // Tested for presence, not for value, so a `ctx` of 0 is written. For `tok` and `lease`, 0
    // means unset and the key is left out.
    if (r.ctx)
        key_number(w, "ctx", *r.ctx);
    if (r.tok)
        key_number(w, "tok", r.tok);
    if (!r.doing.empty())
        json::jsonw_member_text(w, "doing", r.doing);
    if (!r.role.empty())
        json::jsonw_member_text(w, "role", r.role);
    json::jsonw_end_object(w);
    return std::move(w.buffer);
}

std::optional<PeerPresence> presence_parse(std::string_view text)
{
    PeerPresence r;
    // Fields are filled in as the walk goes, so `r` may be half filled if the text turns out
    // malformed; it is returned only after the check at the end.
    const bool whole = record_object_walk(text, [&](const std::string& key, RecordValue value) {
        if (value.kind == Kind::Text) {
            // Keys copied verbatim map to their field; null leaves the keys that need clipping or
            // translation, and unknown ones, to the chain below.
            std::string* field = key == "sid"          ? &r.sid
                                 : key == "name"       ? &r.name
                                 : key == "cwd"        ? &r.cwd
                                 : key == "root"       ? &r.root
                                 : key == "branch"     ? &r.branch
                                 : key == "model"      ? &r.model
                                 : key == "host"       ? &r.host
                                 : key == "host_alias" ? &r.host_alias
                                 : key == "ver"        ? &r.ver
                                 : key == "account"    ? &r.account
                                                       : nullptr;
            if (field)
                *field = std::move(value.text);
            else if (key == "role")
                r.role = role_clip(value.text);
            else if (key == "doing")
                r.doing = doing_clip(value.text);
            else if (key == "state")
                r.state = value.text == "blocked" ? PeerStatus::Blocked
                          : value.text == "busy"  ? PeerStatus::Busy
                                                  : PeerStatus::Idle;
            else if (key == "mode")
                r.mode = mode_word_read(value.text);
            return;
        }
        // A value of another kind is ignored, even under a known key, and the field keeps its
        // default.
        if (value.kind != Kind::Number)
            return;
        const uint64_t n = value.number;
        // Narrow fields are bounded before the cast. A `pid` beyond 32 bits becomes 0, which
        // rejects the record below instead of pointing at another process; a `ctx` of 250 becomes
        // 100.
        if (key == "start")
            r.start = n;
        else if (key == "since")
            r.since = n;
        else if (key == "lease")
            r.lease = n;
        else if (key == "tok")
            r.tok = n;
        else if (key == "pid")
            r.pid = n <= UINT32_MAX ? static_cast<uint32_t>(n) : 0;
        else if (key == "ctx")
            r.ctx = static_cast<uint8_t>(n < 100 ? n : 100);
    });
    if (!whole || r.sid.empty() || r.name.empty() || r.pid == 0)
        return std::nullopt;
    return r;
}

Result<platform::Fd> file_create_fresh(const std::filesystem::path& path)
{
    Result<platform::Fd> file = platform::create_new_file(path, 0600);
    // Only an existing file is worth a second try; other errors go straight back to the caller.
    if (file || file.error().kind() != ErrorKind::AlreadyExists)
        return file;
    QUARNEL_TRY(platform::remove_file(path));
    // Not repeated: if the name is taken again in the meantime, the caller gets that error.
    return platform::create_new_file(path, 0600);
}

Result<void> presence_write(const std::filesystem::path& peers_dir, std::string_view sid, const PeerPresence& record,
                            std::string_view tmp_suffix)
{
    const std::filesystem::path live = peers_dir / "live";
    // In the same directory as the target, since a rename cannot cross file systems. Concurrent
    // writers of one sid need different suffixes, or one would delete the other's temporary file
    // as a leftover.
    const std::filesystem::path tmp = live / ("." + std::string(sid) + "." + std::string(tmp_suffix));
    platform::Fd file = QUARNEL_TRY(file_create_fresh(tmp));
    Result<void> written = platform::write_all(file.get(), presence_json(record));
    // Closed before the move, so that an error reported only on closing still keeps the old record
    // in place.
    if (written)
        written = file.close();
    if (written)
        written = platform::rename_replace(tmp, live / std::string(sid));
    // The result of the removal is dropped, because the first error is the one the caller needs.
    if (!written)
        (void)platform::remove_file(tmp);
    return written;
}

HostIdentity host_identity_resolve(const std::filesystem::path& peers_dir, bool bridge_off)
{
    HostIdentity identity;
    identity.other_hosts_accepted = !bridge_off;
    if (identity.other_hosts_accepted) {
        Result<std::optional<platform::EntryType>> marker = platform::entry_type(peers_dir / "wsl");
        // A failed lookup counts as no marker, so it does not stop the registration.
        identity.wsl_marker_seen = marker && marker->has_value();
    }
    return identity;
}

} // namespace quarnel::state
