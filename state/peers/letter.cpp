// state/peers/letter.cpp: letter files and their delivery.
#include "state/peers/letter.h"

#include "json/members.h"
#include "json/writer.h"
#include "platform/file.h"
#include "state/fs/atomic_write.h"
#include "state/peers/presence.h"
#include "state/peers/record_values.h"

namespace quarnel::state {

namespace {

// Read, write and search for the owner only, as letters are private to the user.
constexpr unsigned MAILBOX_DIR_MODE = 0700;

} // namespace

// `cwd`, `branch` and `to` are written even when empty; a missing optional key leaves the reader's
// default in place, so absent and empty read back alike.
std::string letter_write_json(const PeerLetter& l)
{
    json::JsonWriter w;
    json::jsonw_begin_object(w);
    json::jsonw_key(w, "v");
    json::jsonw_u64(w, 1);
    json::jsonw_member_text(w, "id", l.id);
    json::jsonw_member_text(w, "from", l.from);
    json::jsonw_member_text(w, "sid", l.sid);
    if (l.mode)
        json::jsonw_member_text(w, "mode", permit_mode_word(*l.mode));
    json::jsonw_member_text(w, "cwd", l.cwd);
    json::jsonw_member_text(w, "branch", l.branch);
    if (!l.role.empty())
        json::jsonw_member_text(w, "role", l.role);
    json::jsonw_member_text(w, "to", l.to);
    if (!l.re.empty())
        json::jsonw_member_text(w, "re", l.re);
    json::jsonw_key(w, "at");
    json::jsonw_u64(w, l.at);
    json::jsonw_member_text(w, "by", l.by_person ? "person" : "model");
    json::jsonw_member_text(w, "text", l.text);
    if (!l.host.empty())
        json::jsonw_member_text(w, "host", l.host);
    if (l.far)
        json::jsonw_member_text(w, "kin", "far");
    json::jsonw_end_object(w);
    // A member of a local is not moved on return by itself; without std::move the whole text would
    // be copied.
    return std::move(w.buffer);
}

bool letter_id_valid(std::string_view id)
{
    // The bare "m-" passes. Since the prefix is required and no separator is allowed, an accepted
    // id can be neither "." nor ".." nor a path of several parts.
    if (id.size() < 2 || id.size() > 128 || !id.starts_with("m-"))
        return false;
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_'))
            return false;
    return true;
}

// Keys may come in any order, and unknown keys or values of the wrong type are skipped. A number
// under "id" therefore leaves the id empty, and the final check rejects the letter.
std::optional<PeerLetter> letter_parse(std::string_view text)
{
    PeerLetter l;
    const bool whole = record_object_walk(text, [&](const std::string& key, RecordValue value) {
        if (value.kind == RecordValue::Kind::Number) {
            // `at` is the one number used; `v` has no effect on reading.
            if (key == "at")
                l.at = value.number;
            return;
        }
        if (value.kind != RecordValue::Kind::Text)
            return;
        // Keys stored as they stand map straight to their field; a null pointer sends the others
        // to the branches below, which convert or clip the value.
        std::string* field = key == "id"       ? &l.id
                             : key == "from"   ? &l.from
                             : key == "sid"    ? &l.sid
                             : key == "cwd"    ? &l.cwd
                             : key == "branch" ? &l.branch
                             : key == "to"     ? &l.to
                             : key == "re"     ? &l.re
                             : key == "text"   ? &l.text
                             : key == "host"   ? &l.host
                                               : nullptr;
        if (field)
            *field = std::move(value.text);
        else if (key == "role")
            l.role = role_clip(value.text);
        else if (key == "by")
            l.by_person = value.text == "person";
        else if (key == "kin")
            l.far = value.text == "far";
        else if (key == "mode")
            l.mode = mode_word_read(value.text);
    });
    // The walk fills fields as it goes, so a text that breaks off midway has a partly filled
    // letter, which is dropped here.
    if (!whole || l.id.empty() || l.from.empty())
        return std::nullopt;
    return l;
}

Result<void> letter_deliver(const std::filesystem::path& mailbox, const PeerLetter& letter)
{
    for (const char* sub : {"tmp", "new", "cur"})
        QUARNEL_TRY(platform::create_directories(mailbox / sub, MAILBOX_DIR_MODE));
    // The id becomes the file name unchecked, so the caller must pass one that is a single plain
    // name.
    const std::filesystem::path tmp = mailbox / "tmp" / letter.id;
    platform::Fd file = QUARNEL_TRY(file_create_fresh(tmp));
    // Write, close and rename run in this order, each only if the one before succeeded. Close can
    // still report a failed write, so its result counts too. The rename comes last so that a
    // reader listing `new` does not meet a half-written letter.
    Result<void> written = platform::write_all(file.get(), letter_write_json(letter));
    if (written)
        written = file.close();
    if (written)
        written = platform::rename_replace(tmp, mailbox / "new" / letter.id);
    // The removal's own result is ignored, so the caller gets the error that stopped the delivery.
    if (!written)
        (void)platform::remove_file(tmp);
    return written;
}

void named_marker_set(const std::filesystem::path& mailbox, NamedMarker marker)
{
    // The file's presence is the whole message; it has no content to read.
    const std::filesystem::path path = mailbox / "named";
    if (marker == NamedMarker::Off) {
        (void)platform::remove_file(path);
        return;
    }
    (void)write_file_atomic(path, "");
}

} // namespace quarnel::state
