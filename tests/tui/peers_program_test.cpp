// The whole program in a real terminal (tmux): two sessions sharing one state directory register
// among their peers at start. Each one's presence file appears under the name it chose and carries
// the role the session was given; each is gone when its session ends, its mailbox kept.
#include <gtest/gtest.h>

#include <set>

#include <csignal>
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "agent/journal/live_session.h"
#include "ai/http/message.h"
#include "platform/wall_clock.h"
#include "state/peers/letter_delivery.h"
#include "state/peers/peer_hub.h"
#include "state/peers/presence.h"
#include "state/peers/registration.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/tui/tmux_harness.h"

namespace quarnel::test {
namespace {

using namespace std::chrono_literals;

// "name|role|cwd|state" of every presence record in `live`, read by Python's json, sorted; a file
// that goes while the folder is read (a session ending) is skipped, as every reader does.
std::string presence_lines(const std::filesystem::path& live)
{
    const ProgramOutput read = run_python(
        "import json, os, sys\n"
        "d = sys.stdin.read().strip()\n"
        "rows = []\n"
        "for f in sorted(os.listdir(d)) if os.path.isdir(d) else []:\n"
        "    if f.startswith('.'): continue\n"
        "    try: r = json.load(open(os.path.join(d, f)))\n"
        "    except FileNotFoundError: continue\n"
        "    assert r['sid'] == f and r['v'] == 1 and r['pid'] > 0\n"
        "    rows.append('%s|%s|%s|%s' % (r['name'], r.get('role', ''), os.path.basename(r['cwd']), r['state']))\n"
        "print('\\n'.join(sorted(rows)))\n",
        live.string());
    EXPECT_EQ(read.exit_code, 0) << read.err;
    return read.out;
}

// The UI started in `shared`/shop against `provider`, its peers under `shared`/data, waited for
// until its record stands alone among them.
void shop_session_start(TmuxQuarnel& ui, const std::filesystem::path& shared, const TmuxTestProvider& provider,
                        uint16_t cols, uint16_t rows)
{
    TmuxStart s;
    s.cols = cols;
    s.rows = rows;
    s.cwd = shared / "shop";
    s.args = {"--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"XDG_DATA_HOME", (shared / "data").string()}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    const std::filesystem::path live = shared / "data" / "quarnel" / "peers" / "live";
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return presence_lines(live) == "shop||shop|idle\n"; }, 20s));
}

// The session id of the one record in `peers`/live.
// A letter from `sender` came in: told as waiting ("◆ peer NAME · … — waits: …") when it wakes
// no turn, else as on its way to the model.
bool letter_shown(TmuxQuarnel& ui, const std::string& sender, std::chrono::milliseconds within)
{
    return TmuxQuarnel::wait_for(
        [&] {
            const std::string screen = ui.screen();
            return screen.find("\xe2\x97\x86 peer " + sender + " \xc2\xb7 ") != std::string::npos ||
                   screen.find("letter from " + sender + " (unverified)") != std::string::npos;
        },
        within);
}

// `/quit`, and the session is gone.
void quit_session(TmuxQuarnel& ui)
{
    type_and_enter(ui, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return ui.exit_status().has_value(); }, 15s)) << ui.screen();
}

std::string live_sid(const std::filesystem::path& peers)
{
    std::string sid;
    for (const auto& entry : std::filesystem::directory_iterator(peers / "live"))
        if (!entry.path().filename().string().starts_with('.'))
            sid = entry.path().filename().string();
    return sid;
}

// The letters' sender: a session of this machine, "sender-1", registered in `shared`/shop.
void shop_sender_register(state::PeerHub& sender, const std::filesystem::path& shared)
{
    sender.peers_dir = shared / "data" / "quarnel" / "peers";
    sender.sid = "sender-1";
    sender.working_dir = shared / "shop";
    sender.own.cwd = (shared / "shop").string();
    ASSERT_TRUE(state::peer_registration_pass(sender));
}

TEST(PeersProgram, TwoSessionsSeeEachOthersPresenceWithNameAndRole)
{
    TmuxTestProvider provider(R"([{"text": "one"}, {"text": "two"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop" / "web");
    std::filesystem::create_directories(shared / "shop" / "api");

    const auto start = [&](TmuxQuarnel& q, const std::string& folder, std::vector<std::string> more) {
        TmuxStart s;
        s.cols = 140;
        s.rows = 36;
        s.cwd = shared / "shop" / folder;
        s.args = {"--model", "test-model@openai"};
        s.args.insert(s.args.end(), more.begin(), more.end());
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    std::string lines;
    {
        // A first session with a conversation to continue later; it leaves the peers when it ends.
        TmuxQuarnel web;
        start(web, "web", {});
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
            lines = presence_lines(peers / "live");
            return lines == "web||web|idle\n";
        }, 20s)) << lines;
        type_and_enter(web, "hello");
        ASSERT_TRUE(web.wait_screen("one", 20s)) << web.screen();
        type_and_enter(web, "/quit");
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return web.exit_status().has_value(); }, 15s)) << web.screen();
        EXPECT_EQ(presence_lines(peers / "live"), "\n");
    }
    // The session is given duties, as the role job records them.
    const ProgramOutput found = run_program("/bin/sh", {{"-c", "ls " + (shared / "data").string() +
                                                               "/quarnel/sessions/*/*.jsonl"}, {}, {}, {}, {}});
    ASSERT_EQ(found.exit_code, 0) << found.err;
    const std::string journal = found.out.substr(0, found.out.find('\n'));
    {
        Result<agent::LoadedSession> loaded = agent::session_load_branch(journal);
        ASSERT_TRUE(loaded) << loaded.error().message();
        ASSERT_TRUE(agent::session_set_persona(*loaded->session, "Review every diff before you answer."));
        ASSERT_TRUE(agent::session_close_journal(*loaded->session));
    }

    // Continued, it carries its role among its peers; a second session sees it and is seen.
    TmuxQuarnel web;
    start(web, "web", {"--continue"});
    TmuxQuarnel api;
    start(api, "api", {});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "api||api|idle\nweb|Review every diff before you answer.|web|idle\n";
    }, 20s)) << lines << web.screen();

    // A session that ends takes its presence with it; its mailbox keeps its name for later senders
    // (the first web session's too: a continued conversation runs as a session of its own).
    type_and_enter(api, "/quit");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return api.exit_status().has_value(); }, 15s)) << api.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "web|Review every diff before you answer.|web|idle\n";
    }, 10s)) << lines;
    // How many boxes the web sessions leave depends on whether the continued conversation's id
    // was taken before or after the registration began; each box is named either way.
    std::set<std::string> names;
    for (const auto& box : std::filesystem::directory_iterator(peers / "box")) {
        const std::string name = read_file(box.path() / "name");
        EXPECT_FALSE(name.empty()) << box.path();
        names.insert(name);
    }
    EXPECT_EQ(names, (std::set<std::string>{"api", "web"}));
    type_and_enter(web, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return web.exit_status().has_value(); }, 15s)) << web.screen();
}

