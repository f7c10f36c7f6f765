// The Claude Code slot registry: accounts.json's strict reading, adopted slot directories,
// imported claude-swap accounts, names from e-mails, the look-up, sign-in state and path safety.
#include "accounts/claude/slot_registry.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>

#include "tests/support/temp_dir.h"

namespace quarnel::accounts {
using state::InjectedEnv;
namespace fs = std::filesystem;

namespace {

// A throwaway data directory with the slots folder and, once a test writes it, the claude-swap
// folder next to it. The tests lay out files through its helpers, load the registry with its
// `env`, and compare the records, the written text or the refusal. Each load reads the disk again,
// so one instance can rewrite a file and load once more. The paths are built from one another in
// declaration order, which has to stay as it is.
struct Slots {
    test::TempDir dir;
    fs::path data = dir.path() / "data";
    fs::path slots = data / "quarnel" / "claude-slots";
    fs::path legacy = data / "claude-swap";
    InjectedEnv env{InjectedEnv::Vars{{"HOME", dir.path().string()}, {"XDG_DATA_HOME", data.string()}}};

    Slots() { fs::create_directories(slots); }
    // Makes the missing parent folders and replaces the file if there was one, which lets a test
    // swap a good file for a bad one.
    void write(const fs::path& path, std::string_view text) const
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    void registry(std::string_view text) const { write(slots / "accounts.json", text); }
    // The e-mail is pasted into the JSON without escaping, so it must hold no quotes or
    // backslashes.
    void home(std::string_view name, std::string_view email) const
    {
        write(slots / name / ".claude.json", R"({"oauthAccount":{"emailAddress":")" + std::string(email) + R"("}})");
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // value() throws when the registry was refused, which fails the test instead of passing
        // for an empty list.
        const ClaudeRegistry registry = claude_registry_load(env).value();
        for (const ClaudeSlotRecord& r : registry.records)
            out.push_back(r.name);
        return out;
    }
};

// Runs `read` while a pipe stands at `fifo`. A reader stuck on the pipe is let go by opening the
// pipe's other end, so the test ends either way; answers whether it came back by itself.
template <class Read>
bool answers_without_waiting(const fs::path& fifo, Read read)
{
    // The async policy is needed: a deferred task would not start until someone waited on it
    // without a limit, and wait_for would never report it ready.
    std::future<void> done = std::async(std::launch::async, read);
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        // get() passes on an exception thrown inside `read`, which would otherwise be lost.
        done.get();
        return true;
    }
    // The future's destructor waits for the thread, so a stuck reader has to be freed before
    // returning. A non-blocking open for writing succeeds only while a reader has the pipe open,
    // and closing it then gives that reader an end of file. It is repeated, up to 100 times at 100
    // ms, because the reader may not be there yet or may open the pipe again.
    for (int tries = 0; tries < 100 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready; ++tries)
        if (const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
            ::close(writer);
    return false;
}

// Wraps one account in an otherwise valid registry. `members` is the whole JSON object, braces
// included, so a case can leave out a key or break a value.
std::string account(std::string_view name, std::string_view members)
{
    return R"({"version":1,"accounts":{")" + std::string(name) + R"(":)" + std::string(members) + R"(},"tombstones":[]})";
}

} // namespace

TEST(ClaudeSlotRegistry, EmptyFolderAndNoDataDirectory)
{
    const Slots s;
    const auto registry = claude_registry_load(s.env);
    ASSERT_TRUE(registry);
    // A slots folder without accounts.json is an empty registry and not an error.
    EXPECT_TRUE(registry->records.empty());
    EXPECT_TRUE(registry->tombstones.empty());
    const auto none = claude_registry_load(InjectedEnv());
    ASSERT_FALSE(none);
    // Having no data directory gets its own message, apart from the one for a file that cannot be
    // accepted.
    EXPECT_EQ(none.error().message(), "no data directory: HOME is not set");
    // A relative data directory is none too; no later variable is tried.
    EXPECT_FALSE(claude_slots_dir(InjectedEnv(InjectedEnv::Vars{{"XDG_DATA_HOME", "rel"}, {"HOME", "/h"}})));
}

TEST(ClaudeSlotRegistry, StrictFileGrammar)
{
    const std::string good = R"({"email":"a@b.c","profile":null,"number":0,"source":null})";
    // Each refused row breaks one rule: an unknown version, a missing, extra or repeated key, a
    // number that is not a plain unsigned integer, an e-mail without @, a profile that climbs out
    // of the folder, a name with a capital or a leading dot, or text that is not strict JSON. The
    // number's edge is 32 bits: 4294967295 is accepted and 4294967296 is not.
    const std::pair<std::string, bool> cases[] = {
        {account("a", good), true},
        {account("a", R"({"email":"a@b.c","profile":"a","number":4294967295,"source":"own:a"})"), true},
        {account("a", R"({"email":"a@b.c","profile":".profiles/1-2-3","number":0,"source":null})"), true},
        {R"({"version":2,"accounts":{},"tombstones":[]})", false},
        {R"({"version":1,"accounts":{}})", false},
        {R"({"version":1,"accounts":{},"tombstones":[],"x":1})", false},
        {R"({"version":1,"version":1,"accounts":{},"tombstones":[]})", false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":0})"), false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":true,"source":null})"), false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":-1,"source":null})"), false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":1.5,"source":null})"), false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":01,"source":null})"), false},
        {account("a", R"({"email":"a@b.c","profile":null,"number":4294967296,"source":null})"), false},
        {account("a", R"({"email":"ab.c","profile":null,"number":0,"source":null})"), false},
        {account("a", R"({"email":"a@b.c","profile":"../x","number":0,"source":null})"), false},
        {account("A", good), false},
        {account(".x", good), false},
        {R"({"version":1,"accounts":{},"tombstones":[],})", false},
        {R"({"version":1,"accounts":{},"tombstones":[true]})", false},
        {R"({"version":1,"accounts":{},"tombstones":[]} x)", false},
    };
    for (const auto& [text, valid] : cases) {
        // A new directory for each row, so nothing from the row before can affect the load.
        const Slots s;
        s.registry(text);
        const auto loaded = claude_registry_load(s.env);
        EXPECT_EQ(loaded.has_value(), valid) << text;
        if (!loaded) {
            EXPECT_EQ(loaded.error().message(), "invalid Claude accounts registry") << text;
        }
    }
}

