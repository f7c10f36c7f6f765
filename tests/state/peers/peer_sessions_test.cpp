// Two sessions sharing one peers directory: registration, listing each other, letters delivered
// under the limits, read once by the recipient's inbox and presented as the model's text; the
// registration's sweep; the heartbeat's cycle.
#include "state/peers/inbox.h"
#include "state/peers/letter_delivery.h"
#include "state/peers/peer_hub.h"
#include "state/peers/peer_list.h"
#include "state/peers/registration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/file.h"
#include "platform/wall_clock.h"
#include "state/settings/permission_mode.h"
#include "tests/support/read_file.h"
#include "tests/state/peers/peer_test_files.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {


// Puts several sessions into one process, each with its own PeerHub, and lets them meet only
// through the files of a shared peers folder. A session is set up by hand, made reachable by
// peer_registration_pass, and then lists others, delivers letters to their mailboxes and reads its
// own. Registration also sweeps, so the cleanup tests prepare aged folders first and then register
// a session to set the sweep off. Delivery and publishing are called with the hub's mutex held, in
// a scope that ends before the list or the inbox is read. Time is mostly passed in, but
// registration takes none, so file ages are set relative to the real clock.
struct Machine {
    test::TempDir dir;
    std::filesystem::path peers() const { return dir / "peers"; }

    // Fills in a hub without registering it, so nothing is on disk yet. The hub holds the mutex
    // that the tests lock; the unique_ptr lets it be returned while staying at one address.
    std::unique_ptr<PeerHub> session(const std::string& sid, const std::filesystem::path& cwd,
                                     PermissionMode mode = PermissionMode::Ask)
    {
        auto hub = std::make_unique<PeerHub>();
        hub->peers_dir = peers();
        hub->sid = sid;
        hub->working_dir = cwd;
        hub->own.cwd = cwd.string();
        hub->own.model = "deepseek-flash";
        hub->own.role = "reviewer";
        hub->permission = std::make_shared<PermissionModeCell>(static_cast<uint8_t>(mode));
        return hub;
    }
};

// Refreshes the sender's list and turns the entry for the sid into a recipient with its presence.
// If the sid is not listed, it stands in for the name and there is no presence, which delivery
// treats as not running.
LetterRecipient recipient_of(PeerHub& from, const std::string& sid)
{
    for (const PeerPresence& p : peer_list_refresh(from, platform::unix_time_millis()))
        if (p.sid == sid)
            return {p.sid, p.name, p, false};
    return {sid, sid, std::nullopt, false};
}

} // namespace