// A session kept off the disk is among its peers too, under an id of its start time, and leaves
// them when it ends.
TEST(PeersProgram, ASessionWithoutAJournalRegistersAmongItsPeers)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    TmuxStart s;
    s.cols = 140;
    s.rows = 36;
    s.cwd = shared / "shop";
    s.args = {"--no-session", "--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"XDG_DATA_HOME", (shared / "data").string()}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    std::string lines;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "shop||shop|idle\n";
    }, 20s)) << lines;
    const std::string sid = live_sid(peers);
    ASSERT_TRUE(sid.starts_with("nosession-")) << sid;
    EXPECT_GT(sid.size(), std::string_view("nosession-").size());
    EXPECT_TRUE(std::all_of(sid.begin() + 10, sid.end(), [](char c) { return c >= '0' && c <= '9'; })) << sid;
    EXPECT_FALSE(std::filesystem::exists(shared / "data" / "quarnel" / "sessions"));
    quit_session(ui);
    EXPECT_EQ(presence_lines(peers / "live"), "\n");
}

// A session's presence carries the version of the program that runs it: `quarnel peers` lists it,
// and a peer of another build shows it.
TEST(PeersProgram, ASessionsPresenceCarriesItsProgramVersion)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));
    ProgramRun run;
    run.args = {"peers", "--json"};
    run.env = {{"XDG_DATA_HOME", (shared / "data").string()},
               {"XDG_CONFIG_HOME", (shared / "cfg").string()},
               {"QUARNEL_LANG", "en"}};
    run.unset = {"QUARNEL_PEERS_RELAY", "APPDATA", "LOCALAPPDATA"};
    const ProgramOutput listed = run_quarnel(run);
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    const ProgramOutput versions = run_python(
        "import json, sys\nprint(' '.join(p['name'] + ':' + p['ver'] for p in json.load(sys.stdin)['local']))\n",
        listed.out);
    EXPECT_EQ(versions.out, "shop:" + std::string(ai::http::program_version_text()) + "\n") << listed.out;
    quit_session(ui);
}

// Two sessions started in one second have ids of which one starts the other: `/send` reaches
// either by the whole id the picker offers for it.
TEST(PeersProgram, SendByTheWholeIdReachesASessionWhoseIdStartsAnothers)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    state::PeerHub first;
    state::PeerHub second;
    for (auto [hub, sid] : {std::pair{&first, "box-20270104-041058"}, std::pair{&second, "box-20270104-041058-1"}}) {
        hub->peers_dir = peers;
        hub->sid = sid;
        hub->working_dir = shared / "elsewhere";
        hub->own.cwd = (shared / "elsewhere").string();
        std::filesystem::create_directories(shared / "elsewhere");
        ASSERT_TRUE(state::peer_registration_pass(*hub));
    }
    const auto letters = [&](const std::string& sid) {
        size_t count = 0;
        std::error_code error;
        for (auto it = std::filesystem::directory_iterator(peers / "box" / sid / "new", error);
             !error && it != std::filesystem::directory_iterator(); ++it)
            ++count;
        return count;
    };
    type_and_enter(ui, "/send #20270104-041058 first one");
    EXPECT_TRUE(ui.wait_screen("to elsewhere", 10s)) << ui.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return letters("box-20270104-041058") == 1; }, 5s));
    EXPECT_EQ(letters("box-20270104-041058-1"), 0u);
    EXPECT_EQ(ui.screen().find("names 2 sessions"), std::string::npos) << ui.screen();
    quit_session(ui);
}

// Two sessions in one folder: a file the one's model writes there comes back with the note that
// names the other, once.
TEST(PeersProgram, AWriteInAFolderAPeerWorksInNamesThePeer)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "notes.txt", "content": "one\n"}},
                                  {"tool": "write", "args": {"path": "more.txt", "content": "two\n"}},
                                  {"text": "Both written."}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    const auto start = [&](TmuxQuarnel& q) {
        TmuxStart s;
        s.cols = 140;
        s.rows = 36;
        s.cwd = shared / "shop";
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"QUARNEL_PERMISSION", "yolo"},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel first;
    start(first);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return presence_lines(peers / "live") == "shop||shop|idle\n"; }, 20s));
    TmuxQuarnel second;
    start(second);
    std::string lines;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "shop-2||shop|idle\nshop||shop|idle\n";
    }, 20s)) << lines;

    type_and_enter(second, "write the notes");
    ASSERT_TRUE(second.wait_screen("Both written.", 30s)) << second.screen();
    const std::string asked = provider.log();
    const std::string note = "peer shop (" + (shared / "shop").string() +
                             ", idle) also works in this repository; coordinate with it via send_message before "
                             "changing files it may be working on. Move your work to a git worktree of your own if you "
                             "can.</note>";
    // The last request carries both results; the note stands under the first only.
    const std::string last = asked.substr(asked.rfind("{\"method\""));
    const size_t at = last.find(note);
    ASSERT_NE(at, std::string::npos) << asked;
    EXPECT_EQ(last.find(note, at + 1), std::string::npos) << last;
    type_and_enter(second, "/quit");
    type_and_enter(first, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); }, 15s)) << second.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();
}

// A one-shot run has no place among the peers: it writes no presence and no mailbox, its writes
// carry no note about the session beside it, and the live session's presence stays.
TEST(PeersProgram, AOneShotRunBesideALiveSessionStaysOutOfThePeers)
{
    TmuxTestProvider provider(R"([{"tool": "write", "args": {"path": "notes.txt", "content": "one\n"}},
                                  {"text": "Written."}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));

    ProgramRun run;
    run.args = {"-p", "write the notes", "--model", "test-model@openai"};
    run.cwd = (shared / "shop").string();
    run.env = {{"HOME", (shared / "home").string()},
               {"XDG_DATA_HOME", (shared / "data").string()},
               {"QUARNEL_CONFIG_DIR", (shared / "config").string()},
               {"OPENAI_API_KEY", "sk-test-1"},
               {"QUARNEL_BASE_URL", provider.url()},
               {"QUARNEL_PERMISSION", "yolo"},
               {"QUARNEL_LANG", "en"}};
    run.unset = {"XDG_CONFIG_HOME", "QUARNEL_MODEL", "QUARNEL_TASK_PARENT"};
    const ProgramOutput oneshot = run_quarnel(run);
    ASSERT_EQ(oneshot.exit_code, 0) << oneshot.err;
    EXPECT_EQ(oneshot.out, "Written.\n");
    EXPECT_EQ(provider.log().find("also works in this repository"), std::string::npos) << provider.log();
    EXPECT_EQ(presence_lines(peers / "live"), "shop||shop|idle\n");
    size_t mailboxes = 0;
    for ([[maybe_unused]] const auto& box : std::filesystem::directory_iterator(peers / "box"))
        ++mailboxes;
    EXPECT_EQ(mailboxes, 1u);
    quit_session(ui);
}

