// state/peers/inbox.cpp: reading a session's mailbox.
#include "state/peers/inbox.h"

#include <algorithm>

#include "platform/file.h"
#include "state/fs/text_file.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "text/utf8.h"

namespace quarnel::state {

namespace {

// A loose filter on the file's name only; the id written inside the letter is checked separately
// after parsing.
bool is_letter_name(std::string_view name)
{
    return text::utf8_is_valid(name) && name.size() >= 2 && name.starts_with("m-");
}

bool is_plain_file_name(std::string_view name)
{
    // A separator, a colon or a dot name joined to `cur` could lead to a path outside that
    // directory.
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos;
}

} // namespace

std::vector<InboxLetter> inbox_scan(const std::filesystem::path& new_dir, std::vector<std::string>& seen,
                                    std::string_view own_name, std::string_view own_role, LetterNote note,
                                    uint64_t now_ms)
{
    std::vector<std::string> names;
    const Result<void> listed = platform::list_directory(new_dir, PEER_DIR_LIMIT, [&](const platform::DirEntry& e) {
        if (is_letter_name(e.name))
            names.push_back(e.name);
        return true;
    });
    // A failed listing leaves `seen` as it was. Pruning against an empty list would forget every
    // name and hand the same letters on again at the next scan.
    if (!listed)
        return {};
    // The order serves twice: binary_search below needs it, and the stable sort at the end keeps
    // it for letters with equal times.
    std::sort(names.begin(), names.end());
    // Names that have left `new` are forgotten, which keeps the list no longer than the
    // directory's letters.
    std::erase_if(seen, [&](const std::string& name) { return !std::binary_search(names.begin(), names.end(), name); });

    std::vector<InboxLetter> found;
    for (const std::string& name : names) {
        if (std::find(seen.begin(), seen.end(), name) != seen.end())
            continue;
        // Marked before the file is read, so a file that cannot be read or parsed is not tried
        // again while it stays in `new`.
        seen.push_back(name);
        const std::filesystem::path file = new_dir / name;
        const std::optional<std::string> bytes = regular_file_read_no_follow(file, PEER_FILE_MAX);
        if (!bytes)
            continue;
        std::optional<PeerLetter> letter = letter_parse(*bytes);
        // An id that could break out of the model text's header is no letter; it stays in `new`.
        if (!letter || !letter_id_valid(letter->id))
            continue;
        InboxLetter item{*letter, letter_model_text(*letter, own_name, own_role, note), file};
        // A letter dated in the future counts as age 0, where plain unsigned subtraction would
        // wrap to a huge age. A letter without `at` has 0 there and so counts as very old. Exactly
        // 86,400,000 ms is still handed on.
        const uint64_t age = now_ms > letter->at ? now_ms - letter->at : 0;
        if (age > LETTER_AGE_MAX_MS) {
            letter_file_to_cur(item);
            continue;
        }
        found.push_back(std::move(item));
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const InboxLetter& a, const InboxLetter& b) { return a.letter.at < b.letter.at; });
    return found;
}

std::vector<InboxLetter> inbox_read_local(PeerHub& hub, SeenLetters& seen, uint64_t now_ms)
{
    // The seen mutex is taken first and the hub's inside it, twice. Code that already holds the
    // hub's mutex must not call this, or two threads can wait for each other.
    const std::lock_guard seen_lock(seen.mutex);
    std::filesystem::path new_dir;
    std::string name;
    std::string role;
    LetterNote note = LetterNote::Standard;
    {
        const std::lock_guard lock(hub.mutex);
        new_dir = peer_mailbox_dir(hub.peers_dir, hub.sid) / "new";
        name = hub.own.name;
        role = hub.own.role;
        if (peer_hub_mode(hub) == PermissionMode::Yolo)
            note = LetterNote::Yolo;
        // Without a session id there is no mailbox, so the path built above is dropped unused.
        if (hub.sid.empty())
            return {};
    }
    std::vector<InboxLetter> letters = inbox_scan(new_dir, seen.names, name, role, note, now_ms);
    // Each letter is taken up once (the seen names): counted once for its sender.
    const std::lock_guard lock(hub.mutex);
    for (const InboxLetter& taken : letters) {
        uint32_t& received = hub.mail_counts[taken.letter.sid].received;
        // The count stops at its maximum instead of wrapping to 0.
        received += received != UINT32_MAX ? 1 : 0;
    }
    return letters;
}

void letter_file_to_cur(const InboxLetter& letter)
{
    // The file lies at <mailbox>/new/<name>, so two steps up give the mailbox; a path of another
    // depth would file the letter elsewhere.
    const std::filesystem::path mailbox = letter.file.parent_path().parent_path();
    const std::string target = is_plain_file_name(letter.letter.id) ? letter.letter.id : letter.file.filename().string();
    (void)platform::rename_replace(letter.file, mailbox / "cur" / target);
}

} // namespace quarnel::state