TEST(PeerSessions, TwoSessionsRegisterAndListEachOther)
{
    Machine m;
    const std::filesystem::path project = m.dir / "shop";
    std::filesystem::create_directories(project);
    auto a = m.session("shop-a", project);
    auto b = m.session("shop-b", project);
    ASSERT_EQ(peer_registration_pass(*a), "shop");
    // Both sessions work in the folder shop and get their name from it. The first to register has
    // taken "shop", so the second becomes "shop-2"; the order of these two calls decides who gets
    // which.
    ASSERT_EQ(peer_registration_pass(*b), "shop-2");

    const uint64_t now = platform::unix_time_millis();
    const std::vector<PeerPresence> seen_by_a = peer_list_refresh(*a, now);
    const std::vector<PeerPresence> seen_by_b = peer_list_refresh(*b, now);
    ASSERT_EQ(seen_by_a.size(), 1u);
    ASSERT_EQ(seen_by_b.size(), 1u);
    EXPECT_EQ(seen_by_a[0].name, "shop-2");
    EXPECT_EQ(seen_by_a[0].role, "reviewer");
    EXPECT_EQ(seen_by_a[0].mode, PermissionMode::Ask);
    EXPECT_EQ(seen_by_a[0].pid, platform::process_id());
    EXPECT_EQ(seen_by_a[0].root, project.string()); // no git work tree: the cwd is the root
    EXPECT_EQ(seen_by_a[0].branch, "");
    EXPECT_EQ(seen_by_b[0].name, "shop");
    EXPECT_EQ(test::read_file(m.peers() / "box" / "shop-b" / "name"), "shop-2");
    EXPECT_TRUE(std::filesystem::is_directory(m.peers() / "box" / "shop-a" / "tmp"));
    // No session of this host leases its record, so none is due a heartbeat.
    const std::optional<PeerPresence> record = presence_parse(test::read_file(m.peers() / "live" / "shop-a"));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->lease, 0u);
    EXPECT_EQ(record->host, "linux");
    // Even a minute later there is nothing to renew, because the record's lease is 0.
    EXPECT_FALSE(peer_beat_cycle(*a, now + 60'000));
}

TEST(PeerSessions, ARegisteredSessionInAGitWorkTreeCarriesItsBranch)
{
    Machine m;
    const std::filesystem::path repo = m.dir / "repo";
    std::filesystem::create_directories(repo / "sub");
    // Needs git on the PATH. The new repository has no commit, so the branch name can only come
    // from HEAD.
    ASSERT_EQ(std::system(("git init -q -b topic " + repo.string()).c_str()), 0);
    auto a = m.session("r-1", repo / "sub");
    ASSERT_TRUE(peer_registration_pass(*a));
    EXPECT_EQ(a->own.branch, "topic");
    // The session starts in repo/sub, yet root and name come from the top of the work tree. The
    // comparison uses the canonical path because the temporary folder may itself be reached
    // through a link.
    EXPECT_EQ(a->own.root, std::filesystem::canonical(repo).string());
    EXPECT_EQ(a->own.name, "repo");
    // A bare commit hash in HEAD means a detached head, which has no branch. The second pass shows
    // that registering again refreshes the hub and clears the old value.
    std::ofstream(repo / ".git" / "HEAD") << "0123456789abcdef0123456789abcdef01234567\n";
    ASSERT_TRUE(peer_registration_pass(*a));
    EXPECT_EQ(a->own.branch, "");
}

TEST(PeerSessions, ALetterIsReadOnceByTheInboxAndFiledIntoCurByTheConsumer)
{
    Machine m;
    const std::filesystem::path project = m.dir / "shop";
    std::filesystem::create_directories(project);
    auto a = m.session("shop-a", project, PermissionMode::Auto);
    auto b = m.session("shop-b", project, PermissionMode::Yolo);
    ASSERT_TRUE(peer_registration_pass(*a));
    ASSERT_TRUE(peer_registration_pass(*b));

    const uint64_t now = platform::unix_time_millis();
    LetterOutcome sent;
    {
        // The recipient is looked up before the mutex is taken; the lock covers the delivery alone
        // and is released before the list is refreshed again.
        LetterRecipient to = recipient_of(*a, "shop-b");
        const std::lock_guard lock(a->mutex);
        sent = letter_deliver_local(*a, to, "please run the tests\n", " m-prev ", false, now);
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    // The text begins with "sent ", five characters, followed by an id of 18, the length that
    // letter_id_new is checked for below.
    const std::string id = sent.text.substr(5, 18);
    EXPECT_EQ(sent.text, "sent " + id + " to shop-2 (role: reviewer) — idle, it reads it now");
    EXPECT_EQ(peer_list_refresh(*a, now)[0].unread, 1u);

    SeenLetters seen;
    const std::vector<InboxLetter> first = inbox_read_local(*b, seen, now);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].letter.from, "shop");
    EXPECT_EQ(first[0].letter.re, "m-prev");
    EXPECT_EQ(first[0].letter.mode, PermissionMode::Auto);
    // The model sees one header line with the sender, both roles, the letter answered and how to
    // reply, then the text indented by two blanks. The closing note follows the mode of the
    // reader, which is Yolo here.
    EXPECT_EQ(first[0].model_text,
              "[quarnel peer message " + id + " from shop (" + project.string() +
                  ", role: reviewer) to you, shop-2 (role: reviewer), re m-prev; answer with send_message to "
                  "\"shop\", reply_to \"" +
                  id + "\" if an answer is needed]\n  please run the tests\n" + std::string(PEER_NOTE_YOLO));
    // The file still lies in `new`, as reading does not move it; `seen` is what keeps the letter
    // from being handed out twice.
    EXPECT_TRUE(inbox_read_local(*b, seen, now).empty());
    // Each side counts the letter once, under the other's sid.
    EXPECT_EQ(a->mail_counts, (std::map<std::string, PeerMailCounts, std::less<>>{{"shop-b", {1, 0}}}));
    EXPECT_EQ(b->mail_counts, (std::map<std::string, PeerMailCounts, std::less<>>{{"shop-a", {0, 1}}}));

    // Filing is the consumer's step. Only after it does the sender see 0 unread, and the next read
    // drops the name from `seen` because its file has left `new`.
    letter_file_to_cur(first[0]);
    EXPECT_TRUE(std::filesystem::exists(m.peers() / "box" / "shop-b" / "cur" / id));
    EXPECT_EQ(peer_list_refresh(*a, now)[0].unread, 0u);
    EXPECT_TRUE(inbox_read_local(*b, seen, now).empty());
    EXPECT_TRUE(seen.names.empty());
}