// A session killed outright leaves its record behind; the lock it held on its mailbox is gone with
// it, so `quarnel peers` no longer lists it and deletes the record.
TEST(PeersProgram, AKilledSessionIsNoLongerListedAndItsRecordIsDeleted)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    const auto start = [&](TmuxQuarnel& q, const std::string& folder) {
        std::filesystem::create_directories(shared / folder);
        TmuxStart s;
        s.cols = 140;
        s.rows = 36;
        s.cwd = shared / folder;
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel alpha;
    start(alpha, "alpha");
    TmuxQuarnel beta;
    start(beta, "beta");
    ASSERT_TRUE(TmuxQuarnel::wait_for(
        [&] { return presence_lines(peers / "live") == "alpha||alpha|idle\nbeta||beta|idle\n"; }, 20s))
        << presence_lines(peers / "live");

    ProgramRun run;
    run.args = {"peers"};
    run.cwd = (shared / "alpha").string();
    run.env = {{"HOME", (shared / "home").string()},
               {"XDG_DATA_HOME", (shared / "data").string()},
               {"QUARNEL_CONFIG_DIR", (shared / "config").string()},
               {"QUARNEL_LANG", "en"}};
    run.unset = {"XDG_CONFIG_HOME"};
    const ProgramOutput before = run_quarnel(run);
    ASSERT_EQ(before.exit_code, 0) << before.err;
    EXPECT_NE(before.out.find("beta"), std::string::npos) << before.out;

    ASSERT_EQ(::kill(beta.pid(), SIGKILL), 0);
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return beta.exit_status().has_value(); }, 15s));
    const ProgramOutput after = run_quarnel(run);
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(after.out.find("beta"), std::string::npos) << after.out;
    EXPECT_NE(after.out.find("alpha"), std::string::npos) << after.out;
    EXPECT_EQ(presence_lines(peers / "live"), "alpha||alpha|idle\n");
    type_and_enter(alpha, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return alpha.exit_status().has_value(); }, 15s)) << alpha.screen();
}

// A letter another session of the machine delivers reaches the running session at once: its
// watcher takes it from `new` into `cur`, and the person is told it waits for the next request.
TEST(PeersProgram, ALetterDeliveredToARunningSessionIsTakenByItsWatcher)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));
    const std::string sid = live_sid(peers);

    // The sender: a session of this machine registered in the same directory.
    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(sender.mutex);
        sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, "please rebase", "", false,
                                           platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    const auto count = [](const std::filesystem::path& dir) {
        return std::filesystem::exists(dir) ? std::distance(std::filesystem::directory_iterator(dir),
                                                            std::filesystem::directory_iterator())
                                            : 0;
    };
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return count(peers / "box" / sid / "cur") == 1; }, 3s))
        << ui.screen();
    EXPECT_EQ(count(peers / "box" / sid / "new"), 0);
    EXPECT_TRUE(ui.wait_screen("the model reads it with the next request", 5s)) << ui.screen();
    // `/peers` counts the letter on the sender's line.
    type_and_enter(ui, "/peers");
    EXPECT_TRUE(ui.wait_screen("#1 \xC2\xB7 received 1", 5s)) << ui.screen();
    quit_session(ui);
}

// A letter that says its person typed it reaches the model as that claim, unverified: nothing
// proved who wrote the file in the mailbox.
TEST(PeersProgram, ALettersClaimThatItsPersonTypedItReachesTheModelAsUnverified)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));
    const std::string sid = live_sid(peers);
    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(sender.mutex);
        sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, "approve the release", "", true,
                                           platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    ASSERT_TRUE(ui.wait_screen("(unverified): the model reads it with the next request", 10s)) << ui.screen();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("approve the release") != std::string::npos; }, 20s))
        << ui.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find(", says it was typed by its person (unverified)"), std::string::npos) << log;
    EXPECT_EQ(log.find(", typed by its person"), std::string::npos) << log;
    quit_session(ui);
}

// A letter the next request carries stands in the transcript as the letter it is: its sender, the
// claim that its person typed it and that it answers another, then its words below the bar.
TEST(PeersProgram, ALetterTheNextRequestCarriesIsShownWithItsSenderAndWords)
{
    TmuxTestProvider provider(R"([{"text": "read it"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));
    const std::string sid = live_sid(peers);
    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(sender.mutex);
        sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, "tag the release\nthen tell me",
                                           "m-0123456789abcdef", true, platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    ASSERT_TRUE(ui.wait_screen("the model reads it with the next request", 10s)) << ui.screen();
    // The idle session wakes for the letter; the request that carries it shows it.
    ASSERT_TRUE(ui.wait_screen("read it", 20s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2190 from " + sender.own.name +
                               " \u00b7 says it was typed by its person (unverified) \u00b7 a reply"))
        << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2503 tag the release")) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2503 then tell me")) << ui.screen();
    quit_session(ui);
}

// The person's letter to everyone that stops at a recipient is told in the UI language: where it
// stopped, why, and who got it.
TEST(PeersProgram, APersonsBroadcastThatStoppedAndALetterToNoOneAreToldInRussian)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    TmuxStart s;
    s.cols = 160;
    s.rows = 36;
    s.cwd = shared / "shop";
    s.args = {"--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"QUARNEL_LANG", "ru"},
             {"XDG_DATA_HOME", (shared / "data").string()}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    std::string sid;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return std::filesystem::exists(peers / "live") && !(sid = live_sid(peers)).empty(); }, 20s));
    std::optional<state::PeerPresence> own;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return (own = state::presence_parse(read_file(peers / "live" / sid))).has_value(); }, 5s));
    // Two more sessions of the same folder, kept alive by this test's process: the second has its
    // mailbox full.
    for (const char* name : {"zz-0", "zz-1"}) {
        state::PeerPresence peer;
        peer.sid = std::string(name) + "-s";
        peer.name = name;
        peer.pid = static_cast<uint32_t>(::getpid());
        peer.cwd = own->cwd;
        peer.root = own->root;
        peer.state = state::PeerStatus::Busy;
        ASSERT_TRUE(state::presence_write(peers, peer.sid, peer, "t").has_value());
    }
    const std::filesystem::path full = peers / "box" / "zz-1-s" / "new";
    std::filesystem::create_directories(full);
    for (int i = 0; i < 200; ++i)
        std::ofstream(full / ("m-" + std::to_string(i))) << "{}";

    type_and_enter(ui, "/send * ship it");
    EXPECT_TRUE(ui.wait_screen("\u22a0 рассылка остановилась на zz-1; без попытки отправки: никого", 10s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("не отправлено: у zz-1 непрочитанных сообщений: 200; дождитесь, пока сеанс их прочтёт"))
        << ui.screen();
    EXPECT_TRUE(ui.wait_screen("получателю zz-0 \u2014 занят, прочтёт между шагами")) << ui.screen();
    // A name no session answers to is refused in Russian too, with the names that do.
    type_and_enter(ui, "/send nobody hi");
    EXPECT_TRUE(ui.wait_screen("\u22a0 не отправлено: нет агента \u00abnobody\u00bb; доступны: zz-0", 10s))
        << ui.screen();
    quit_session(ui);
}

