// The person's peer jobs: a letter sent (by the person, or passed on as the model's answer), the
// session renamed among its peers, letters marked read.
#include "state/peers/peer_jobs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/wall_clock.h"
#include "state/peers/letter.h"
#include "state/peers/peer_hub.h"
#include "state/peers/presence.h"
#include "state/settings/permission_mode.h"
#include "tests/state/peers/peer_test_files.h"
#include "tests/support/read_file.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

// Runs peer jobs against a hub in a temporary folder and checks the reports they give and the
// files they leave. JobPeers sets up the hub by hand instead of registering it, so a test chooses
// with hub.registered whether the session counts as registered. live() plants the record of
// another running session, run() executes one job and collects its reports, and only_letter()
// reads back what landed in a mailbox. Reports pile up from one run to the next, so tests that
// compare the whole list clear it in between.
struct JobPeers {
    // Declared before the hub and so destroyed after it: the folder outlives the object whose
    // paths point into it.
    test::TempDir dir;
    PeerHub hub;
    std::vector<PeerJobReport> reports;

    JobPeers()
    {
        hub.peers_dir = dir / "peers";
        hub.sid = "own-5e1f";
        hub.working_dir = dir.path();
        hub.own.name = "shop";
        hub.own.cwd = dir.path().string();
        hub.own.pid = static_cast<uint32_t>(::getpid());
        hub.permission = std::make_shared<PermissionModeCell>(static_cast<uint8_t>(PermissionMode::Ask));
        std::filesystem::create_directories(hub.peers_dir / "live");
    }
    // Returns void because gtest's ASSERT macros need that. A failed ASSERT leaves this helper
    // only, and the calling test goes on.
    void live(const std::string& sid, const std::string& name)
    {
        PeerPresence p;
        p.sid = sid;
        p.name = name;
        p.cwd = "/work/" + name;
        // The record carries the pid of the test process itself, so the session it describes
        // counts as running.
        p.pid = static_cast<uint32_t>(::getpid());
        p.since = platform::unix_time_millis();
        ASSERT_TRUE(presence_write(hub.peers_dir, sid, p, "t").has_value());
    }
    void run(PeerJob job)
    {
        peer_job_run(std::move(job), hub, [this](PeerJobReport report) {
            reports.push_back(std::move(report));
            return true;
        });
    }
    // Gives the letter only when exactly one file waits in `new`. An earlier letter still lying
    // there makes the result nullopt, so a test has to file one letter away before it checks the
    // next.
    std::optional<PeerLetter> only_letter(const std::string& sid)
    {
        const std::filesystem::path dir_new = hub.peers_dir / "box" / sid / "new";
        std::vector<std::filesystem::path> files;
        // directory_iterator throws on a missing folder, and a session that was never written to
        // may have none.
        if (std::filesystem::exists(dir_new))
            for (const auto& entry : std::filesystem::directory_iterator(dir_new))
                files.push_back(entry.path());
        if (files.size() != 1)
            return std::nullopt;
        return letter_parse(test::read_file(files[0]));
    }
};

using Kind = PeerJobReport::Kind;

} // namespace

TEST(PeerJobs, ALetterOfThePersonAndOneAnsweringAnother)
{
    JobPeers peers;
    peers.hub.registered = true;
    peers.live("s-1aaa", "api");
    // The third field is the id of the letter being answered. Left empty, the letter counts as the
    // person's own; with "m-0042" below it is the model's answer, so by_person is false and `re`
    // holds that id.
    peers.run(PeerJobSend{"api", "  check the build ", ""});
    ASSERT_EQ(peers.reports.size(), 1u);
    EXPECT_EQ(peers.reports[0].kind, Kind::Sent);
    EXPECT_TRUE(peers.reports[0].text.starts_with("\u22a0 \u2192 sent m-")) << peers.reports[0].text;
    EXPECT_TRUE(peers.reports[0].text.ends_with(" to api \u2014 idle, it reads it now")) << peers.reports[0].text;
    std::optional<PeerLetter> letter = peers.only_letter("s-1aaa");
    ASSERT_TRUE(letter);
    // The blanks around the typed text are gone from the delivered letter.
    EXPECT_EQ(letter->text, "check the build");
    EXPECT_TRUE(letter->by_person);
    // Moves the first letter out of `new`; with two files there only_letter would return nullopt
    // after the second send.
    letter_file_to_cur({*letter, "", peers.hub.peers_dir / "box" / "s-1aaa" / "new" / letter->id});

    peers.run(PeerJobSend{"api", "the answer", "m-0042"});
    letter = peers.only_letter("s-1aaa");
    ASSERT_TRUE(letter);
    EXPECT_FALSE(letter->by_person);
    EXPECT_EQ(letter->re, "m-0042");
}