TEST(PeerSessions, DeliveryRefusesThe21stLetterInTenMinutesAndAFullMailbox)
{
    Machine m;
    auto a = m.session("a", m.dir.path());
    a->own.name = "a";
    LetterRecipient to{"b", "bee", std::nullopt, false};
    const uint64_t t0 = 1'800'000'000'000;
    const std::lock_guard lock(a->mutex);
    // Twenty letters at t0 to t0 + 19 ms use up the allowance for one recipient, so the next one
    // at t0 + 100 is refused.
    for (int i = 0; i < 20; ++i)
        ASSERT_TRUE(letter_deliver_local(*a, to, "x", "", false, t0 + static_cast<uint64_t>(i)).sent) << i;
    EXPECT_EQ(letter_deliver_local(*a, to, "x", "", false, t0 + 100),
              (LetterOutcome{false, "not sent: 20 messages to bee in 10 min — do not resend now; fold what still "
                                    "matters into one later message"}));
    // Exactly ten minutes after the first letter that one no longer counts, which leaves 19. The
    // refused attempt is not counted either, or there would still be 20 and this letter would be
    // refused too.
    EXPECT_TRUE(letter_deliver_local(*a, to, "x", "", false, t0 + 600'000).sent);

    const std::filesystem::path new_dir = m.peers() / "box" / "c" / "new";
    std::filesystem::create_directories(new_dir);
    // With the 199 files put here the next letter is number 200 and still goes through; the one
    // after it finds the mailbox full.
    for (int i = 0; i < 199; ++i)
        std::ofstream(new_dir / ("m-" + std::to_string(i))) << "{}";
    LetterRecipient full{"c", "sea", std::nullopt, false};
    const LetterOutcome last = letter_deliver_local(*a, full, "x", "", true, t0);
    // The text is cut from " to " on because the id before it is not known in advance.
    EXPECT_EQ(last.text.substr(last.text.find(" to ")), " to sea — not running, kept 24 h for when it is resumed");
    EXPECT_EQ(letter_deliver_local(*a, full, "x", "", false, t0),
              (LetterOutcome{false, "not sent: sea has 200 unread messages; wait for it to read them"}));
}

TEST(PeerSessions, SuccessLinesFollowTheRecipientsStateAndModes)
{
    PeerPresence p;
    p.role = "qa";
    p.mode = PermissionMode::Auto;
    // The last argument is the sender's mode. A recipient in auto and a sender in ask means that
    // the letter is held for a person; without a sender mode, as in the next call, it counts as
    // sent.
    EXPECT_EQ(letter_sent_text("m-1", "b", p, PermissionMode::Ask),
              "held m-1 for b (role: qa)'s person to approve: b runs in auto and you in ask; do not resend");
    EXPECT_EQ(letter_sent_text("m-1", "b", p, std::nullopt), "sent m-1 to b (role: qa) — idle, it reads it now");
    p.mode = PermissionMode::Ask;
    p.role.clear();
    p.state = PeerStatus::Busy;
    EXPECT_EQ(letter_sent_text("m-1", "b", p, PermissionMode::Auto),
              "sent m-1 to b — busy, it reads it between its steps");
    p.state = PeerStatus::Blocked;
    EXPECT_EQ(letter_sent_text("m-1", "b", p, PermissionMode::Ask),
              "sent m-1 to b — waiting for its person, it reads it once they answer");
    // Same sender and same time: the last number alone keeps two ids of one millisecond apart.
    EXPECT_NE(letter_id_new("s", 5, 1), letter_id_new("s", 5, 2));
    EXPECT_EQ(letter_id_new("s", 5, 1).size(), 18u);
}

TEST(PeerSessions, InboxFilesOldLettersAndOrdersTheRestByTime)
{
    test::TempDir dir;
    const std::filesystem::path mailbox = dir / "box" / "me";
    const uint64_t now = 1'800'000'000'000;
    const auto letter = [&](const std::string& id, uint64_t at) {
        PeerLetter l;
        l.id = id;
        l.from = "x";
        l.at = at;
        ASSERT_TRUE(letter_deliver(mailbox, l));
    };
    // The ids run against the times on purpose of the order checked below: m-a sorts first by name
    // but lies in the future and comes last, while m-b and m-c share a time and fall back to the
    // id.
    letter("m-c", now - 10);
    letter("m-b", now - 10);
    letter("m-a", now + 5000);
    // A letter of exactly the maximum age is still handed out; one millisecond older and it goes
    // to `cur` unread.
    letter("m-edge", now - LETTER_AGE_MAX_MS);
    letter("m-old", now - LETTER_AGE_MAX_MS - 1);
    // A file that cannot be parsed stays in `new` and is not returned. The next one is skipped for
    // its name, which lacks the "m-" of a letter.
    std::ofstream(mailbox / "new" / "m-bad") << "{broken";
    std::ofstream(mailbox / "new" / "xx-ignored") << "{}";
    std::vector<std::string> seen;
    const std::vector<InboxLetter> found = inbox_scan(mailbox / "new", seen, "me", "", LetterNote::Standard, now);
    std::vector<std::string> ids;
    for (const InboxLetter& l : found)
        ids.push_back(l.letter.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"m-edge", "m-b", "m-c", "m-a"}));
    EXPECT_TRUE(std::filesystem::exists(mailbox / "cur" / "m-old"));
    EXPECT_TRUE(std::filesystem::exists(mailbox / "new" / "m-bad"));
    EXPECT_TRUE(inbox_scan(mailbox / "new", seen, "me", "", LetterNote::Standard, now).empty());

    std::vector<std::string> untouched = {"keep"};
    // A missing folder yields nothing and leaves the list of seen names as it was, whereas a scan
    // of a folder that exists forgets names whose files are gone.
    EXPECT_TRUE(inbox_scan(dir / "missing", untouched, "", "", LetterNote::Standard, now).empty());
    EXPECT_EQ(untouched, std::vector<std::string>{"keep"});

    InboxLetter odd;
    // The target in `cur` takes its name from the file, not from the id inside the letter, so an
    // id with a path in it does not steer the move.
    odd.letter.id = "../escape";
    odd.file = mailbox / "new" / "m-bad";
    letter_file_to_cur(odd);
    EXPECT_TRUE(std::filesystem::exists(mailbox / "cur" / "m-bad"));
}