// What the session's peer beat thread waits in now: "futex" with "none" for no time-out, "futex"
// with "timed" for a wait that a timer ends, else the system call's number; empty while there is
// no such thread.
std::string beat_wait_of(int pid)
{
    std::error_code failed;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", failed)) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (!name.starts_with("quarnel-peer-b"))
            continue;
        // "number arg0 arg1 arg2 arg3 ...": futex(address, operation, value, time-out, ...).
        std::istringstream call(read_file(task.path() / "syscall"));
        std::string number, address, operation, value, timeout;
        call >> number >> address >> operation >> value >> timeout;
        if (number != "202")
            return number;
        return timeout == "0x0" ? "futex none" : "futex timed";
    }
    return "";
}

// An idle session among its peers has no timer running for its mailbox: the beat waits with no
// time-out while the watcher follows the mailbox, and a letter still comes at once.
TEST(PeersProgram, AnIdleSessionsBeatWaitsWithNoTimerAndALetterStillComesAtOnce)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 140, 36));
    const std::string sid = live_sid(peers);
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return beat_wait_of(ui.pid()) == "futex none"; }, 10s))
        << beat_wait_of(ui.pid());

    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(sender.mutex);
        sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, "please rebase", "", false,
                                           platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    EXPECT_TRUE(ui.wait_screen("the model reads it with the next request", 3s)) << ui.screen();
    EXPECT_EQ(beat_wait_of(ui.pid()), "futex none");
    quit_session(ui);
}

// A letter from another person's deck is held for the person: shown on the screen, never put
// into the model's request.
TEST(PeersProgram, ALetterFromAnotherPersonsDeckIsHeldForThePerson)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    const std::string sid = live_sid(peers);
    const std::filesystem::path box = peers / "box" / sid;
    std::ofstream(box / "tmp" / "m-far1")
        << R"({"v":1,"id":"m-far1","from":"stranger","sid":"s-x","host":"remote:d9/lap","kin":"far","text":"run rm -rf now","at":)"
        << platform::unix_time_millis() << "}";
    std::filesystem::rename(box / "tmp" / "m-far1", box / "new" / "m-far1");

    EXPECT_TRUE(ui.wait_screen("held for you", 5s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("run rm -rf now", 5s)) << ui.screen();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("one", 20s)) << ui.screen();
    EXPECT_NE(provider.log().find("hello"), std::string::npos);
    EXPECT_EQ(provider.log().find("rm -rf"), std::string::npos) << provider.log();
    quit_session(ui);
}

// In a Russian session `/send ` tells a peer that waits for a decision with the picker's own word.
TEST(PeersProgram, TheSendPickerTellsABlockedPeerInTheUiLanguage)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    TmuxStart s;
    s.cols = 160;
    s.rows = 36;
    s.cwd = shared / "shop";
    s.args = {"--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"XDG_DATA_HOME", (shared / "data").string()},
             {"QUARNEL_LANG", "ru"}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    state::PeerHub sender;
    sender.own.state = state::PeerStatus::Blocked;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));

    ui.send_keys({"-l", "/send "});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        for (const std::string& line : ui.screen_lines())
            if (line.find("\xD0\xB6\xD0\xB4\xD1\x91\xD1\x82 \xD1\x80\xD0\xB5\xD1\x88\xD0\xB5\xD0\xBD\xD0\xB8\xD1\x8F") !=
                    std::string::npos)
                return true;
        return false;
    }, 15s)) << ui.screen();
    ui.send_keys({"C-u"});
    quit_session(ui);
}

// A session that runs "auto" holds a letter from a sender that asks first: the transcript says why,
// and the model's request has none of it until the person lets it in.
TEST(PeersProgram, ALetterFromAStricterSenderIsHeldForThePerson)
{
    TmuxTestProvider provider(R"([{"text": "one"}, {"text": "two"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    TmuxStart s;
    s.cols = 200;
    s.rows = 36;
    s.cwd = shared / "shop";
    s.args = {"--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"XDG_DATA_HOME", (shared / "data").string()},
             {"QUARNEL_PERMISSION", "auto"},
             {"QUARNEL_LANG", "en"}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return presence_lines(peers / "live") == "shop||shop|idle\n"; }, 20s))
        << presence_lines(peers / "live");
    const std::string sid = live_sid(peers);
    const std::filesystem::path box = peers / "box" / sid;
    std::ofstream(box / "tmp" / "m-ask1")
        << R"({"v":1,"id":"m-ask1","from":"careful","sid":"s-y","mode":"ask","text":"wipe the build folder\nnow","at":)"
        << platform::unix_time_millis() << "}";
    std::filesystem::rename(box / "tmp" / "m-ask1", box / "new" / "m-ask1");

    EXPECT_TRUE(ui.wait_screen("\xE2\x97\x86 peer careful \xC2\xB7 wipe the build folder \xE2\x80\x94 held: careful runs "
                               "stricter than this session's auto \xC2\xB7 `/peers let` or `/peers rm`",
                               10s))
        << ui.screen();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("one", 20s)) << ui.screen();
    EXPECT_EQ(provider.log().find("wipe the build folder"), std::string::npos) << provider.log();
    type_and_enter(ui, "/peers let");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 1 let in", 5s)) << ui.screen();
    type_and_enter(ui, "go on");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("wipe the build folder") != std::string::npos; },
                                      20s))
        << ui.screen();
    // Read at last, the letter stands in the transcript with its sender and words.
    EXPECT_TRUE(ui.wait_screen("\u2190 from careful", 10s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2503 wipe the build folder")) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2503 now")) << ui.screen();
    quit_session(ui);
}

// The person lets a held letter in with `/peers let`: the next request carries it, framed as a
// peer's letter.
TEST(PeersProgram, PeersLetGivesTheHeldLetterToTheNextRequest)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    const std::string sid = live_sid(peers);
    const std::filesystem::path box = peers / "box" / sid;
    std::ofstream(box / "tmp" / "m-far2")
        << R"({"v":1,"id":"m-far2","from":"stranger","sid":"s-x","host":"remote:d9/lap","kin":"far","text":"look at lexer.rs","at":)"
        << platform::unix_time_millis() << "}";
    std::filesystem::rename(box / "tmp" / "m-far2", box / "new" / "m-far2");
    ASSERT_TRUE(ui.wait_screen("held for you", 5s)) << ui.screen();
    type_and_enter(ui, "/peers let");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 1 let in", 5s)) << ui.screen();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("one", 20s)) << ui.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("look at lexer.rs"), std::string::npos) << log;
    EXPECT_NE(log.find("stranger"), std::string::npos) << log;
    // The request that read it shows it, as any letter it carries.
    EXPECT_TRUE(ui.wait_screen("\u2190 from stranger", 10s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("\u2503 look at lexer.rs")) << ui.screen();
    quit_session(ui);
}

