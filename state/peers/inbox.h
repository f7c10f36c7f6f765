// state/peers/inbox.h: finding the new letters of a session's mailbox, each handed on once per
// process, letters older than a day filed unread; and filing a letter into `cur` once dealt with.
// The seen list is the caller's, under a mutex of its own; any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "state/peers/letter.h"
#include "state/peers/letter_text.h"

namespace quarnel::state {

struct PeerHub;

// A letter found in `new`: the letter, its text for the model and its file.
struct InboxLetter {
    PeerLetter letter;
    std::string model_text;
    std::filesystem::path file;

    bool operator==(const InboxLetter&) const = default;
};

// The names of the letter files a scan has taken up, shared by the readers of one session.
struct SeenLetters {
    std::mutex mutex;
    std::vector<std::string> names;
};

// A letter whose `at` lies further back than this is filed unread.
inline constexpr uint64_t LETTER_AGE_MAX_MS = 86'400'000;

// Lists `new`, reads every letter not seen before, files the old ones into `cur` and answers the
// others by `at` (file-name order among equals). The caller holds the seen list's mutex.
std::vector<InboxLetter> inbox_scan(const std::filesystem::path& new_dir, std::vector<std::string>& seen,
                                    std::string_view own_name, std::string_view own_role, LetterNote note,
                                    uint64_t now_ms);

// The scan of this session's own mailbox: the hub's inputs are copied under its lock, the disk is
// read without it; the seen list's mutex is held for the whole scan.
std::vector<InboxLetter> inbox_read_local(PeerHub& hub, SeenLetters& seen, uint64_t now_ms);

// Moves the letter's file into `cur` under its id (or its file's own name when the id is not a
// plain file name); errors are ignored.
void letter_file_to_cur(const InboxLetter& letter);

} // namespace quarnel::state
