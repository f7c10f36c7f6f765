// The pieces of the copies that need no host (marker lines, remote path words, temporaries, scp
// operands, the refusals made before anything is sent) and whole copies through a stand-in host.
#include "tests/support/temp_dir.h"
#include "tools/shell/output_capture.h"
#include "tools/ssh/copy.h"
#include "tools/ssh/pipe.h"
#include "tools/ssh/ssh_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace quarnel::tools {
namespace {

namespace fs = std::filesystem;

// One parse sees every marker in among plain text. The expected text shows the rule: marker lines
// go with their line ends, while an empty line and a last line with no line end are kept.
TEST(SshCopy, MarkerLinesAreTakenOut)
{
    // The first line ends in CR LF and still counts as a marker, so a host that sends CR LF does
    // not hide the start.
    const CopyMarkers m = copy_markers_parse("quarnel 1\r\nkept\nquarnel hashing\nquarnel hash 9f86d0\nquarnel file 0644\n\nquarnel ready\nquarnel same\nlast");
    EXPECT_TRUE(m.started);
    EXPECT_TRUE(m.same);
    EXPECT_EQ(m.kind, CopyMarkers::Kind::FileBits);
    EXPECT_EQ(m.mode, 0644u);
    EXPECT_EQ(m.text, "kept\n\nlast");
    struct Case {
        std::string line;
        CopyMarkers::Kind kind;
        unsigned mode;
    };
    // The bits are read as octal and cut to the low nine, so 17777 gives 0777, and 8, which is no
    // octal digit, gives a file of unknown bits. When two kinds arrive the later one wins, but the
    // mode already read stays: the `dir` case still holds 0644.
    for (const Case& c : std::vector<Case>{{"quarnel file \n", CopyMarkers::Kind::FileUnknownBits, 0},
                                           {"quarnel file +755\n", CopyMarkers::Kind::FileBits, 0755},
                                           {"quarnel file 17777\n", CopyMarkers::Kind::FileBits, 0777},
                                           {"quarnel file 8\n", CopyMarkers::Kind::FileUnknownBits, 0},
                                           {"quarnel file 0644\nquarnel dir\n", CopyMarkers::Kind::Directory, 0644},
                                           {"quarnel files\n", CopyMarkers::Kind::FileUnknownBits, 0}}) {
        const CopyMarkers one = copy_markers_parse(c.line);
        EXPECT_EQ(one.kind, c.kind) << c.line;
        EXPECT_EQ(one.mode, c.mode) << c.line;
    }
}

TEST(SshCopy, RemotePathsBecomeOneShellWord)
{
    // Only a leading `~` alone or before `/` turns into $HOME, left in double quotes so that the
    // host's shell fills it in. The rest is single-quoted, which keeps the blank in `a b` inside
    // one word.
    EXPECT_EQ(sh_remote_path_word("~"), "\"$HOME\"");
    EXPECT_EQ(sh_remote_path_word("~/a b"), "\"$HOME\"/'a b'");
    // A leading dash gets `./` in front, so no program on the host can take the path for an
    // option.
    EXPECT_EQ(sh_remote_path_word("-x"), "'./-x'");
    // `~user` is quoted whole: the shell does not expand it, and it names a file that starts with
    // a tilde.
    EXPECT_EQ(sh_remote_path_word("~user/x"), "'~user/x'");
    EXPECT_EQ(sh_remote_path_word("it's"), "'it'\\''s'");
    EXPECT_EQ(ssh_check_remote_path(""), "the remote path is empty or holds a control character");
    EXPECT_EQ(ssh_check_remote_path("a\tb"), "the remote path is empty or holds a control character");
    // The bytes C2 85 are U+0085 in UTF-8, a control character beyond ASCII. The check goes by
    // characters and not by high bytes, as the accented name on the next line passes.
    EXPECT_EQ(ssh_check_remote_path("a\xc2\x85"), "the remote path is empty or holds a control character");
    EXPECT_EQ(ssh_check_remote_path("caf\xc3\xa9"), std::nullopt);
}

TEST(SshCopy, TemporariesAndScpOperands)
{
    // The temporary sits in the target's own directory and carries the process id, so two
    // processes copying to one path do not share a temporary.
    const fs::path part = copy_temp_sibling("/w/out.txt", "part");
    EXPECT_EQ(part, fs::path("/w/out.txt.quarnel-" + std::to_string(::getpid()) + ".part"));
    // scp splits its operand at a colon, so the IPv6 address must keep its brackets. The port 22
    // is not part of the operand and has to reach scp some other way.
    EXPECT_EQ(scp_remote_target(ssh_destination_parse("deploy@[fe80::1%eth0]:22").value(), "/x"),
              "deploy@[fe80::1%eth0]:/x");
    EXPECT_EQ(scp_remote_target(ssh_destination_parse("box").value(), "~/a"), "box:~/a");
}

TEST(SshCopy, RefusedBeforeAnythingIsSent)
{
    quarnel::test::TempDir dir;
    fs::create_directories(dir / "full");
    std::ofstream(dir / "full" / "x") << "x";
    fs::create_directories(dir / "empty");
    // The link's target is never created. A check that follows links would find nothing there and
    // could take the path for a free name, hence the refusal of its own below.
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    SshToolState state;
    state.scratch_base = dir.path();
    const auto get = [&](std::string_view host, std::string_view remote, const fs::path& local) {
        auto answer = ssh_get_run(state, host, remote, local, {}, {}, {});
        return answer ? std::string("copied") : ssh_failure_text(answer.error());
    };
    const std::string d = dir.path().string();
    EXPECT_EQ(get("-oProxy", "/x", dir / "a"),
              "refused: host \"-oProxy\": the host does not read as one (an option is no host)");
    EXPECT_EQ(get("box", "", dir / "a"), "refused: the remote path is empty or holds a control character");
    EXPECT_EQ(get("box", "/x", "rel"), "refused: the local path rel is not absolute");
    // Appending an empty path adds a trailing slash, so this is `/../` at the end: a directory,
    // but with no name that a copy could be given.
    EXPECT_EQ(get("box", "/x", dir / ".." / ""), "refused: the local path " + d + "/../ is no name of its own: name "
                                                  "the file, or a new directory");
    EXPECT_EQ(get("box", "/x", dir / "dangling"), "refused: the local path " + d + "/dangling is a link to nothing");
    // The trailing slash asks for a directory copy. `full` holds x, and unpacking there would mix
    // the host's files with those already present.
    EXPECT_EQ(get("box", "/x", d + "/full/"), "refused: the local path " + d +
                                                 "/full/ is a directory that is not empty: a host's directory lands in a "
                                                 "new or an empty one");
    // Without the slash the path means a file, so even an empty directory is refused, and the
    // message shows both ways to write it.
    EXPECT_EQ(get("box", "/x", dir / "empty"), "refused: the local path " + d + "/empty is a directory: name the file "
                                                 "itself, such as " + d + "/empty/NAME; a host's directory is copied "
                                                 "to a path that ends with `/`");
    // The same slash rule holds for sending: `full` without a slash is refused and not quietly
    // sent as a tree.
    const auto put = [&](const fs::path& local) {
        auto answer = ssh_put_run(state, "box", local, "/x", {}, {});
        return answer ? std::string("copied") : ssh_failure_text(answer.error());
    };
    EXPECT_EQ(put(dir / "missing"), "refused: " + d + "/missing is not a file or a directory here");
    EXPECT_EQ(put(dir / "full"), "refused: " + d + "/full is a directory: to copy it, end the local path with `/`, "
                                                   "as " + d + "/full/");
}

// A host that is this machine: the stand-in client in `dir` runs the command it is given with sh,
// so the copies go through their real scripts, pipes and archive both ways. `dir`/bin comes first
// on the host's PATH, for stand-ins of the host's programs.
void shell_host_install(SshToolState& state, const fs::path& dir)
{
    const fs::path client = dir / "ssh";
    // The loop leaves the last argument in `last`, which is the remote command; the options and
    // the host name before it are ignored. With exec the command takes the client's place, so its
    // exit status and its streams are what the caller sees.
    std::ofstream(client) << "#!/bin/sh\nfor word; do last=$word; done\nPATH='" << (dir / "bin").string()
                          << "':\"$PATH\" exec sh -c \"$last\"\n";
    // A file written through ofstream has no execute bit, and without one the client could not be
    // started.
    fs::permissions(client, fs::perms::owner_all);
    state.scratch_base = dir;
    // Going through the state's own once flag uses it up, so any later call_once on that flag
    // leaves these values in place. `false` as the scp program exits non-zero, so a copy that fell
    // back to scp would fail the test and not pass unnoticed.
    std::call_once(state.settings_once, [&] {
        state.settings.ssh_program = client.string();
        state.settings.scp_program = "false";
        state.settings.run_id = "1-0";
    });
    // The config question gets a fixed answer, exit status 0 and one line of output, so no ssh is
    // asked and the user's own known hosts file is not named.
    state.config_runner = [](const SshArgs&) -> std::expected<SshConfigAnswer, std::string> {
        return SshConfigAnswer{0, "userknownhostsfile /dev/null\n", ""};
    };
}

// A file that cannot be opened reads as an empty string and not as an error, so compare the result
// with content known to be non-empty.
std::string copy_test_read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SshCopy, FilesAndDirectoriesGoBothWaysThroughAShellHost)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(60);
    const auto& read = copy_test_read;
    fs::create_directories(dir / "host");
    // The size lies above the limit from which hashes are compared. The letters repeat every 23
    // bytes, which divides no power of two, so a block of such a size that was lost, doubled or
    // moved would show in the comparison.
    std::string big(COPY_HASH_MIN_SIZE + 12345, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    std::ofstream(dir / "big", std::ios::binary) << big;
    std::ofstream(dir / "small", std::ios::binary) << "ten bytes!";

    struct Put {
        const char* local;
        const char* note;
    };
    // The order matters: the second put of `big` finds the file the first one left on the host,
    // and only then does the note say it is up to date. `small` gives the note "10 bytes".
    for (const Put& put : {Put{"big", " bytes"}, Put{"big", " bytes (already up to date)"}, Put{"small", " bytes"}}) {
        SCOPED_TRACE(std::string(put.local) + put.note);
        const std::string remote = (dir / "host" / put.local).string();
        const SshCopyAnswer answer = ssh_put_run(state, "box", dir / put.local, remote, {}, limits);
        ASSERT_TRUE(answer) << ssh_failure_text(answer.error());
        EXPECT_EQ(answer->run.exit_code, 0) << answer->run.err;
        EXPECT_EQ(answer->note, std::to_string(fs::file_size(dir / put.local)) + put.note);
        EXPECT_EQ(read(remote), read(dir / put.local));
    }

    // This reads back the file that the loop above put on the host, so it depends on those puts.
    const SshCopyAnswer file = ssh_get_run(state, "box", (dir / "host" / "big").string(), dir / "back", {}, {}, limits);
    ASSERT_TRUE(file) << ssh_failure_text(file.error());
    EXPECT_EQ(file->note, std::to_string(big.size()) + " bytes");
    EXPECT_EQ(read(dir / "back"), big);

    fs::create_directories(dir / "host" / "tree" / "sub");
    std::ofstream(dir / "host" / "tree" / "sub" / "b") << "inner";
    // The target is relative and resolves within the tree. The copy must hold a link with the same
    // text, not the file it leads to, which is why read_symlink is compared below.
    fs::create_symlink("sub/b", dir / "host" / "tree" / "link");
    // The slash added to the local path makes this a directory copy; `copy` does not exist yet and
    // is made by it.
    const SshCopyAnswer tree =
        ssh_get_run(state, "box", (dir / "host" / "tree").string(), (dir / "copy").string() + "/", {}, {}, limits);
    ASSERT_TRUE(tree) << ssh_failure_text(tree.error());
    EXPECT_EQ(read(dir / "copy" / "sub" / "b"), "inner");
    EXPECT_EQ(fs::read_symlink(dir / "copy" / "link"), "sub/b");
    EXPECT_FALSE(tree->note.empty());
}