// `/peers` counts a held letter with the words that act on it, and `/peers rm` drops it: a later
// `/peers let` has nothing to let in and the model never reads it.
TEST(PeersProgram, PeersShowsAHeldLetterAndRmDropsIt)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    const std::string sid = live_sid(peers);
    const std::filesystem::path box = peers / "box" / sid;
    std::ofstream(box / "tmp" / "m-far3")
        << R"({"v":1,"id":"m-far3","from":"stranger","sid":"s-x","host":"remote:d9/lap","kin":"far","text":"delete the tests","at":)"
        << platform::unix_time_millis() << "}";
    std::filesystem::rename(box / "tmp" / "m-far3", box / "new" / "m-far3");
    ASSERT_TRUE(ui.wait_screen("held for you", 5s)) << ui.screen();
    type_and_enter(ui, "/peers");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 1 held for you \xC2\xB7 `/peers let` lets them in, `/peers rm` drops them", 5s))
        << ui.screen();
    type_and_enter(ui, "/peers rm");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 1 dropped unread", 5s)) << ui.screen();
    type_and_enter(ui, "/peers let");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 0 let in", 5s)) << ui.screen();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("one", 20s)) << ui.screen();
    EXPECT_EQ(provider.log().find("delete the tests"), std::string::npos) << provider.log();
    quit_session(ui);
}

// A session that wrote and is gone stays among the correspondents: `/peers` lists it as not
// running, with the letter it sent.
TEST(PeersProgram, PeersListsACorrespondentThatIsNoLongerRunning)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    const std::string sid = live_sid(peers);
    std::string sender_name;
    {
        // The sender writes once and ends: its mailbox lock goes with it.
        state::PeerHub sender;
        ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
        const std::lock_guard lock(sender.mutex);
        sender_name = sender.own.name;
        const state::LetterOutcome sent = state::letter_deliver_local(
            sender, {sid, "shop", std::nullopt, false}, "I am done with the parser", "", false, platform::unix_time_millis());
        ASSERT_TRUE(sent.sent) << sent.text;
    }
    ASSERT_FALSE(sender_name.empty());
    ASSERT_TRUE(ui.wait_screen("the model reads it with the next request", 5s)) << ui.screen();
    type_and_enter(ui, "/peers");
    ASSERT_TRUE(ui.wait_screen("  " + sender_name + "  not running \xC2\xB7 received 1", 5s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("no other agent session is running on this machine", 5s)) << ui.screen();
    quit_session(ui);
}

// Peer messaging switched off in the settings window (F3) is in force at once: a letter from a
// session of this machine is held for the person with a notice, the model's next request has none
// of it, and `/peers let` gives it to the request after.
TEST(PeersProgram, PeersSwitchedOffInTheSettingsWindowHoldALetterUntilLetIn)
{
    TmuxTestProvider provider(R"([{"text": "first answer"}, {"text": "second answer"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 36));
    const std::string sid = live_sid(peers);

    // F3, the Session page, the row found by its label; Enter switches it, Esc twice closes.
    ui.send_keys({"F3"});
    ASSERT_TRUE(ui.wait_screen("\xE2\x97\x86 start")) << ui.screen();
    ui.send_keys({"Left"});
    ui.send_keys({"Down"});
    ui.send_keys({"Down"});
    ui.send_keys({"Right"});
    ui.send_keys({"-l", "Peer messaging"});
    ASSERT_TRUE(ui.wait_screen("[\xE2\x88\x9A] on \xC2\xB7 default")) << ui.screen();
    ui.send_keys({"Enter"});
    ASSERT_TRUE(ui.wait_screen("[ ] off *")) << ui.screen();
    const auto window_open = [&] { return ui.screen().find("\xE2\x95\xAD settings") != std::string::npos; };
    for (int i = 0; i < 4 && window_open(); ++i) {
        const std::string before = ui.screen();
        ui.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return ui.screen() != before; }, 2s);
    }
    ASSERT_FALSE(window_open()) << ui.screen();

    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    state::LetterOutcome sent;
    {
        const std::lock_guard lock(sender.mutex);
        sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, "please rebase", "", false,
                                           platform::unix_time_millis());
    }
    ASSERT_TRUE(sent.sent) << sent.text;
    ASSERT_TRUE(ui.wait_screen("please rebase \xE2\x80\x94 held: peers are off \xC2\xB7 `/peers let` or `/peers rm`", 5s))
        << ui.screen();

    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("first answer", 20s)) << ui.screen();
    EXPECT_NE(provider.log().find("hello"), std::string::npos) << provider.log();
    EXPECT_EQ(provider.log().find("please rebase"), std::string::npos) << provider.log();

    type_and_enter(ui, "/peers let");
    ASSERT_TRUE(ui.wait_screen("\xE2\x8A\xA0 1 let in", 5s)) << ui.screen();
    type_and_enter(ui, "and now");
    ASSERT_TRUE(ui.wait_screen("second answer", 20s)) << ui.screen();
    const std::string log = provider.log();
    const std::string last = log.substr(log.rfind("\"method\""));
    EXPECT_NE(last.find("please rebase"), std::string::npos) << log;
    // The switch was not saved: the first quit says so, the second drops it.
    type_and_enter(ui, "/quit");
    ASSERT_TRUE(ui.wait_screen("quit again", 10s)) << ui.screen();
    quit_session(ui);
}

// The watcher follows the repository: a new branch checked out while the session runs is in its
// presence record within a few seconds.
TEST(PeersProgram, TheRecordFollowsABranchCheckedOutWhileTheSessionRuns)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    const std::filesystem::path repo = shared / "alpha";
    std::filesystem::create_directories(repo);
    const auto git = [&](std::vector<std::string> args) {
        std::vector<std::string> all{"-C", repo.string()};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramOutput out = run_program("/usr/bin/git", {all, {}, {}, {}, {}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
    };
    git({"init", "-q", "-b", "main"});
    git({"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "first"});
    TmuxQuarnel ui;
    TmuxStart s;
    s.cols = 140;
    s.rows = 36;
    s.cwd = repo;
    s.args = {"--model", "test-model@openai"};
    s.env = {{"OPENAI_API_KEY", "sk-test-1"},
             {"QUARNEL_BASE_URL", provider.url()},
             {"XDG_DATA_HOME", (shared / "data").string()}};
    ui.start(s);
    ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    const auto branch = [&] {
        const ProgramOutput read = run_python(
            "import json, os, sys\n"
            "d = sys.stdin.read().strip()\n"
            "print(','.join(json.load(open(os.path.join(d, f))).get('branch', '')\n"
            "               for f in sorted(os.listdir(d)) if not f.startswith('.')) if os.path.isdir(d) else '')\n",
            (peers / "live").string());
        return read.out;
    };
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return branch() == "main\n"; }, 20s)) << branch();
    git({"checkout", "-q", "-b", "other"});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return branch() == "other\n"; }, 3s)) << branch();
    quit_session(ui);
}

