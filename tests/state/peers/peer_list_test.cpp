// Listing the peers of this machine: stale records swept, foreign leases, ended sessions' mailboxes.
#include "state/peers/peer_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include <unistd.h>

#include "tests/state/peers/peer_test_files.h"
#include "tests/support/temp_dir.h"

using namespace quarnel;
using namespace quarnel::state;

namespace {

// Writes presence records and mailboxes into a temporary peers folder and checks which of them the
// listing functions return and which files they delete. The time is an argument, so leases and
// ages are tested against this fixed clock without waiting. Peers::put chooses the file name apart
// from the sid inside the record, which lets a test store two files for one session. Listing has
// side effects: a call can sweep stale files, so checks that need those files come before it. The
// last tests cover the small text helpers and records whose sid cannot name a folder.
constexpr uint64_t NOW = 1'800'000'000'000;

PeerPresence record(std::string sid, std::string name)
{
    PeerPresence r;
    r.sid = std::move(sid);
    r.name = std::move(name);
    r.pid = 10;
    return r;
}

struct Peers {
    test::TempDir dir;
    Peers() { std::filesystem::create_directories(dir / "live"); }
    void put(const std::string& file, const PeerPresence& r)
    {
        // The stream is a temporary, closed at the end of this statement, so the record is on disk
        // before a test lists the folder.
        std::ofstream(dir / "live" / file, std::ios::binary) << presence_json(r);
    }
    bool has(const std::string& file) const { return std::filesystem::exists(dir / "live" / file); }
    std::vector<std::string> names(const std::vector<PeerPresence>& list) const
    {
        std::vector<std::string> out;
        for (const PeerPresence& r : list)
            out.push_back(r.name + "/" + r.sid);
        return out;
    }
};


} // namespace

TEST(PeerList, AMissingLiveFolderGivesEmptyLists)
{
    test::TempDir dir;
    EXPECT_TRUE(presence_list_dir(dir.path()).empty());
    EXPECT_TRUE(peers_live_local(dir.path(), NOW).empty());
    EXPECT_TRUE(peers_list(dir.path(), "me", HostIdentity{}, NOW).empty());
}

TEST(PeerList, SessionListSortsByNameSweepsStaleRecordsAndLeavesOutItsOwn)
{
    Peers p;
    p.put("b-1", record("b-1", "beta"));
    p.put("a-2", record("a-2", "alpha"));
    p.put("a-1", record("a-1", "alpha"));
    p.put("me", record("me", "own"));
    PeerPresence stale = record("old", "old");
    // The records made here share pid 10 and leave the start unset; this value is what marks this
    // one as stale.
    stale.start = 1;
    p.put("old", stale);
    p.put(".tmpfile", record("hidden", "hidden"));
    std::ofstream(p.dir / "live" / "junk") << "not a record";

    // Runs before peers_list because it reads without sweeping: the count of 5 still holds the
    // session's own record and the stale one that the next call deletes.
    EXPECT_EQ(presence_list_dir(p.dir.path()).size(), 5u); // the dot-file and the junk are no records
    // Sorted by name and, for equal names, by sid: a-2 was written before a-1 but comes after it.
    EXPECT_EQ(p.names(peers_list(p.dir.path(), "me", HostIdentity{}, NOW)),
              (std::vector<std::string>{"alpha/a-1", "alpha/a-2", "beta/b-1"}));
    EXPECT_FALSE(p.has("old"));
    // Files that are no records are passed over, not deleted; only the stale record went.
    EXPECT_TRUE(p.has("junk"));
    EXPECT_TRUE(p.has(".tmpfile"));
}