// A host with no program to hash its file of the same size cannot say it is the same: the file
// is sent, whether it differs or not.
TEST(SshCopy, ALargeFileIsSentWhenTheHostCannotHashItsOwn)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    fs::create_directories(dir / "bin");
    // Status 127 is what a shell gives for a command it cannot find. As `dir`/bin is first on the
    // host's PATH, these two hide the machine's real programs of the same names.
    for (const char* hasher : {"sha256sum", "shasum"}) {
        std::ofstream(dir / "bin" / hasher) << "#!/bin/sh\nexit 127\n";
        fs::permissions(dir / "bin" / hasher, fs::perms::owner_all);
    }
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(30);
    fs::create_directories(dir / "host");
    // Exactly the limit size, the smallest for which a hash comes into play.
    const std::string big(COPY_HASH_MIN_SIZE, 'q');
    std::ofstream(dir / "big", std::ios::binary) << big;
    struct Case {
        const char* what;
        std::string there;
    };
    // In both cases the host's file has the same size as the local one, so the size alone cannot
    // settle whether to send it.
    for (const Case& c : {Case{"it differs", std::string(big.size(), 'r')}, Case{"it is the same", big}}) {
        SCOPED_TRACE(c.what);
        const fs::path remote = dir / "host" / "big";
        std::ofstream(remote, std::ios::binary) << c.there;
        const SshCopyAnswer answer = ssh_put_run(state, "box", dir / "big", remote.string(), {}, limits);
        ASSERT_TRUE(answer) << ssh_failure_text(answer.error());
        // Waiting for a hash that never comes would end at the 30 second limit, and would show up
        // here.
        EXPECT_FALSE(answer->run.timed_out);
        EXPECT_EQ(answer->run.exit_code, 0) << answer->run.err;
        // The note has no "(already up to date)" after the count. In the second case this is the
        // only sign that the file was sent, since the content is equal either way.
        EXPECT_EQ(answer->note, std::to_string(big.size()) + " bytes");
        EXPECT_TRUE(copy_test_read(remote) == big); // not printed: 256 KiB
    }
}