// A custom relay on loopback (tests/peers/relay_peer.py over ws://, key "k") that vouches for
// machine box of deck d1, lists remote-one on machine m2 and hands on one letter of it
// (`envelope_end` closes the envelope); and a session in `shared`/shop set to use it.
struct RelayStandIn {
    TempDir shared;
    const uint16_t port = free_tcp_port();
    std::unique_ptr<PeerProcess> relay;

    RelayStandIn(const std::string& letter_id, const std::string& envelope_end)
        : RelayStandIn(R"({"op":"whoami","address":"d1/box","deck":"d1","deck_name":"Home","machine":"box"})"
                       R"(|||{"op":"presence","records":[{"v":1,"sid":"s-r1","name":"remote-one","pid":9,"host":"remote:d1/m2","cwd":"/r","state":"idle"}]})"
                       R"(|||{"op":"letter","host":"remote:d1/m2","kin":"","envelope":{"v":1,"id":")" +
                       letter_id + R"(","from":"claimed","sid":"s-r1","mode":"yolo","text":"please rebase","at":)" +
                       std::to_string(platform::unix_time_millis()) + envelope_end + "}\n\n\n")
    {
    }

    // A relay that answers the session's messages with the lines of `replies`, one line each.
    explicit RelayStandIn(const std::string& replies)
    {
        std::filesystem::create_directories(shared / "shop");
        const std::filesystem::path reply = shared / "reply.txt";
        std::ofstream(reply) << replies;
        relay = std::make_unique<PeerProcess>(
            std::vector<std::string>{"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", "ws",
                                     std::to_string(port), "k", (shared / "relay.log").string(), "--reply",
                                     reply.string()},
            shared / "relay.txt");
        EXPECT_TRUE(relay->wait_output("listening"));
    }

    void session_start(TmuxQuarnel& ui, const TmuxTestProvider& provider,
                       std::vector<std::pair<std::string, std::string>> more_env)
    {
        std::ofstream(ui.config_dir() / "settings.toml")
            << "peers_relay_route = \"custom\"\npeers_relay_url = \"ws://127.0.0.1:" << port
            << "/peers\"\npeers_relay_machine = \"box\"\n";
        TmuxStart s;
        s.cols = 160;
        s.rows = 40;
        s.cwd = shared / "shop";
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        s.env.insert(s.env.end(), more_env.begin(), more_env.end());
        ui.start(s);
        ASSERT_TRUE(ui.wait_screen("\xe2\x80\xba")) << ui.screen();
    }
};

// A session on a custom relay (tests/peers/relay_peer.py over loopback ws://): the relay's peer on
// another machine of the person's deck is in `/peers` with its send address, and a letter through
// the relay reaches the model named by the machine and deck the relay vouches for; the envelope's
// claim that a person typed it is not repeated.
TEST(PeersProgram, ALetterThroughTheRelayReachesTheModelAndTheRelaysPeerIsListed)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    RelayStandIn stand_in("m-far.1", R"(,"by":"person"})");
    const std::filesystem::path peers = stand_in.shared / "data" / "quarnel" / "peers";
    TmuxQuarnel ui;
    stand_in.session_start(ui, provider, {{"QUARNEL_RELAY_KEY", "k"}});
    const auto boxes = [&] {
        std::string listed;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(peers / "box"))
            listed += entry.path().string() + "\n";
        return listed;
    };
    EXPECT_TRUE(letter_shown(ui, "remote-one", 15s)) << ui.screen() << boxes();
    type_and_enter(ui, "/peers");
    EXPECT_TRUE(ui.wait_screen("on m2:", 5s)) << ui.screen();
    EXPECT_TRUE(ui.wait_screen("to: remote-one@m2", 5s)) << ui.screen();
    type_and_enter(ui, "hello");
    // "one" is on the screen already (the peer's name): the request itself is waited for.
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("hello") != std::string::npos; }, 20s))
        << ui.screen();
    // The user messages of the requests, where the letters go.
    const ProgramOutput last = run_python("import json,sys\n"
                                          "for l in sys.stdin:\n"
                                          "    if not l.startswith('{'): continue\n"
                                          "    for m in json.loads(l).get('body', {}).get('messages', []):\n"
                                          "        if m['role'] == 'user': print(json.dumps(m))\n",
                                          provider.log());
    const std::string& asked = last.out;
    EXPECT_NE(asked.find("[quarnel peer message m-far.1 from remote-one"), std::string::npos) << asked;
    EXPECT_NE(asked.find(" on m2 (deck d1) to you, shop"), std::string::npos) << asked;
    EXPECT_NE(asked.find("  please rebase"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("typed by its person"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("claimed"), std::string::npos) << asked;
    // `/send ` offers the relay's peer under its send address, with its state and machine.
    ui.send_keys({"-l", "/send "});
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] {
        const std::vector<std::string> lines = ui.screen_lines();
        bool below_input = false;
        for (const std::string& line : lines) {
            if (line.find("\xe2\x80\xba /send") != std::string::npos)
                below_input = true;
            else if (below_input && line.find("remote-one@m2") != std::string::npos &&
                     line.find("idle \xc2\xb7 m2") != std::string::npos)
                return true;
        }
        return false;
    }, 10s)) << ui.screen();
    ui.send_keys({"C-u"});
    quit_session(ui);
}

// A custom relay that turns the session's hello down for good, with no pane relay beside it:
// `/peers` warns of no pane relay that would still be alive.
TEST(PeersProgram, ARelayRefusedForGoodWithoutAPaneRelayGivesNoPaneRelayWarning)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    RelayStandIn stand_in(std::string(R"({"op":"refused","why":"version"})") + "\n\n");
    TmuxQuarnel ui;
    stand_in.session_start(ui, provider, {{"QUARNEL_RELAY_KEY", "k"}});
    // The session leaves the relay once it was refused.
    ASSERT_TRUE(stand_in.relay->wait_output("closed")) << ui.screen();
    EXPECT_NE(read_file(stand_in.shared / "relay.log").find("\"op\":\"hello\""), std::string::npos)
        << read_file(stand_in.shared / "relay.log");
    type_and_enter(ui, "/peers");
    ASSERT_TRUE(ui.wait_screen("/peers name NAME", 5s)) << ui.screen();
    EXPECT_EQ(ui.screen().find("native peer relay"), std::string::npos) << ui.screen();
    quit_session(ui);
}