TEST(ClaudeSlotRegistry, WritesWhatItReadsAndCollapsesTombstones)
{
    const Slots s;
    // The input is out of order on purpose: b before a, and z listed twice around own:q.
    s.registry(R"({"version":1,"accounts":{"b":{"email":"b@x.y","profile":"b","number":0,"source":"own:b"},)"
               R"("a":{"email":"a@x.y","profile":null,"number":3,"source":null}},"tombstones":["z","own:q","z"]})");
    const auto registry = claude_registry_load(s.env);
    ASSERT_TRUE(registry);
    // Accounts and tombstones come out sorted, and the second z is gone. The text is compared byte
    // for byte, so the order of the keys inside each account is fixed too.
    EXPECT_EQ(claude_registry_write(*registry),
              R"({"version":1,"accounts":{"a":{"email":"a@x.y","profile":null,"number":3,"source":null},)"
              R"("b":{"email":"b@x.y","profile":"b","number":0,"source":"own:b"}},"tombstones":["own:q","z"]})");
}

TEST(ClaudeSlotRegistry, AdoptsSlotDirectoriesUntilTombstoned)
{
    const Slots s;
    s.home("work", "w@example.org");
    // Three folders that must be passed over without failing the load: `Upper` is no valid slot
    // name, `.profiles` starts with a dot, and `empty` has no .claude.json.
    s.home("Upper", "u@example.org");
    s.home(".profiles", "p@example.org");
    fs::create_directories(s.slots / "empty");
    const auto registry = claude_registry_load(s.env);
    ASSERT_TRUE(registry);
    ASSERT_EQ(registry->records.size(), 1u);
    // An adopted slot takes its folder's name as both name and profile, `own:` plus that name as
    // its source, and number 0 because it has no legacy number.
    EXPECT_EQ(registry->records[0], (ClaudeSlotRecord{"work", "w@example.org", "work", "own:work", 0}));

    // The tombstone names the slot by its source. The folder is still on disk, so the tombstone
    // alone keeps it from being adopted again.
    s.registry(R"({"version":1,"accounts":{},"tombstones":["own:work"]})");
    EXPECT_TRUE(s.names().empty());

    // A home whose account names no e-mail fails the whole load.
    s.registry(R"({"version":1,"accounts":{},"tombstones":[]})");
    s.write(s.slots / "work" / ".claude.json", R"({"oauthAccount":{}})");
    const auto broken = claude_registry_load(s.env);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "invalid Claude accounts registry");
}