// A directory whose local reading stops part way is a failed copy with that error, though the
// host's tar takes the archive cut at an entry's end and says 0.
TEST(SshCopy, ADirectoryPutFailsWhenAnEntryCannotBeRead)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(30);
    // a.txt's entry fills the 64 KiB the writer sends at a time, so the host's tar gets it whole
    // when b.txt's begins; then the socket cannot be opened for reading (ENXIO).
    fs::create_directories(dir / "up");
    // A tar header takes 512 bytes, and 512 + 65024 = 65536, which is 64 KiB. As 65024 is 127
    // blocks of 512, the entry needs no padding. Another length would leave part of a.txt unsent
    // when the reading stops.
    const std::string alpha(65024, 'a');
    std::ofstream(dir / "up" / "a.txt") << alpha;
    std::ofstream(dir / "up" / "b.txt") << "beta\n";
    std::ofstream(dir / "up" / "z.txt") << "omega\n";
    // Binding makes the socket's entry in the directory, and it stays there after the descriptor
    // is closed. By name it falls after b.txt and before z.txt, so the missing z.txt at the end
    // shows that reading stopped at it.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = (dir / "up" / "s").string();
    // sun_path is a short fixed array. The comparison is strict because the copy below also takes
    // the closing NUL.
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ::close(fd);
    // Nothing has made `host` here, so finding a.txt below also shows that the put creates missing
    // parent directories.
    const std::string remote = (dir / "host" / "up").string();
    const SshCopyAnswer answer = ssh_put_run(state, "box", (dir / "up").string() + "/", remote, {}, limits);
    ASSERT_FALSE(answer) << answer->note;
    EXPECT_EQ(ssh_failure_text(answer.error()), "the copy was not made: reading " + (dir / "up").string() + "/: " +
                                                    socket_path + ": open: No such device or address (the host may "
                                                    "hold the part sent before it)");
    // Compared inside EXPECT_TRUE so that a failure does not print some 64 KiB of letters.
    EXPECT_TRUE(copy_test_read(fs::path(remote) / "a.txt") == alpha);
    EXPECT_FALSE(fs::exists(fs::path(remote) / "z.txt"));
}