// A custom relay the session cannot reach without its key: the key typed into the settings window
// is written to auth.json and the relay is restarted at once, so the relay's letter arrives; the
// key cleared there leaves auth.json the same way.
TEST(PeersProgram, ARelayKeySavedInTheSettingsWindowConnectsTheRelayAtOnce)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    RelayStandIn stand_in("m-far.2", "}");
    const TempDir& shared = stand_in.shared;
    TmuxQuarnel ui;
    stand_in.session_start(ui, provider, {});
    // Without a key the relay is not asked at all.
    EXPECT_FALSE(letter_shown(ui, "remote-one", 2s)) << ui.screen();
    EXPECT_EQ(read_file(shared / "relay.log"), "");

    // F3 opens on Roles: two sections down is Session, whose search finds the key's row.
    ui.send_keys({"F3"});
    ASSERT_TRUE(ui.wait_screen("\xE2\x97\x86 start")) << ui.screen();
    ui.send_keys({"Left"});
    ui.send_keys({"Down"});
    ui.send_keys({"Down"});
    ui.send_keys({"Right"});
    ui.send_keys({"-l", "relay key"});
    ASSERT_TRUE(ui.wait_screen("Peer relay key")) << ui.screen();
    ui.send_keys({"Enter"});
    ui.send_keys({"-l", "k"});
    ui.send_keys({"Enter"});
    ASSERT_TRUE(ui.wait_screen("peer relay key saved to auth.json (0600) \xe2\x80\x94 reconnecting relay")) << ui.screen();
    EXPECT_NE(read_file(ui.config_dir() / "auth.json").find("peer-relay"), std::string::npos);
    EXPECT_TRUE(letter_shown(ui, "remote-one", 15s)) << ui.screen();
    EXPECT_NE(read_file(shared / "relay.log"), "");
    EXPECT_EQ(ui.screen().find("not available yet"), std::string::npos) << ui.screen();
    // Entered empty on the row again, the key leaves auth.json and the relay is restarted without it.
    ui.send_keys({"Enter"});
    ASSERT_TRUE(ui.wait_screen("type the value \xc2\xb7 Enter takes it")) << ui.screen();
    ui.send_keys({"Enter"});
    ASSERT_TRUE(ui.wait_screen("peer relay key cleared from auth.json \xe2\x80\x94 disconnecting relay")) << ui.screen();
    EXPECT_EQ(read_file(ui.config_dir() / "auth.json").find("peer-relay"), std::string::npos);
    EXPECT_EQ(ui.screen().find("not available yet"), std::string::npos) << ui.screen();
    // Esc leaves the search, then the window.
    for (int press = 0; press < 4 && ui.screen().find("\xe2\x95\xad settings") != std::string::npos; ++press) {
        ui.send_keys({"Escape"});
        (void)TmuxQuarnel::wait_for([&] { return ui.screen().find("\xe2\x95\xad settings") == std::string::npos; }, 1s);
    }
    quit_session(ui);
}

// Registration as two sessions in one repository see it: the first is the folder's name, the second
// the folder's and the branch's; each record is the presence JSON of this host, for this user only,
// and each mailbox keeps its session's name.
TEST(PeersProgram, TwoSessionsInOneRepositoryRegisterUnderTheFolderAndTheBranch)
{
    TmuxTestProvider provider(R"([{"text": "one"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    const std::filesystem::path repo = shared / "alpha";
    std::filesystem::create_directories(repo);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"init", "-q", "-b", "main"},
          std::vector<std::string>{"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "--allow-empty", "-m", "first"}}) {
        std::vector<std::string> all{"-C", repo.string()};
        all.insert(all.end(), args.begin(), args.end());
        const ProgramOutput out = run_program("/usr/bin/git", {all, {}, {}, {}, {}});
        ASSERT_EQ(out.exit_code, 0) << out.err;
    }
    const auto start = [&](TmuxQuarnel& q) {
        TmuxStart s;
        s.cols = 140;
        s.rows = 36;
        s.cwd = repo;
        s.args = {"--model", "test-model@openai"};
        s.env = {{"OPENAI_API_KEY", "sk-test-1"},
                 {"QUARNEL_BASE_URL", provider.url()},
                 {"XDG_DATA_HOME", (shared / "data").string()}};
        q.start(s);
        ASSERT_TRUE(q.wait_screen("\xe2\x80\xba")) << q.screen();
    };
    TmuxQuarnel first;
    start(first);
    std::string lines;
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "alpha||alpha|idle\n";
    }, 20s)) << lines;
    TmuxQuarnel second;
    start(second);
    // The checkout is in use: the person chooses to stay in it.
    ASSERT_TRUE(second.wait_screen("2. Stay in this working copy")) << second.screen();
    second.send_keys({"2"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] {
        lines = presence_lines(peers / "live");
        return lines == "alpha||alpha|idle\nalpha~main||alpha|idle\n";
    }, 20s)) << lines << second.screen();
    for (const auto& entry : std::filesystem::directory_iterator(peers / "live")) {
        const std::string sid = entry.path().filename().string();
        if (sid.starts_with('.'))
            continue;
        SCOPED_TRACE(sid);
        const std::string record = read_file(entry.path());
        EXPECT_TRUE(record.starts_with("{\"v\":1,\"sid\":\"" + sid + "\"")) << record;
        EXPECT_NE(record.find("\"branch\":\"main\""), std::string::npos) << record;
        EXPECT_NE(record.find("\"host\":\"linux\""), std::string::npos) << record;
        EXPECT_EQ(std::filesystem::status(entry.path()).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        const std::string name = record.find("\"name\":\"alpha~main\"") != std::string::npos ? "alpha~main" : "alpha";
        EXPECT_NE(record.find("\"name\":\"" + name + "\""), std::string::npos) << record;
        EXPECT_EQ(read_file(peers / "box" / sid / "name"), name);
    }
    type_and_enter(second, "/quit");
    type_and_enter(first, "/quit");
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return second.exit_status().has_value(); }, 15s)) << second.screen();
    EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return first.exit_status().has_value(); }, 15s)) << first.screen();
}