TEST(ClaudeSlotRegistry, ImportsLegacyAccounts)
{
    const Slots s;
    // The capitals differ from the entry in sequence.json below, so the merge has to compare
    // e-mails without regard to case.
    s.home("work", "Person@Example.org");
    s.write(s.legacy / "sequence.json",
            R"({"activeAccountNumber":3,"accounts":{"3":{"email":"x@example.org"},)"
            R"("5":{"email":"person@example.org","alias":"work"},"7":{"email":"y@example.org","alias":""}}})");
    const auto registry = claude_registry_load(s.env);
    ASSERT_TRUE(registry);
    // The source holds the legacy directory as well as the number, which is why it cannot be a
    // fixed text here.
    const std::string source = "legacy:" + s.legacy.string() + ":";
    ASSERT_EQ(registry->records.size(), 3u);
    // Without an alias the number becomes the name, and the empty alias of account 7 counts as
    // none. The profile stays empty because an import brings no home with it.
    EXPECT_EQ(registry->records[0], (ClaudeSlotRecord{"3", "x@example.org", std::nullopt, source + "3", 3}));
    EXPECT_EQ(registry->records[1], (ClaudeSlotRecord{"7", "y@example.org", std::nullopt, source + "7", 7}));
    // Merged into the adopted slot of the same e-mail: its number and source, no new record.
    EXPECT_EQ(registry->records[2], (ClaudeSlotRecord{"work", "Person@Example.org", "work", source + "5", 5}));

    // The number 0, one alias given to two accounts, a key that is not a number, and an array
    // where an object belongs. A single bad entry refuses the whole registry and not just itself.
    for (std::string_view bad : {R"({"accounts":{"0":{"email":"a@b.c"}}})",
                                 R"({"accounts":{"1":{"email":"a@b.c","alias":"w"},"2":{"email":"c@d.e","alias":"w"}}})",
                                 R"({"accounts":{"x":{"email":"a@b.c"}}})", R"({"accounts":[]})"}) {
        s.write(s.legacy / "sequence.json", bad);
        const auto loaded = claude_registry_load(s.env);
        ASSERT_FALSE(loaded) << bad;
        EXPECT_EQ(loaded.error().message(), "invalid Claude accounts registry") << bad;
    }
}

TEST(ClaudeSlotRegistry, ALegacyDirectoryWhosePathIsNotUtf8IsNotImported)
{
    // The data directory then comes from HOME (a variable that is not UTF-8 does not count),
    // while the legacy tool's directory would be the one under XDG_DATA_HOME.
    const test::TempDir dir;
    // The byte E9 opens a longer UTF-8 sequence that never follows, so the path is not valid
    // UTF-8.
    const fs::path odd = dir.path() / "d\xe9";
    const InjectedEnv env(InjectedEnv::Vars{{"HOME", dir.path().string()}, {"XDG_DATA_HOME", odd.string()}});
    fs::create_directories(odd / "claude-swap");
    std::ofstream(odd / "claude-swap" / "sequence.json") << R"({"accounts":{"2":{"email":"old@example.org"}}})";
    // The folder is asked for and not spelled out, so the file written below lands where the
    // loader will look.
    const std::optional<fs::path> slots = claude_slots_dir(env);
    ASSERT_TRUE(slots);
    fs::create_directories(*slots);
    const auto loaded = claude_registry_load(env);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // What a write of it stores reads back.
    std::ofstream(*slots / "accounts.json") << claude_registry_write(*loaded);
    const auto again = claude_registry_load(env);
    ASSERT_TRUE(again) << again.error().message();
    // The account in the odd directory was left out at the first load and did not slip in at the
    // second.
    EXPECT_TRUE(again->records.empty());
}