TEST(SshRun, HostListsCommandsAndStdinFiles)
{
    // h0 to h15 are sixteen names, the most allowed, and pass; h16 makes seventeen. An empty
    // result means that the list is accepted.
    std::vector<std::string> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back("h" + std::to_string(i));
    EXPECT_FALSE(ssh_hosts_check(sixteen));
    sixteen.push_back("h16");
    EXPECT_EQ(ssh_failure_text(*ssh_hosts_check(sixteen)), "refused: `host` names more than 16 hosts, or one of them twice");
    // Two names are far below the limit, but a repeated one gets the same refusal.
    EXPECT_EQ(ssh_failure_text(*ssh_hosts_check({"a", "a"})), "refused: `host` names more than 16 hosts, or one of them twice");
    EXPECT_EQ(ssh_failure_text(*ssh_hosts_check({"a", "b c"})),
              "refused: host \"b c\": a destination is [user@]host[:port] or an ssh config alias, of letters, digits "
              "and . _ - + @ : % [ ] only");
    SshToolState state;
    const auto run = [&](std::string_view command, const SshRunStdin& input) {
        auto ran = ssh_run_one(state, "box", command, input, {}, {});
        return ran ? std::string("ran") : ssh_failure_text(ran.error());
    };
    EXPECT_EQ(run("  ", {}), "refused: the command is empty or holds a NUL");
    // The length 3 is needed: built from the bare literal, the string would end at the NUL and
    // hold only `a`.
    EXPECT_EQ(run(std::string("a\0b", 3), {}), "refused: the command is empty or holds a NUL");
    // One path that is relative, one that is missing and one that is a directory: all three get
    // the same refusal.
    for (const fs::path& file : {fs::path("rel.txt"), fs::path("/nonexistent/x"), fs::path("/tmp")})
        EXPECT_EQ(run("cat", file), "refused: `stdin_file` " + file.string() + " is not a file here");
    EXPECT_EQ(ssh_failure_text(ssh_close_check(std::string_view("-x")).error()),
              "refused: host \"-x\": the host does not read as one (an option is no host)");
    // No host at all is allowed: the check succeeds, and the value inside it is itself an empty
    // optional.
    EXPECT_EQ(ssh_close_check(std::nullopt).value(), std::nullopt);
}