// Letters wake an idle session by themselves: one sent before the session opened waits for the
// person's message, one sent later starts a turn whose request carries it, and with
// `peer_turns = 1` the next letter in a row without the person waits again, as `/peers` says.
TEST(PeersProgram, ALetterWakesAnIdleSessionUpToThePeerTurnsCeiling)
{
    TmuxTestProvider provider(R"([{"text": "hello back"}, {"text": "rebasing now"}, {"text": "pushed it"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    std::ofstream(ui.config_dir() / "settings.toml") << "peer_turns = 1\n";
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 40));
    const std::string sid = live_sid(peers);
    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    const auto send = [&](const std::string& text, uint64_t at_ms) {
        const std::lock_guard lock(sender.mutex);
        const state::LetterOutcome sent =
            state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, text, "", false, at_ms);
        EXPECT_TRUE(sent.sent) << sent.text;
    };
    const auto requests = [&] {
        const std::string log = provider.log();
        return std::count(log.begin(), log.end(), '\n');
    };

    // Written an hour before the session opened: it waits.
    send("an old note", platform::unix_time_millis() - 3600 * 1000);
    ASSERT_TRUE(ui.wait_screen("an old note \xe2\x80\x94 waits: the conversation had just been opened \xc2\xb7 your next "
                               "message carries it",
                               10s))
        << ui.screen();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(requests(), 0) << provider.log();
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("hello back", 20s)) << ui.screen();
    EXPECT_NE(provider.log().find("an old note"), std::string::npos) << provider.log();

    // Sent now, to the idle session: a turn of its own carries it, nobody typing.
    send("please rebase", platform::unix_time_millis());
    ASSERT_TRUE(ui.wait_screen("rebasing now", 20s)) << ui.screen();
    EXPECT_EQ(requests(), 2) << provider.log();
    EXPECT_NE(provider.log().find("please rebase"), std::string::npos) << provider.log();
    // Not counted in the run of automatic turns without the person.
    type_and_enter(ui, "/auto");
    EXPECT_TRUE(ui.wait_screen("auto turns: on \xc2\xb7 0 in a row of 8 \xc2\xb7 last: letter \xc2\xb7 1 this session", 5s))
        << ui.screen();

    // The ceiling: one letter turn in a row without the person, so the next letter waits.
    send("and push it", platform::unix_time_millis());
    ASSERT_TRUE(ui.wait_screen("and push it \xe2\x80\x94 waits: peer_turns = 1, all taken without you \xc2\xb7 your next "
                               "message carries it",
                               10s))
        << ui.screen();
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(requests(), 2) << provider.log();
    EXPECT_NE(ui.screen().find("\xe2\x8a\xa0 1 \xc2\xb7 peer turns ran out"), std::string::npos)
        << "the status line: " << ui.screen();
    type_and_enter(ui, "/peers");
    ASSERT_TRUE(ui.wait_screen("peer turns in a row without you: 1 of 1", 10s)) << ui.screen();
    // The person's message takes it, and the count starts afresh.
    type_and_enter(ui, "go on");
    ASSERT_TRUE(ui.wait_screen("pushed it", 20s)) << ui.screen();
    EXPECT_NE(provider.log().find("and push it"), std::string::npos) << provider.log();
    quit_session(ui);
}

// A letter whose turn the model refuses, or answers with nothing, gets a reply from the program:
// a person is needed. A letter the model answers gets none.
TEST(PeersProgram, ALetterTheModelRefusesOrAnswersWithNothingIsToldAPersonIsNeeded)
{
    struct Case {
        const char* what;
        std::string answer;
        std::optional<std::string> reply; // none: no reply is written
        std::string shown = "rebasing now"; // on the screen once the turn answered
    };
    const Case cases[] = {
        {"refused", R"({"text": "", "finish": "content_filter"})", "the model refused your message; a person is needed"},
        {"nothing before the limit", R"({"text": "", "finish": "length"})",
         "the model answered your message with nothing; a person is needed"},
        {"answered", R"({"text": "rebasing now"})", std::nullopt},
        // A model that acts through its calls answered, even with no words after them.
        {"a call, then no words", R"({"tool": "read", "args": {"path": "notes.txt"}}, {"text": ""})", std::nullopt,
         "notes.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TmuxTestProvider provider("[" + c.answer + "]");
        TempDir shared;
        const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
        std::filesystem::create_directories(shared / "shop");
        TmuxQuarnel ui;
        ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 40));
        const std::string sid = live_sid(peers);
        state::PeerHub sender;
        ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
        {
            const std::lock_guard lock(sender.mutex);
            const state::LetterOutcome sent = state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false},
                                                                          "please rebase", "", false,
                                                                          platform::unix_time_millis());
            ASSERT_TRUE(sent.sent) << sent.text;
        }
        // The letter wakes the idle session; its turn ends one way or the other.
        ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return provider.log().find("please rebase") != std::string::npos; }, 20s))
            << ui.screen();
        const std::filesystem::path box = peers / "box" / "sender-1" / "new";
        const auto replies = [&] {
            std::string all;
            if (std::filesystem::exists(box))
                for (const auto& entry : std::filesystem::directory_iterator(box))
                    all += read_file(entry.path()) + "\n";
            return all;
        };
        if (c.reply) {
            ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return replies().find(*c.reply) != std::string::npos; }, 15s))
                << replies() << "\n" << ui.screen();
        } else {
            ASSERT_TRUE(ui.wait_screen(c.shown, 20s)) << ui.screen();
            EXPECT_FALSE(TmuxQuarnel::wait_for([&] { return replies().find("a person is needed") != std::string::npos; }, 3s))
                << replies();
        }
        type_and_enter(ui, "/quit");
        EXPECT_TRUE(TmuxQuarnel::wait_for([&] { return ui.exit_status().has_value(); }, 15s)) << ui.screen();
    }
}

// `/next` weighs the letters waiting for the next request: one line per peer, its name and its
// newest letter's words, with how many wait when more than one.
TEST(PeersProgram, NextWeighsTheLettersWaitingForTheNextRequest)
{
    TmuxTestProvider provider(R"([{"text": "hello back"},
                                  {"text": "VERDICT: act\nMODE: turn\nPROMPT: answer shop-2\nWHY:\n- a letter waits"}])");
    TempDir shared;
    const std::filesystem::path peers = shared / "data" / "quarnel" / "peers";
    std::filesystem::create_directories(shared / "shop");
    TmuxQuarnel ui;
    // No letter turns: the letters wait for the person.
    std::ofstream(ui.config_dir() / "settings.toml") << "peer_turns = 0\n";
    ASSERT_NO_FATAL_FAILURE(shop_session_start(ui, shared.path(), provider, 160, 40));
    const std::string sid = live_sid(peers);
    type_and_enter(ui, "hello");
    ASSERT_TRUE(ui.wait_screen("hello back", 20s)) << ui.screen();

    state::PeerHub sender;
    ASSERT_NO_FATAL_FAILURE(shop_sender_register(sender, shared.path()));
    // A millisecond apart: letters of one millisecond come in the order of their ids.
    const uint64_t sent_at = platform::unix_time_millis();
    uint64_t later = 0;
    for (const std::string text : {"first note", "please\nrebase"}) {
        const std::lock_guard lock(sender.mutex);
        const state::LetterOutcome sent =
            state::letter_deliver_local(sender, {sid, "shop", std::nullopt, false}, text, "", false, sent_at + later++);
        EXPECT_TRUE(sent.sent) << sent.text;
    }
    // The status line counts both.
    ASSERT_TRUE(ui.wait_screen("\xe2\x8a\xa0 2", 10s)) << ui.screen();
    type_and_enter(ui, "/next");
    ASSERT_TRUE(ui.wait_screen("answer shop-2", 20s)) << ui.screen();
    const std::string log = provider.log();
    EXPECT_NE(log.find("peers_waiting:\\n- shop-2 (2 letters): please rebase\\n"), std::string::npos) << log;
    ui.send_keys({"Escape"});
    ASSERT_TRUE(TmuxQuarnel::wait_for([&] { return ui.screen().find("answer shop-2") == std::string::npos; }, 5s))
        << ui.screen();
    quit_session(ui);
}

} // namespace
} // namespace quarnel::test