TEST(PeerSessions, RegistrationSweepsOldLettersAndQuietMailboxesOfEndedSessions)
{
    Machine m;
    const uint64_t now = platform::unix_time_millis();
    const uint64_t day = 86'400'000;
    const std::filesystem::path box = m.peers() / "box";
    // The times are set from the inside out: creating an entry renews the time of its folder, so
    // the mailbox itself has to come last.
    const auto mailbox = [&](const std::string& sid, uint64_t touched) {
        for (const char* sub : {"new", "cur"}) {
            std::filesystem::create_directories(box / sid / sub);
            test::peer_file_mtime_set(box / sid / sub, touched);
        }
        std::ofstream(box / sid / "name") << sid;
        test::peer_file_mtime_set(box / sid / "name", touched);
        test::peer_file_mtime_set(box / sid, touched);
    };
    mailbox("gone-old", now - 8 * day);
    mailbox("gone-recent", now - 8 * day);
    // One letter a day old is enough to keep the mailbox of an ended session that has otherwise
    // been quiet for eight days.
    std::ofstream(box / "gone-recent" / "new" / "m-1") << "{}";
    test::peer_file_mtime_set(box / "gone-recent" / "new" / "m-1", now - day);
    mailbox("live-old", now - 30 * day);
    // A live session keeps its mailbox whatever its age, but letters in it still expire: the one
    // of 8 days goes, the one of 6 days stays.
    std::ofstream(box / "live-old" / "cur" / "m-8") << "{}";
    test::peer_file_mtime_set(box / "live-old" / "cur" / "m-8", now - 8 * day);
    std::ofstream(box / "live-old" / "cur" / "m-6") << "{}";
    test::peer_file_mtime_set(box / "live-old" / "cur" / "m-6", now - 6 * day);
    std::filesystem::create_directories(box / "bare");
    test::peer_file_mtime_set(box / "bare", now - 8 * day);

    // Registered first, so that the pass of `me` finds live-old running and spares its mailbox of
    // 30 days ago.
    auto live = m.session("live-old", m.dir.path());
    ASSERT_TRUE(peer_registration_pass(*live));
    auto me = m.session("me", m.dir.path());
    ASSERT_TRUE(peer_registration_pass(*me));

    EXPECT_FALSE(std::filesystem::exists(box / "gone-old"));
    EXPECT_FALSE(std::filesystem::exists(box / "bare"));
    EXPECT_TRUE(std::filesystem::exists(box / "gone-recent"));
    EXPECT_TRUE(std::filesystem::exists(box / "live-old"));
    EXPECT_FALSE(std::filesystem::exists(box / "live-old" / "cur" / "m-8"));
    EXPECT_TRUE(std::filesystem::exists(box / "live-old" / "cur" / "m-6"));
}

