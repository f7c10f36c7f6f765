// `quarnel peers` as a person runs it: its arguments, this machine's sessions as text and JSON,
// and the snapshot of a custom relay (tests/peers/relay_peer.py over loopback ws://, and over
// tls:// with a certificate `openssl req` made, vouched for by its pin alone) merged in.
#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include <unistd.h>

#include "state/peers/presence.h"
#include "tests/support/peer_process.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace quarnel::test {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each TEST_F, so each test starts with empty settings, no key
// and no session records. The tests start the real program and judge it by its exit code, its two
// output streams and the files it leaves. They prepare those files with `settings` and `record`,
// then call `run`.
class PeersCommand : public ::testing::Test {
protected:
    // The folders have to exist before the helpers write into them: a std::ofstream does not
    // create missing directories, and its failure to open would go unnoticed here.
    PeersCommand()
    {
        fs::create_directories(dir / "cfg" / "quarnel");
        fs::create_directories(dir / "data" / "quarnel" / "peers" / "live");
    }

    // Runs `quarnel peers` followed by `args`, with the config, data and home folders pointed into
    // `dir`. Entries of `extra` are added last, so a test can add a variable or replace a default
    // such as the English language.
    ProgramOutput run(std::vector<std::string> args, std::map<std::string, std::string> extra = {})
    {
        ProgramRun run;
        run.args = {"peers"};
        run.args.insert(run.args.end(), args.begin(), args.end());
        run.env = {{"XDG_DATA_HOME", (dir / "data").string()},
                   {"XDG_CONFIG_HOME", (dir / "cfg").string()},
                   {"HOME", dir.path().string()},
                   {"QUARNEL_LANG", "en"}};
        // Assigning through operator[] overwrites a name that is already there. An insert would
        // keep the "en" set above, and the language tests would then get English for their "ru".
        for (const auto& [name, value] : extra)
            run.env[name] = value;
        // Keeps the environment of whoever starts the tests from choosing a relay, a key or other
        // folders. Some tests pass QUARNEL_PEERS_RELAY or QUARNEL_RELAY_KEY in `extra` although
        // both names are here, so they rely on a value in `env` winning over this list.
        run.unset = {"QUARNEL_PEERS_RELAY", "QUARNEL_RELAY_KEY", "APPDATA", "LOCALAPPDATA", "DROVIK_PANE_TOKEN"};
        return run_quarnel(run);
    }

    // Opening the stream truncates the file, so each call replaces all earlier settings rather
    // than adding to them. The temporary stream is closed at the end of the statement, which puts
    // the text on disk before the next `run` reads it.
    void settings(const std::string& text) { std::ofstream(dir / "cfg" / "quarnel" / "settings.toml") << text; }

    // Puts one running session into the live folder, in a file named after its sid; a second call
    // with the same sid would replace the first. Fields not given as arguments are fixed, so
    // expected rows can spell them out.
    void record(const std::string& sid, const std::string& name, const std::string& cwd, std::string doing = {})
    {
        state::PeerPresence p;
        p.sid = sid;
        p.name = name;
        p.cwd = cwd;
        p.branch = "main";
        p.model = "m1";
        p.pid = 42;
        p.since = 5;
        // Busy differs from what a record without a state is listed as, which is idle. A row
        // therefore shows whether this record or another one with the same sid was used.
        p.state = state::PeerStatus::Busy;
        p.role = "reviewer";
        p.doing = std::move(doing);
        std::ofstream(dir / "data" / "quarnel" / "peers" / "live" / sid) << state::presence_json(p);
    }

    // A test's local relay process is destroyed before this fixture member, so the paths given to
    // the relay stay valid for as long as it is held.
    TempDir dir;
};