TEST(ClaudeSlotRegistry, FindByNameOrLegacyNumber)
{
    // The first record is named 3 while the second has the legacy number 3, which makes that query
    // ambiguous. Number 4 belongs to one record only.
    const std::vector<ClaudeSlotRecord> records = {
        {"3", "a@x.y", std::nullopt, std::nullopt, 0},
        {"work", "b@x.y", "work", std::nullopt, 3},
        {"home", "c@x.y", "home", std::nullopt, 4},
    };
    // Turns the three kinds of answer into one text: the record's name, the refusal, or a dash
    // when nothing matched. The found pointer refers into `records`, which must therefore outlive
    // it.
    auto name_of = [&](std::string_view query) -> std::string {
        ClaudeFound found = claude_registry_find(records, query);
        if (auto* record = std::get_if<const ClaudeSlotRecord*>(&found))
            return (*record)->name;
        if (auto* text = std::get_if<std::string>(&found))
            return *text;
        return "-";
    };
    EXPECT_EQ(name_of("3"), "claude-code/3: ambiguous alias or legacy number; use an unambiguous alias");
    EXPECT_EQ(name_of("4"), "home");
    // A leading plus is accepted as part of the number.
    EXPECT_EQ(name_of("+4"), "home");
    EXPECT_EQ(name_of("work"), "work");
    // 0 stands for having no legacy number, so it must not match the first record, which carries
    // it.
    EXPECT_EQ(name_of("0"), "-");
    EXPECT_EQ(name_of("x"), "-");
}

TEST(ClaudeSlotRegistry, NamesFromEmails)
{
    const std::vector<ClaudeSlotRecord> taken = {{"john-smith", "j@x.y", {}, {}, 0}};
    // The part before @ is lowercased and other characters become dashes: John.Smith gives
    // john-smith, which is taken, so -2 is added. Digits alone get an a- in front, since they
    // could be mistaken for a legacy number in the look-up. The Ü is two bytes in UTF-8 and leaves
    // two dashes. An empty part becomes `account`, and 40 letters are cut to 32.
    const std::pair<std::string, std::string> cases[] = {
        {"John.Smith@example.org", "john-smith-2"},
        {"12345@example.org", "a-12345"},
        {"@example.org", "account"},
        {"Ünal@example.org", "--nal"},
        {std::string(40, 'a') + "@x.y", std::string(32, 'a')},
    };
    for (const auto& [email, name] : cases)
        EXPECT_EQ(claude_slot_name_from_email(taken, email), name) << email;
    EXPECT_EQ(claude_slot_name_from_email({}, "John.Smith@example.org"), "john-smith");
}

TEST(ClaudeSlotRegistry, SignedInFollowsTheCredentialsFile)
{
    const Slots s;
    const fs::path home = s.slots / "h";
    // An object with no claudeAiOauth counts as signed in, and so does one with either token, even
    // an empty one. An expiry with no token beside it does not, nor does a file of blanks.
    const std::pair<std::string, bool> cases[] = {
        {"{}", true},
        {R"({"claudeAiOauth":{"accessToken":""}})", true},
        {R"({"claudeAiOauth":{"refreshToken":"r"}})", true},
        {R"({"claudeAiOauth":{"expiresAt":1}})", false},
        {"   \n", false},
    };
    for (const auto& [text, in] : cases) {
        s.write(home / ".credentials.json", text);
        EXPECT_EQ(claude_slot_signed_in({"e@x.y", "h", home, 0}), in) << text;
    }
    // With no home there is no credentials file to look at, so the answer is false.
    EXPECT_FALSE(claude_slot_signed_in({"e@x.y", "h", std::nullopt, 0}));
}