// A session registering at this moment has made its mailbox folder but not yet `new`, `cur`, its
// `name` or its live record; one resumed from an old journal holds its `alive` lock before it is
// listed. Neither mailbox is another session's to delete.
TEST(PeerSessions, TheSweepLeavesAMailboxBeingMadeAndOneWhoseOwnerHoldsItsLock)
{
    Machine m;
    const uint64_t now = platform::unix_time_millis();
    const uint64_t eight_days = 8 * 86'400'000ull;
    const std::filesystem::path box = m.peers() / "box";
    std::filesystem::create_directories(box / "being-made" / "tmp");
    std::filesystem::create_directories(box / "resumed" / "new");
    std::ofstream(box / "resumed" / "name") << "resumed";
    // Taken before the times are set back, since creating the lock file would make the folder look
    // recent again.
    std::optional<platform::Fd> held = peer_alive_lock_take(box / "resumed");
    ASSERT_TRUE(held);
    for (const char* entry : {"resumed/new", "resumed/name", "resumed/alive", "resumed"})
        test::peer_file_mtime_set(box / entry, now - eight_days);

    auto me = m.session("me", m.dir.path());
    ASSERT_TRUE(peer_registration_pass(*me));

    EXPECT_TRUE(std::filesystem::exists(box / "being-made" / "tmp"));
    EXPECT_TRUE(std::filesystem::exists(box / "resumed" / "name"));
    // Nothing but the lock changes between the two passes, so it alone had kept the old mailbox.
    // Once it is released, the next pass deletes the folder.
    held.reset();
    ASSERT_TRUE(peer_registration_pass(*me));
    EXPECT_FALSE(std::filesystem::exists(box / "resumed"));
}