TEST_F(PeersCommand, NoPeersAnywhere)
{
    ProgramOutput text = run({});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "No running peers.\n");
    EXPECT_EQ(text.err, "");
    // A repeated `--json` is accepted, unlike a repeated `list`, which the next test expects to be
    // refused.
    ProgramOutput json = run({"list", "--json", "--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    // With nothing to list, the object still carries its keys with empty values, and there is no
    // "relay_error" since no relay was asked for. The newline sits in an ordinary literal because
    // a raw one would hold a backslash and an n.
    EXPECT_EQ(json.out, R"({"source":"local","deck":"","deck_name":"","machine":"","decks":{},"local":[],"remote":[]})"
                        "\n");
}

TEST_F(PeersCommand, UnknownArgumentsWinAndPrintTheHelpToStandardError)
{
    // The help text is kept because the error output below must contain it whole.
    ProgramOutput help = run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    ASSERT_TRUE(help.out.starts_with("quarnel peers — list running peers on this machine and through the drovik relay\n"))
        << help.out;
    // The first `list` is the subcommand and the second is the unknown argument. The other row
    // puts `--help` in front: the bad argument must still win, with exit code 2 and nothing on
    // standard output.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "list"}, {"--help", "list", "list"}}) {
        ProgramOutput bad = run(args);
        EXPECT_EQ(bad.exit_code, 2);
        EXPECT_EQ(bad.out, "");
        EXPECT_EQ(bad.err, "quarnel peers: unknown argument `list`\n\n" + help.out + "\n");
    }
    ProgramOutput russian = run({"-x"}, {{"QUARNEL_LANG", "ru"}});
    EXPECT_TRUE(russian.err.starts_with("quarnel peers: неизвестный аргумент `-x`\n\nquarnel peers — список")) << russian.err;
}

// The settings' `language` is the default of the listing's language; QUARNEL_LANG wins over it
// when it names a language, and a word that names none leaves the settings' choice.
TEST_F(PeersCommand, QuarnelLangWinsOverTheSettingsLanguage)
{
    const std::string english = "No running peers.\n";
    const std::string russian = "Запущенных сессий нет.\n";
    const struct {
        const char* settings;
        const char* lang;
        // Refers to one of the two strings above, so they must be declared before the table and
        // live as long as it does.
        const std::string& out;
    } cases[] = {
        {"language = \"en\"\n", "ru", russian}, {"language = \"ru\"\n", "en", english},
        {"language = \"ru\"\n", "", russian},   {"language = \"ru\"\n", "de", russian},
        {"language = \"en\"\n", "", english},   {"", "ru", russian},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.settings) + "QUARNEL_LANG=" + c.lang);
        settings(c.settings);
        // An empty `lang` still has to be passed on: it replaces the "en" that `run` sets by
        // default, which would otherwise decide the language in the rows meant to test the
        // settings.
        ProgramOutput text = run({}, {{"QUARNEL_LANG", c.lang}});
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.out, c.out);
    }
}

TEST_F(PeersCommand, LocalSessionsAsTextAndJson)
{
    // beta is written before alpha, yet alpha is expected first, so the listing does not follow
    // the order of writing. The two texts sit on both sides of the limit: 70 characters are cut to
    // 64 plus an ellipsis, while exactly 64 stay whole without one.
    record("s-b", "beta", "/w/b", std::string(70, 'd'));
    record("s-a", "alpha", "/w/a", std::string(64, 'e'));
    ProgramOutput text = run({"list"});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.out, "on this machine:\n"
                        "  alpha  busy  /w/a · main · m1 · #s-a · role: reviewer · doing: " + std::string(64, 'e') + "\n"
                        "  beta  busy  /w/b · main · m1 · #s-b · role: reviewer · doing: " + std::string(64, 'd') + "…\n");
    ProgramOutput json = run({"--json"});
    // The fragment stops at the opening quote of "doing", so this check does not fix how long that
    // text may be in JSON.
    EXPECT_NE(json.out.find(R"("local":[{"sid":"s-a","name":"alpha","state":"busy","cwd":"/w/a","branch":"main",)"
                            R"("model":"m1","host":"","role":"reviewer","doing":")"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("ver":"","since":5,"pid":42})"), std::string::npos) << json.out;
}

TEST_F(PeersCommand, ALeftoverRecordOfAGoneProcessTakesOnlyItsOwnFile)
{
    // A leftover file carrying the sid of a running session, its own process long gone.
    const fs::path live = dir / "data" / "quarnel" / "peers" / "live";
    state::PeerPresence running;
    running.sid = "s-run";
    running.name = "running";
    // The test's own process is certain to be running during both listings, so this record must
    // count as live.
    running.pid = uint32_t(::getpid());
    std::ofstream(live / "s-run") << state::presence_json(running);
    state::PeerPresence leftover = running;
    leftover.name = "ghost";
    // Linux never hands out a pid this high, so no process can have it. It is also the largest
    // value that stays positive as a signed pid; a larger one would turn negative, which kill()
    // takes as a process group.
    leftover.pid = uint32_t(INT_MAX);
    // The file name differs from the sid inside it. Code that removed a stale record by its sid
    // would delete `s-run` and leave this file behind.
    std::ofstream(live / "0-leftover") << state::presence_json(leftover);

    // The second listing shows that cleaning up in the first did no harm: had `s-run` been removed
    // after it was read, only the second would miss it.
    for (int listing = 0; listing < 2; ++listing) {
        ProgramOutput text = run({});
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.out, "on this machine:\n  running  idle · #s-run\n") << "listing " << listing;
    }
    EXPECT_TRUE(fs::exists(live / "s-run"));
    EXPECT_FALSE(fs::exists(live / "0-leftover"));
}