// The kept pipe carries stdin inside its shell script: stdin holding NUL bytes, up to the most
// the pipe would take, goes another way and arrives byte for byte.
TEST(SshRun, StdinHoldingNulBytesArrivesWhole)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(60);
    const auto run = [&](std::string_view command, const std::string& input) {
        auto ran = ssh_run_one(state, "box", command, input, {}, limits);
        // ASSERT_TRUE cannot be used here, as it returns nothing from a lambda that must return a
        // string. A failed run is recorded and the lambda gives back an empty text.
        EXPECT_TRUE(ran) << (ran ? "" : ssh_failure_text(ran.error()));
        return ran ? ran->out : std::string();
    };
    // The second input is exactly SSH_PIPE_STDIN_MAX bytes long. Had the input been cut at its
    // first NUL, the counts would be 1 and 0.
    for (const std::string& input : {std::string("a\0b\0", 4), std::string(SSH_PIPE_STDIN_MAX - 1, '\0') + "z"})
        EXPECT_EQ(run("wc -c", input), std::to_string(input.size()) + "\n");
    // A right count does not prove right content, so each NUL is turned into a visible N.
    EXPECT_EQ(run("tr '\\000' N", std::string("a\0b\0", 4)), "aNbN");
    // Input without NUL but with quotes must also arrive unchanged, which fails if its quoting for
    // a shell script is wrong.
    EXPECT_EQ(run("cat", "plain 'quoted'"), "plain 'quoted'");
}