TEST(PeerList, ForeignRecordsCountOnlyWhileTheirLeaseHoldsAndAreSweptLater)
{
    Peers p;
    // A record of another host is judged by its lease. One that ends in the future is listed, one
    // lapsed by 44 s is hidden but kept, and at 45 s the file is swept. A lease of 0 is neither
    // listed nor swept.
    const auto foreign = [&](const std::string& sid, uint64_t lease) {
        PeerPresence r = record(sid, sid);
        r.host = "wsl:Debian";
        r.lease = lease;
        p.put(sid, r);
    };
    foreign("fresh", NOW + 1000);
    foreign("lapsed44", NOW - 44'000);
    foreign("lapsed45", NOW - 45'000);
    foreign("unleased", 0);
    PeerPresence own_host = record("here", "here");
    own_host.host = "linux";
    p.put("here", own_host);

    // This pass must come first. With other hosts not accepted their records are neither listed
    // nor swept, so lapsed45 is still there for the second pass to delete.
    HostIdentity closed;
    closed.other_hosts_accepted = false;
    EXPECT_EQ(p.names(peers_list(p.dir.path(), "me", closed, NOW)), (std::vector<std::string>{"here/here"}));
    EXPECT_TRUE(p.has("lapsed45"));

    HostIdentity open;
    open.other_hosts_accepted = true;
    const std::vector<PeerPresence> listed = peers_list(p.dir.path(), "me", open, NOW);
    EXPECT_EQ(p.names(listed), (std::vector<std::string>{"fresh/fresh", "here/here"}));
    EXPECT_EQ(listed[0].host, "wsl:Debian");
    EXPECT_EQ(listed[1].host, ""); // records of this host carry no host word
    EXPECT_TRUE(p.has("lapsed44"));
    EXPECT_FALSE(p.has("lapsed45"));
    EXPECT_TRUE(p.has("unleased"));
}

TEST(PeerList, LiveSessionsKeepOnePerSidAndHonourLeasesOfThisHost)
{
    Peers p;
    PeerPresence first = record("dup", "first");
    PeerPresence second = record("dup", "second");
    p.put("a-file", first);
    p.put("b-file", second);
    PeerPresence lapsed = record("lapsed", "lapsed");
    // On this host a lease that is set must still hold, even if by 1 ms. Records without one, like
    // the two called dup, are listed all the same, unlike the unleased foreign record above.
    lapsed.lease = NOW - 1;
    p.put("lapsed", lapsed);
    PeerPresence leased = record("leased", "leased");
    leased.lease = NOW + 1;
    p.put("leased", leased);
    EXPECT_EQ(p.names(peers_live_local(p.dir.path(), NOW)), (std::vector<std::string>{"first/dup", "leased/leased"}));
}

TEST(PeerList, AGoneRecordTakesOnlyTheFileItWasReadFrom)
{
    // A leftover copy of a running session's record, written by a process that is gone.
    Peers p;
    PeerPresence running = record("run", "running");
    running.pid = uint32_t(::getpid());
    p.put("run", running);
    PeerPresence leftover = record("run", "ghost");
    // Far above the pids Linux hands out, so no process can have it.
    leftover.pid = uint32_t(INT_MAX);
    // Shares the sid "run" with the running session. A sweep that built the path from the sid
    // would delete live/run; it has to remove the file the record came from. The second listing
    // confirms that the running record survived.
    p.put("0-leftover", leftover);
    EXPECT_EQ(p.names(peers_live_local(p.dir.path(), NOW)), (std::vector<std::string>{"running/run"}));
    EXPECT_TRUE(p.has("run"));
    EXPECT_FALSE(p.has("0-leftover"));
    EXPECT_EQ(p.names(peers_live_local(p.dir.path(), NOW)), (std::vector<std::string>{"running/run"}));
}

TEST(PeerList, RecentMailboxesAreThoseWhoseNameChangedWithinADay)
{
    Peers p;
    const auto mailbox = [&](const std::string& sid, const std::string& name, uint64_t changed) {
        std::filesystem::create_directories(p.dir / "box" / sid);
        std::ofstream(p.dir / "box" / sid / "name") << name;
        // Set after the write, which would otherwise move the time to the present.
        test::peer_file_mtime_set(p.dir / "box" / sid / "name", changed);
    };
    const uint64_t now = (NOW / 1000) * 1000;
    // Exactly 24 hours old still counts, one second more does not.
    mailbox("s-day", " zed\n", now - 86'400'000);
    mailbox("s-older", "old", now - 86'401'000);
    mailbox("s-live", "live", now);
    mailbox("me", "me", now);
    mailbox("s-empty", "", now);
    // The pairs are name and sid, ordered by name, so the empty name comes first. The name is
    // trimmed of its blank and newline. The caller's own mailbox and those in the live list are
    // left out.
    EXPECT_EQ(mailboxes_recent(p.dir.path(), "me", {record("s-live", "live")}, now),
              (std::vector<std::pair<std::string, std::string>>{{"", "s-empty"}, {"zed", "s-day"}}));
}

TEST(PeerList, AgeLabels)
{
    // Ages are rounded down to the largest unit that fits: 59'999 ms is 59 s, and one millisecond
    // short of a day is still 23 h.
    const std::vector<std::pair<uint64_t, std::string>> cases = {
        {59'999, "59s"}, {60'000, "1m"}, {3'599'999, "59m"}, {86'399'999, "23h"}, {86'400'000, "1d"}};
    for (const auto& [elapsed, label] : cases)
        EXPECT_EQ(age_label(NOW, NOW - elapsed), label);
    // A time ahead of the clock gives "0s"; an unsigned subtraction would wrap round to a huge
    // age.
    EXPECT_EQ(age_label(NOW, NOW + 5000), "0s");
}

TEST(PeerList, BroadcastStopTextNamesWhatWasNotAttempted)
{
    // The index is the recipient at which the broadcast stopped: names after it were not
    // attempted, and "(none)" stands for an empty rest. The refusal, if given, and the lines of
    // letters already sent follow on lines of their own.
    EXPECT_EQ(broadcast_stop_text({"a", "b", "c"}, 0, "not sent to a: full", {}),
              "broadcast stopped at a; not attempted: b, c\nnot sent to a: full");
    EXPECT_EQ(broadcast_stop_text({"a", "b"}, 1, std::nullopt, {"sent m-1 to a"}),
              "broadcast stopped at b; not attempted: (none)\nsent m-1 to a");
}

// The sid also names the mailbox folder under box, so one with a slash or ".." would lead out of
// it. The file names here are ordinary, which shows that the sid inside the record is what is
// checked.
TEST(PeerList, RecordsWhoseSidIsNoFolderNameAreLeftOut)
{
    Peers p;
    p.put("up", record("../../elsewhere", "up"));
    p.put("root", record("/tmp/elsewhere", "root"));
    p.put("dots", record("..", "dots"));
    p.put("fine", record("s-1", "fine"));
    EXPECT_EQ(p.names(peers_list(p.dir.path(), "me", HostIdentity{}, NOW)), (std::vector<std::string>{"fine/s-1"}));
}
