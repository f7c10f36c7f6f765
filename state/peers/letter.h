// state/peers/letter.h: mailboxes and the letter file: the letter record, its JSON form and
// reader, the delivery of one letter into a mailbox and the `named` marker; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "state/settings/permission_mode.h"

namespace quarnel::state {

// One letter; its file name in `tmp`, `new` and `cur` of the recipient's mailbox is its id.
struct PeerLetter {
    std::string id;
    std::string from;
    std::string sid;
    std::string cwd;
    std::string branch;
    std::string role;
    std::string to;
    std::string re;
    std::string text;
    std::string host; // "remote:DECK/MACHINE" for a letter that came through a relay
    uint64_t at = 0;
    bool by_person = false;
    bool far = false;
    std::optional<PermissionMode> mode;

    bool operator==(const PeerLetter&) const = default;
};

// The JSON form: one object, no white space, "v":1 first, optional keys left out.
std::string letter_write_json(const PeerLetter& letter);

// Whether a letter's id may stand in its model text and name its file: "m-" and then only ASCII
// letters, digits, ".", "_" and "-", at most 128 bytes.
bool letter_id_valid(std::string_view id);

// The reader of the JSON form; none when the text is no letter (an empty id or from included).
std::optional<PeerLetter> letter_parse(std::string_view text);

// Creates `tmp`, `new` and `cur`, writes the letter into `tmp/<id>` and moves it to `new/<id>`;
// a failure removes the temporary file.
Result<void> letter_deliver(const std::filesystem::path& mailbox, const PeerLetter& letter);

// Creates the empty `named` file (on) or deletes it (off); errors are ignored.
enum class NamedMarker : uint8_t { Off, On };
void named_marker_set(const std::filesystem::path& mailbox, NamedMarker marker);

} // namespace quarnel::state