// A stream of the kept pipe cut at its cap says so where it was cut, within the cap; the other
// stream and the next call are as before.
TEST(SshRun, AStreamCutAtItsCapSaysSo)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(60);
    limits.output_cap = 1000;
    const auto run = [&](std::string_view command) {
        auto ran = ssh_run_one(state, "box", command, {}, {}, limits);
        EXPECT_TRUE(ran) << (ran ? "" : ssh_failure_text(ran.error()));
        return ran ? std::move(*ran) : SshCaptured{};
    };
    struct Cut {
        std::string_view command;
        bool on_stdout;
    };
    // Each command writes about 5000 bytes and then `end` to one stream, five times the cap. The
    // exact size of 1000 below means that the note takes its room from the kept output, and the
    // missing `end` that the tail is what gets dropped.
    for (const Cut& cut : {Cut{"head -c 5000 /dev/zero | tr '\\000' x; echo; echo end", true},
                           Cut{"head -c 5000 /dev/zero | tr '\\000' y >&2; echo end >&2", false}}) {
        SCOPED_TRACE(cut.command);
        const SshCaptured ran = run(cut.command);
        const std::string& stream = cut.on_stdout ? ran.out : ran.err;
        EXPECT_TRUE(ran.truncated);
        EXPECT_EQ(ran.exit_code, 0);
        EXPECT_EQ(stream.size(), 1000u);
        EXPECT_TRUE(stream.ends_with(PLAIN_TRUNCATION_NOTE)) << stream;
        EXPECT_EQ(stream.find("end"), std::string::npos);
        EXPECT_TRUE((cut.on_stdout ? ran.err : ran.out).empty());
    }
    // `reopened` must be false: the call uses the same pipe, so whatever was left of the cut
    // streams had to be read off first, or it would turn up before "again".
    const SshCaptured after = run("echo again");
    EXPECT_EQ(after.out, "again\n");
    EXPECT_FALSE(after.truncated);
    EXPECT_FALSE(after.reopened);
}

// A named pipe is no file to send: a `stdin_file` or a put's local file that is one is refused at
// once, where opening it would wait for a writer past any limit. (Should the open wait, the
// writer below lets it go on, so the test fails instead of hanging.)
TEST(SshRun, ANamedPipeIsNoFileToSend)
{
    quarnel::test::TempDir dir;
    SshToolState state;
    shell_host_install(state, dir.path());
    SshCallLimits limits;
    limits.time_limit = std::chrono::seconds(60);
    const fs::path pipe = dir / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done && std::chrono::steady_clock::now() < until) {
            // With O_NONBLOCK, opening a named pipe for writing fails at once while nobody reads
            // it, so the loop tries again every 20 ms. Once a reader waits in its open, this
            // succeeds, and the close gives that reader an end of file.
            if (const int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); fd >= 0)
                ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto ran = ssh_run_one(state, "box", "wc -c", pipe, {}, limits);
    const SshCopyAnswer put = ssh_put_run(state, "box", pipe, (dir / "sent").string(), {}, limits);
    // The thread is ended before the first ASSERT below: one that returned early would destroy a
    // joinable thread, and that ends the whole program.
    done = true;
    writer.join();
    ASSERT_FALSE(ran);
    EXPECT_EQ(ssh_failure_text(ran.error()), "refused: `stdin_file` " + pipe.string() + " is not a file here");
    ASSERT_FALSE(put);
    EXPECT_EQ(ssh_failure_text(put.error()), "refused: " + pipe.string() + " is not a file or a directory here");
    EXPECT_FALSE(fs::exists(dir / "sent"));
}

TEST(SshRun, FingerprintsOfNewKnownHostsLines)
{
    // ssh-keygen -lf prints SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU for this test key.
    const std::string line =
        "box ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl\n";
    // The second argument is the offset from which lines count as new. "# old\n" is 6 bytes, so
    // reading starts at the key's line; with the offset at the end of the text, as below, nothing
    // is new.
    EXPECT_EQ(ssh_known_hosts_fingerprints("# old\n" + line, 6),
              std::vector<std::string>{"ssh-ed25519 SHA256:+DiY3wvvV6TuJJhbpZisF/zLDA0zPMSvHdkr4UvCOqU"});
    EXPECT_TRUE(ssh_known_hosts_fingerprints(line, line.size()).empty());
}

} // namespace
} // namespace quarnel::tools