TEST(PeerJobs, RefusalsAreNoticesWithTheLettersMark)
{
    JobPeers peers;
    // The hub is not registered yet, and that refusal comes first although no agent called api is
    // running either.
    peers.run(PeerJobSend{"api", "hi", ""});
    peers.hub.registered = true;
    peers.run(PeerJobSend{"", "hi", ""}); // no `to` refusal of its own: nothing matches it
    // No api is running here either, yet the notice is about the empty message, so the text is
    // checked before the recipient is looked up.
    peers.run(PeerJobSend{"api", "   ", ""});
    EXPECT_EQ(peers.reports,
              (std::vector<PeerJobReport>{
                  {Kind::Notice, "\u22a0 not sent: peers are not ready yet in this session"},
                  {Kind::Notice, "\u22a0 not sent: no agent \u00ab\u00bb; no other agent session is running"},
                  {Kind::Notice, "\u22a0 not sent: the message is empty"},
              }));
}

TEST(PeerJobs, RenameChecksTheNameAndTheLiveSessions)
{
    JobPeers peers;
    peers.live("s-1aaa", "api");
    // Cleared so that the check further down proves that it is the rename which sets it.
    peers.hub.named = false;
    const std::string not_a_name = " is not a name: 1 to 32 of a-z, 0-9, dot, dash, underscore";
    // One character over the limit of 32, a capital, a space and the empty name. Each gives a
    // single notice that quotes the name as typed.
    for (const std::string& bad : {std::string(33, 'a'), std::string("Shop"), std::string("my shop"), std::string()}) {
        peers.reports.clear();
        peers.run(PeerJobRename{bad});
        EXPECT_EQ(peers.reports, (std::vector<PeerJobReport>{{Kind::Notice, "\u00ab" + bad + "\u00bb" + not_a_name}}));
    }
    peers.reports.clear();
    // The name is well formed but taken by the live record planted above, so it is refused and
    // nothing is renamed.
    peers.run(PeerJobRename{"api"});
    EXPECT_EQ(peers.reports, (std::vector<PeerJobReport>{{Kind::Notice, "another running session is called \u00abapi\u00bb"}}));
    // Before the registration: the hub, the name file and the marker only.
    peers.reports.clear();
    // No registration pass has run in this test, so the mailbox folder that takes the name file
    // and the marker is made by hand.
    std::filesystem::create_directories(peers.hub.peers_dir / "box" / peers.hub.sid);
    peers.run(PeerJobRename{"sh~op"});
    // The order counts in this comparison: first the bare name as a Registered report, then the
    // sentence for the person.
    EXPECT_EQ(peers.reports, (std::vector<PeerJobReport>{{Kind::Registered, "sh~op"},
                                                         {Kind::Notice, "this session is \u00absh~op\u00bb to its peers"}}));
    EXPECT_TRUE(peers.hub.named);
    EXPECT_EQ(test::read_file(peers.hub.peers_dir / "box" / peers.hub.sid / "name"), "sh~op");
    EXPECT_TRUE(std::filesystem::exists(peers.hub.peers_dir / "box" / peers.hub.sid / "named"));
    EXPECT_FALSE(std::filesystem::exists(peers.hub.peers_dir / "live" / peers.hub.sid));
    // Registered: the presence is published at once under the new name.
    peers.hub.registered = true;
    // Only the flag was set, no registration pass was run, so the live record read below can come
    // from nothing but this rename.
    peers.run(PeerJobRename{"store"});
    const std::optional<PeerPresence> record =
        presence_parse(test::read_file(peers.hub.peers_dir / "live" / peers.hub.sid));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, "store");
}

// The job moves the file given in each InboxLetter from `new` to `cur` and reports nothing. The
// other fields may stay empty, as the model text does here.
TEST(PeerJobs, MarkReadFilesTheLettersIntoCur)
{
    JobPeers peers;
    const std::filesystem::path mailbox = peers.hub.peers_dir / "box" / peers.hub.sid;
    test::peer_file_put(mailbox / "new" / "m-1", "{}");
    std::filesystem::create_directories(mailbox / "cur");
    PeerLetter letter;
    letter.id = "m-1";
    peers.run(PeerJobMarkRead{{InboxLetter{letter, "", mailbox / "new" / "m-1"}}});
    EXPECT_TRUE(std::filesystem::exists(mailbox / "cur" / "m-1"));
    EXPECT_FALSE(std::filesystem::exists(mailbox / "new" / "m-1"));
    EXPECT_TRUE(peers.reports.empty());
}