TEST_F(PeersCommand, AnUnusableCustomRouteWarnsAndStillListsLocalPeers)
{
    record("s-a", "alpha", "/w/a");
    settings("peers_relay_route = \"custom\"\n");
    // Failing to reach a relay is a warning and not an error: the exit code stays 0 and the local
    // rows are still printed.
    ProgramOutput text = run({});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.err, "quarnel peers: relay unreachable (peers_relay_url is not configured); showing local peers only\n");
    EXPECT_TRUE(text.out.starts_with("on this machine:\n  alpha")) << text.out;
    // With `--json` the reason moves from standard error into the "relay_error" field, so a
    // program reading the output needs only one stream.
    ProgramOutput json = run({"--json"});
    EXPECT_EQ(json.err, "");
    EXPECT_NE(json.out.find(R"("decks":{},"relay_error":"peers_relay_url is not configured","local":[)"), std::string::npos)
        << json.out;
    // The second setting keeps the custom route without a URL, which warned above; `peers_remote =
    // "off"` must silence it because the relay is then not tried at all.
    for (const char* off : {"peers_relay_route = \"off\"\n", "peers_relay_route = \"custom\"\npeers_remote = \"off\"\n"}) {
        settings(off);
        ProgramOutput quiet = run({});
        EXPECT_EQ(quiet.err, "") << off;
    }
}