// A dead mailbox is deleted entry by entry without following links: a link to a folder outside
// the peers folder, as a mailbox or inside one, goes while what it points at stays.
TEST(PeerSessions, DeletingADeadMailboxNeverFollowsALinkOut)
{
    Machine m;
    const uint64_t now = platform::unix_time_millis();
    const uint64_t eight_days = 8 * 86'400'000ull;
    const std::filesystem::path box = m.peers() / "box";
    const std::filesystem::path outside = m.dir / "outside";
    std::filesystem::create_directories(outside / "cur");
    std::ofstream(outside / "keep") << "mine";
    // Eight days old like a letter due for removal, so it would be lost if the sweep went through
    // the `cur` link into this folder.
    std::ofstream(outside / "cur" / "m-old") << "{}";
    test::peer_file_mtime_set(outside / "cur" / "m-old", now - eight_days);

    std::filesystem::create_directories(box / "gone" / "new");
    std::filesystem::create_symlink(outside, box / "gone" / "new" / "link");
    std::filesystem::create_symlink(outside / "cur", box / "gone" / "cur");
    for (const char* entry : {"new/link", "cur", "new"})
        test::peer_file_mtime_set(box / "gone" / entry, now - eight_days);
    test::peer_file_mtime_set(box / "gone", now - eight_days);
    // This link stands where a mailbox would be, and its time is not set back; the pass removes
    // the link all the same.
    std::filesystem::create_symlink(outside, box / "linked");

    auto me = m.session("me", m.dir.path());
    ASSERT_TRUE(peer_registration_pass(*me));

    // symlink_status looks at the entry itself. A plain exists follows links and would also report
    // false for a link left dangling after its target was deleted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box / "gone")));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(box / "linked")));
    EXPECT_TRUE(std::filesystem::exists(outside / "keep"));
    EXPECT_TRUE(std::filesystem::exists(outside / "cur" / "m-old"));
}

TEST(PeerSessions, RegistrationFailsOnAFolderThatCannotBeMade)
{
    Machine m;
    // A regular file with this name makes it impossible to create the folder below it. The pass
    // then returns an error and leaves the hub unregistered.
    std::ofstream(m.dir / "peers") << "a file where the folder should be";
    auto a = m.session("a", m.dir.path());
    const Result<std::string> registered = peer_registration_pass(*a);
    ASSERT_FALSE(registered);
    EXPECT_FALSE(a->registered);
    EXPECT_TRUE(peer_registration_failed_text(registered.error())
                    .starts_with("peers: this session could not register, and other sessions cannot reach it: "));
}

TEST(PeerSessions, TheHeartbeatRenewsALeasedRecordOnlyWhenDue)
{
    Machine m;
    auto a = m.session("win", m.dir.path());
    ASSERT_TRUE(peer_registration_pass(*a));
    const uint64_t now = platform::unix_time_millis();
    {
        const std::lock_guard lock(a->mutex);
        // Changed after registration, which had published a record for the default host.
        // Publishing again under the leased host word writes a lease, counted from the time passed
        // in.
        a->host.host_word = std::string(LEASED_HOST_WORD);
        a->host.other_hosts_accepted = true;
        ASSERT_TRUE(presence_publish_local(*a, now));
    }
    EXPECT_EQ(presence_parse(test::read_file(m.peers() / "live" / "win"))->lease, now + PRESENCE_LEASE_MS);
    // A renewal is due 15 s after the last publication, not a millisecond sooner, and the new
    // lease counts from the time of the beat.
    EXPECT_FALSE(peer_beat_cycle(*a, now + 14'999));
    EXPECT_TRUE(peer_beat_cycle(*a, now + 15'000));
    EXPECT_EQ(presence_parse(test::read_file(m.peers() / "live" / "win"))->lease, now + 15'000 + PRESENCE_LEASE_MS);
    {
        const std::lock_guard lock(a->mutex);
        a->closed = true;
    }
    // By the clock a renewal is overdue, 45 s after the last one, but a closed session must not
    // publish its record again.
    EXPECT_FALSE(peer_beat_cycle(*a, now + 60'000));
}