TEST(ClaudeSlotRegistry, LinkedPathsAreRefused)
{
    const Slots s;
    fs::create_directories(s.dir.path() / "elsewhere");
    fs::create_directory_symlink(s.dir.path() / "elsewhere", s.slots / "linked");
    // The link is in the middle of the path and the last part does not exist, so each folder on
    // the way has to be checked and not just the end.
    EXPECT_TRUE(claude_store_path_unsafe(s.slots, s.slots / "linked" / ".claude.json"));
    EXPECT_TRUE(claude_store_path_unsafe(s.slots, s.dir.path() / "outside"));
    // Parts that do not exist yet are accepted, otherwise no new slot folder could be created.
    EXPECT_FALSE(claude_store_path_unsafe(s.slots, s.slots / "not-yet" / "deeper"));
    // Creating folders applies the same rule, so nothing is made on the far side of the link.
    EXPECT_FALSE(claude_store_dir_ensure(s.slots, s.slots / "linked" / "x"));

    // A slots directory that is itself a link refuses every read.
    const test::TempDir other;
    fs::create_directories(other.path() / "real");
    fs::create_directories(other.path() / "data" / "quarnel");
    fs::create_directory_symlink(other.path() / "real", other.path() / "data" / "quarnel" / "claude-slots");
    const InjectedEnv env(InjectedEnv::Vars{{"XDG_DATA_HOME", (other.path() / "data").string()}});
    const auto loaded = claude_registry_load(env);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "invalid Claude accounts registry");
}

TEST(ClaudeSlotRegistry, APipeInPlaceOfAStoreFileIsRefusedAtOnce)
{
    // The registry, a slot folder's .claude.json and its .credentials.json.
    for (const std::string where : {"accounts.json", "work/.claude.json", "work/.credentials.json"}) {
        const Slots s;
        // Makes the `work` folder and a valid .claude.json first, so in each pass the pipe is the
        // one thing out of place.
        s.home("work", "w@x.y");
        const fs::path fifo = s.slots / where;
        // mkfifo fails if the name exists, so the ordinary file has to go. Removing a file that is
        // not there is no error.
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << where;
        bool loaded = false;
        std::string message;
        // Starts as true so that the false expected at the end can only come from the call itself.
        bool signed_in = true;
        // The lambda writes these locals from another thread. They are read only after the helper
        // returns, when that thread has finished.
        EXPECT_TRUE(answers_without_waiting(fifo, [&] {
            const auto registry = claude_registry_load(s.env);
            loaded = registry.has_value();
            message = registry ? "" : registry.error().message();
            signed_in = claude_slot_signed_in({"w@x.y", "work", s.slots / "work", 0});
        })) << where;
        // Loading does not depend on the credentials, so a pipe there leaves the registry readable
        // and affects only the sign-in answer.
        if (where == "work/.credentials.json") {
            EXPECT_TRUE(loaded) << message;
        } else {
            EXPECT_FALSE(loaded) << where;
            EXPECT_EQ(message, "invalid Claude accounts registry") << where;
        }
        // In the other two passes it is false for a simpler reason: the helper wrote no
        // .credentials.json.
        EXPECT_FALSE(signed_in) << where;
    }
}

TEST(ClaudeSlotRegistry, PlausibleEmails)
{
    // A domain without a dot and letters outside ASCII are both accepted.
    for (std::string_view good : {"a@b", "a.b+c@d.e", "ü@x.y"})
        EXPECT_TRUE(email_address_plausible(good)) << good;
    // C2 A0 is the no-break space, refused like an ordinary one. The literal is split after it
    // because the b that follows is a hex digit and would be read as part of the escape. The last
    // entry holds the DEL control character.
    for (std::string_view bad : {"", "@b", "a@", "a@b@c", "a b@c", "a\xC2\xA0"
                                                                   "b@c",
                                 "a<b@c", "a\"@b", "a\\@b", "a\x7f@b"})
        EXPECT_FALSE(email_address_plausible(bad)) << bad;
}

} // namespace quarnel::accounts