TEST_F(PeersCommand, TheCustomRelaysSnapshotIsMergedWithThisMachine)
{
    record("s-a", "alpha", "/w/a");
    const uint16_t port = free_tcp_port();
    const fs::path reply = dir / "reply.txt";
    // The reply has to be a single line, so the literals join without a break. Its records cover
    // three cases: one with the sid of the local session, a pane in that session's folder, and a
    // session on another deck, d2 as against the relay's own d1.
    std::ofstream(reply) << R"({"op":"snapshot","deck":"d1","deck_name":"Home","machine":"box",)"
                            R"("decks":{"d2":"Work"},"records":[)"
                            R"({"pid":7,"sid":"s-a","name":"alpha","host":"local","cwd":"/w/a"},)"
                            R"({"sid":"pane:1","agent":"quarnel","host":"local","cwd":"/w/a"},)"
                            R"({"pid":8,"sid":"s-r","name":"far","host":"remote:d2/m2","cwd":"/r","role":"lead","state":"idle"}]})"
                         << "\n";
    PeerProcess relay({"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", "ws", std::to_string(port),
                       "relay-secret", (dir / "relay.log").string(), "--reply", reply.string()},
                      dir / "relay.txt");
    // Without this wait the program could connect before the port is open and report an
    // unreachable relay.
    ASSERT_TRUE(relay.wait_output("listening"));
    settings("peers_relay_route = \"custom\"\npeers_relay_url = \"ws://127.0.0.1:" + std::to_string(port)
             + "/peers\"\npeers_relay_machine = \"laptop\"\n");
    // The key comes from auth.json's "peer-relay" entry.
    std::ofstream(dir / "cfg" / "quarnel" / "auth.json") << R"({"providers":{"peer-relay":{"type":"api-key","key":"relay-secret"}}})";
    ProgramOutput json = run({"--json"});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    // The reply's "decks" names only d2. The relay's own deck, d1 with the name Home, is added to
    // the map from "deck" and "deck_name".
    EXPECT_TRUE(json.out.starts_with(R"({"source":"relay","deck":"d1","deck_name":"Home","machine":"box",)"
                                     R"("decks":{"d1":"Home","d2":"Work"},"local":[{"sid":"s-a","name":"alpha",)"))
        << json.out;
    // The host `remote:d2/m2` is split into deck d2 and machine m2. The deck's name is looked up
    // in "decks", and since d2 is not the relay's d1 the row is marked as foreign.
    EXPECT_NE(json.out.find(R"("remote":[{"host":"remote:d2/m2","host_alias":"","deck":"d2","deck_name":"Work",)"
                            R"("machine":"m2","foreign_deck":true,)"),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(R"("address":"","to":"far@m2","pane":"",)"), std::string::npos) << json.out;
    // As text, the remote rows follow this machine's under their host's header.
    ProgramOutput text = run({});
    EXPECT_EQ(text.exit_code, 0) << text.err;
    // alpha was recorded here as busy with a branch and a model, but is listed as idle with
    // neither: for the same sid the relay's record takes the place of the local one, and there is
    // still just one row.
    EXPECT_TRUE(text.out.starts_with("on this machine (box):\n  alpha  idle  /w/a · #s-a\non m2")) << text.out;
    const size_t remote = text.out.find("\non m2 \u2014 another deck (Work \u00b7 d2):\n  far  idle ");
    EXPECT_NE(remote, std::string::npos) << text.out;
    EXPECT_TRUE(text.out.ends_with("  /r \u00b7  \u00b7 #r \u00b7 to: far@m2\n")) << text.out;
    // The pane of the local session is not listed again, and another deck's role stays hidden.
    EXPECT_EQ(json.out.find("pane:1"), std::string::npos) << json.out;
    EXPECT_EQ(json.out.find("lead"), std::string::npos) << json.out;
    EXPECT_EQ(text.out.find("lead"), std::string::npos) << text.out;
    // The relay's log shows what reached it: the machine name is "laptop" from the settings, while
    // the "box" in the listing is the relay's own answer.
    const std::string log = read_file(dir / "relay.log");
    EXPECT_NE(log.find("auth machine=laptop proof_ok=True"), std::string::npos) << log;
    EXPECT_NE(log.find("{\"op\":\"snapshot\"}\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("hello"), std::string::npos) << log;

    // With the file gone, the environment is the only source of a key, so the wrong one is certain
    // to be used. The refusal leaves a local listing with exit code 0.
    std::filesystem::remove(dir / "cfg" / "quarnel" / "auth.json");
    ProgramOutput env_key = run({"--json"}, {{"QUARNEL_RELAY_KEY", "wrong"}});
    EXPECT_EQ(env_key.exit_code, 0);
    EXPECT_NE(env_key.out.find(R"("source":"local")"), std::string::npos) << env_key.out;
    EXPECT_NE(env_key.out.find(R"("relay_error":"peer relay rejected authentication: bad proof")"), std::string::npos)
        << env_key.out;
}

// A relay that says with its challenge why it takes no one has that reason shown as it gave it;
// a reason it gives with the refusal follows the program's own words.
TEST_F(PeersCommand, ARelaysReasonForRefusingIsShown)
{
    record("s-a", "alpha", "/w/a");
    const struct {
        std::vector<std::string> options;
        std::string shown;
    } cases[] = {
        {{"--challenge-why", "the relay is closed for the night", "--reject", ""}, "the relay is closed for the night"},
        {{"--challenge-why", "the relay is closed for the night", "--reject", "bad proof"},
         "peer relay rejected authentication: bad proof"},
    };
    for (const auto& c : cases) {
        const uint16_t port = free_tcp_port();
        // The port in the name keeps the two relays' outputs apart, since the wait below looks for
        // "listening", a word the first relay's file already holds.
        const fs::path output = dir / ("relay-" + std::to_string(port) + ".txt");
        std::vector<std::string> command = {"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", "ws",
                                            std::to_string(port), "relay-secret", (dir / "relay.log").string()};
        command.insert(command.end(), c.options.begin(), c.options.end());
        // Lives for one pass of the loop, so the first relay is gone before the second case starts
        // its own.
        PeerProcess relay(command, output);
        ASSERT_TRUE(relay.wait_output("listening"));
        settings("peers_relay_route = \"custom\"\npeers_relay_url = \"ws://127.0.0.1:" + std::to_string(port) + "\"\n");
        // The key is the one the relay was started with, so the refusal comes from its `--reject`
        // option and not from a failed proof.
        ProgramOutput text = run({}, {{"QUARNEL_RELAY_KEY", "relay-secret"}});
        EXPECT_EQ(text.exit_code, 0) << text.err;
        EXPECT_EQ(text.err, "quarnel peers: relay unreachable (" + c.shown + "); showing local peers only\n");
        EXPECT_TRUE(text.out.starts_with("on this machine:\n  alpha")) << text.out;
    }
}

TEST_F(PeersCommand, ThePaneRelaysSnapshotThroughItsSocket)
{
    const fs::path socket = dir / "mux.sock";
    const fs::path reply = dir / "reply.txt";
    // One line for each request, in order: the first run below gets the snapshot and the second
    // gets the refusal. Another run placed between them would shift the answers.
    std::ofstream(reply) << R"({"op":"snapshot","deck":"d1","machine":"mux","records":[)"
                            R"({"pid":7,"sid":"s-m","name":"muxed","host":"local","cwd":"/m"}]})"
                         << "\n" << R"({"op":"refused","why":"not_in_pane"})" << "\n";
    PeerProcess relay({"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/pane_relay_peer.py", socket.string(),
                       reply.string(), (dir / "pane.log").string()},
                      dir / "pane.txt");
    ASSERT_TRUE(relay.wait_output("listening"));
    const std::map<std::string, std::string> mux = {{"QUARNEL_PEERS_RELAY", "pipe:" + socket.string()}};
    ProgramOutput text = run({}, mux);
    EXPECT_EQ(text.exit_code, 0) << text.err;
    EXPECT_EQ(text.err, "");
    EXPECT_EQ(text.out, "on this machine (mux):\n  muxed  idle  /m · #s-m\n");
    // Compares the whole log, so it has to be read before the second run adds its own request.
    EXPECT_EQ(read_file(dir / "pane.log"), "{\"op\":\"snapshot\"}\n");
    ProgramOutput refused = run({}, mux);
    EXPECT_EQ(refused.err, "quarnel peers: relay unreachable (peers relay refused snapshot: not_in_pane); showing local peers only\n");
    // The row from the first snapshot is not remembered: after a refusal only this machine's
    // records count, and this test wrote none.
    EXPECT_EQ(refused.out, "No running peers.\n");
}

// `sh -c` with the test's environment; the test fails when it does.
std::string shell_out(const std::string& command)
{
    // The list fills ProgramRun by position: the arguments come first and the other members stay
    // empty.
    const ProgramOutput out = run_program("/bin/sh", {{"-c", command}, {}, {}, {}, {}});
    // ASSERT_EQ returns without a value and so cannot be used in a function that returns a string.
    // After a failure the output is still handed back and the caller goes on.
    EXPECT_EQ(out.exit_code, 0) << command << ": " << out.err;
    return out.out;
}

// A certificate for localhost that `openssl req` made in `dir`, and the SHA-256 pin of it.
std::string relay_certificate(const fs::path& cert, const fs::path& key)
{
    // `-nodes` leaves the private key without a passphrase, so the relay can load it with nobody
    // there to type one. The paths stand in single quotes and must not contain one themselves.
    shell_out("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost "
              "-addext subjectAltName=DNS:localhost -keyout '" + key.string() + "' -out '" + cert.string() + "' 2>/dev/null");
    // The pin covers the certificate's DER bytes, so the PEM file is converted before hashing.
    // sha256sum prints 64 hex digits and then a file name, and substr keeps the digits.
    return shell_out("openssl x509 -in '" + cert.string() + "' -outform DER | sha256sum").substr(0, 64);
}

TEST_F(PeersCommand, APinnedTlsRelayIsAskedAfterItsProofAndAWrongPinIsNamed)
{
    const fs::path cert = dir / "relay.pem";
    const fs::path key = dir / "relay.key";
    const std::string digest = relay_certificate(cert, key);
    ASSERT_EQ(digest.size(), 64u);
    const uint16_t port = free_tcp_port();
    const fs::path reply = dir / "reply.txt";
    // The host is on the relay's own deck, and its machine name holds an escaped space:
    // `lap%20top` must come out as `lap top` in the address `w@lap top`.
    std::ofstream(reply) << R"({"op":"snapshot","deck":"d1","machine":"box","records":[)"
                            R"({"pid":9,"sid":"s-w","name":"w","host":"remote:d1/lap%20top","cwd":"/w","state":"idle"}]})"
                         << "\n";
    PeerProcess relay({"/usr/bin/python3", QUARNEL_SOURCE_DIR "/tests/peers/relay_peer.py", "tls", std::to_string(port),
                       "relay-secret", (dir / "relay.log").string(), "--cert", cert.string(), "--key-file",
                       key.string(), "--reply", reply.string()},
                      dir / "relay.txt");
    ASSERT_TRUE(relay.wait_output("listening"));
    // Rewrites the whole settings file with another pin and the same relay, so the pin is the only
    // thing that differs between the two runs.
    const auto relay_settings = [&](const std::string& pin) {
        settings("peers_relay_route = \"custom\"\npeers_relay_url = \"tls://localhost:" + std::to_string(port) +
                 "\"\npeers_relay_pin = \"sha256:" + pin + "\"\npeers_relay_machine = \"box\"\n");
    };
    relay_settings(digest);
    ProgramOutput json = run({"--json"}, {{"QUARNEL_RELAY_KEY", "relay-secret"}});
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(json.out.starts_with(R"({"source":"relay",)")) << json.out;
    EXPECT_NE(json.out.find(R"("to":"w@lap top")"), std::string::npos) << json.out;
    // The relay checked the proof with its own HMAC before it was asked for the snapshot.
    const std::string log = read_file(dir / "relay.log");
    const size_t auth = log.find("auth machine=box proof_ok=True keys=op,proof,machine\n");
    EXPECT_NE(auth, std::string::npos) << log;
    EXPECT_GT(log.find("{\"op\":\"snapshot\"}\n"), auth) << log;

    // A pin of the right form that does not belong to this certificate. The relay keeps running
    // and the key stays correct, so only the pin can make this run fail.
    relay_settings(std::string(64, '0'));
    ProgramOutput wrong = run({}, {{"QUARNEL_RELAY_KEY", "relay-secret"}});
    EXPECT_EQ(wrong.exit_code, 0);
    // The message gives the digest that was actually received, so it can be compared with the one
    // in the settings.
    EXPECT_NE(wrong.err.find("peer relay certificate SHA-256 pin mismatch (got sha256:" + digest + ")"), std::string::npos)
        << wrong.err;
    EXPECT_EQ(wrong.out, "No running peers.\n");
}

// A relay that sends nothing but records without data (TLS 1.3 key updates, without end) is a
// silent relay: the snapshot's wait ends at its time-out rather than reading records forever.
TEST_F(PeersCommand, ARelaySendingOnlyKeyUpdatesTimesOut)
{
    const fs::path cert = dir / "relay.pem";
    const fs::path key = dir / "relay.key";
    const std::string digest = relay_certificate(cert, key);
    const uint16_t port = free_tcp_port();
    // s_server sends a key update for every "k" line on its input.
    PeerProcess relay({"/bin/sh", "-c",
                       "while :; do printf 'k\\nk\\nk\\nk\\n'; sleep 0.005; done | openssl s_server -accept 127.0.0.1:" +
                           std::to_string(port) + " -tls1_3 -cert '" + cert.string() + "' -key '" + key.string() +
                           "' -naccept 1"},
                      dir / "relay.txt");
    // It says ACCEPT once it listens; a probe connection would be its one accepted client.
    ASSERT_TRUE(relay.wait_output("ACCEPT"));
    settings("peers_relay_route = \"custom\"\npeers_relay_url = \"tls://localhost:" + std::to_string(port) +
             "\"\npeers_relay_pin = \"sha256:" + digest + "\"\n");
    // Filled in by hand because `run` starts quarnel directly, while here it has to run under
    // `timeout`. The variables repeat those of `run`, with the relay's key added, and a change
    // there may be needed here too.
    ProgramRun bounded;
    // The 60 seconds are a guard for the test: a program that kept reading records would otherwise
    // hang it for good.
    bounded.args = {"60", quarnel_path(), "peers", "--json"};
    bounded.env = {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_CONFIG_HOME", (dir / "cfg").string()},
                   {"HOME", dir.path().string()}, {"QUARNEL_LANG", "en"}, {"QUARNEL_RELAY_KEY", "relay-secret"}};
    bounded.unset = {"QUARNEL_PEERS_RELAY", "APPDATA", "LOCALAPPDATA", "DROVIK_PANE_TOKEN"};
    const ProgramOutput json = run_program("/usr/bin/timeout", bounded);
    // `timeout` exits with 124 when it has to stop its command, so 0 shows that quarnel gave up
    // waiting by itself.
    EXPECT_EQ(json.exit_code, 0) << json.err;
    EXPECT_NE(json.out.find(R"("relay_error":"timed out")"), std::string::npos) << json.out;
}

} // namespace
} // namespace quarnel::test
