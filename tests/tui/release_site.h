// tests/tui/release_site.h: a local release site for the program under test: python's
// http.server on loopback over a folder whose files are signed with minisign and the tests'
// release key (the key a test build trusts), each request logged; the release it publishes is a
// small script standing in for a build, and an older installed command can be put beside it.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/update/build_stamp.h"
#include "agent/update/install_receipt.h"
#include "tests/support/read_file.h"
#include "tests/support/run_program.h"

namespace quarnel::test {

inline const std::filesystem::path RELEASE_KEY_DIR =
    std::filesystem::path(QUARNEL_SOURCE_DIR) / "tests" / "cli" / "update" / "release-key";
inline constexpr uint64_t RELEASE_BUILD_TIME = 1796324346;

// The tests' own target is the running build's: the release offers a build for it.
inline std::string release_own_target() { return agent::own_build_stamp().target; }

inline std::string release_stamp_json(const std::string& version, const std::string& channel)
{
    return "{\"v\":\"" + version + "\",\"c\":\"abcdef0\",\"d\":" + std::to_string(RELEASE_BUILD_TIME) + ",\"ch\":\"" +
           channel + "\",\"t\":\"" + release_own_target() + "\"}";
}

// A small stand-in for a build: a script that notes each run and answers --version as its stamp.
inline std::string release_fake_build(const std::string& version, const std::string& channel,
                                      const std::filesystem::path& ran)
{
    return "#!/bin/sh\necho run >> '" + ran.string() + "'\necho 'quarnel " + version + " \xc2\xb7 abcdef0'\n# " +
           std::string("\0QUARNEL-STAMP\0", 15) + release_stamp_json(version, channel) + "\n";
}

class ReleaseSite {
public:
    // The site's files go to `base`/site; the stand-in builds note their runs in `base`.
    explicit ReleaseSite(std::filesystem::path base) : m_base(std::move(base)), m_site(m_base / "site")
    {
        std::filesystem::create_directories(m_site);
    }
    ~ReleaseSite()
    {
        if (m_server_pid > 0)
            run_program("/bin/kill", {{std::to_string(m_server_pid)}, {}, {}, {}, {}});
    }
    ReleaseSite(const ReleaseSite&) = delete;
    ReleaseSite& operator=(const ReleaseSite&) = delete;

    void minisign(const std::vector<std::string>& args)
    {
        const ProgramOutput out = run_program("/usr/bin/minisign", {args, {}, {}, {}, m_site.string()});
        ASSERT_EQ(out.exit_code, 0) << "minisign(1) is needed: " << out.err;
    }
    // Signs the file with the given secret key and trusted comment.
    void sign(const std::filesystem::path& file, const std::string& comment, const std::filesystem::path& key)
    {
        minisign({"-S", "-s", key.string(), "-m", file.string(), "-t", comment, "-x", file.string() + ".minisig"});
    }
    // The release 999.0.0 on the site, its feed signed with `feed_key`; `listed_hash` overrides
    // the build's hash in SHA256SUMS. The stand-in build notes its runs in `base`/ran-999.
    std::string publish(const std::filesystem::path& feed_key, const std::string& listed_hash = "")
    {
        const std::string release =
            agent::stamp_dir_name(*agent::build_stamp_parse(release_stamp_json("999.0.0", "stable")));
        std::ofstream(m_site / "latest") << release_stamp_json("999.0.0", "stable") << "\n";
        sign(m_site / "latest", "timestamp:" + std::to_string(now()) + "\tfile:latest\tlatest:" + release, feed_key);
        const std::filesystem::path dir = m_site / release;
        std::filesystem::create_directories(dir);
        const std::string file = "quarnel-" + release_own_target();
        std::ofstream(dir / file, std::ios::binary) << release_fake_build("999.0.0", "stable", m_base / "ran-999");
        const ProgramOutput sum = run_program("/usr/bin/sha256sum", {{file}, {}, {}, {}, dir.string()});
        std::string line = sum.out;
        if (!listed_hash.empty())
            line = listed_hash + line.substr(64);
        std::ofstream(dir / "SHA256SUMS") << line;
        sign(dir / "SHA256SUMS", "timestamp:" + std::to_string(now()) + "\trelease:" + release,
             RELEASE_KEY_DIR / "release-test.key");
        return release;
    }
    // python's http.server over the site on a free loopback port, every request logged.
    void serve()
    {
        const std::string script = "import http.server, sys, os, socketserver\n"
                                   "os.chdir(sys.argv[1])\n"
                                   "log = open(sys.argv[3], 'a', buffering=1)\n"
                                   "class H(http.server.SimpleHTTPRequestHandler):\n"
                                   "    def log_message(self, *a): log.write(self.path + '\\n')\n"
                                   "s = http.server.HTTPServer(('127.0.0.1', 0), H)\n"
                                   "open(sys.argv[2] + '.tmp', 'w').write(str(s.server_address[1]))\n"
                                   "os.rename(sys.argv[2] + '.tmp', sys.argv[2])\n"
                                   "s.timeout = 120\n"
                                   "s.serve_forever()\n";
        std::ofstream(m_base / "serve.py") << script;
        const std::string line = "'" + python3_path() + "' '" + (m_base / "serve.py").string() + "' '" +
                                 m_site.string() + "' '" + (m_base / "port").string() + "' '" +
                                 (m_base / "log").string() + "' >/dev/null 2>&1 & echo $!";
        const ProgramOutput started = run_program("/bin/sh", {{"-c", line}, {}, {}, {}, {}});
        m_server_pid = std::atoi(started.out.c_str());
        for (int i = 0; i < 200 && !std::filesystem::exists(m_base / "port"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(std::filesystem::exists(m_base / "port")) << "the release site did not start";
        m_url = "http://127.0.0.1:" + read_file(m_base / "port");
    }
    // An installed command `bin`/quarnel of an older release build, with the receipt in `data`
    // that names it.
    void install_old_command(const std::filesystem::path& bin, const std::filesystem::path& data)
    {
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "quarnel", std::ios::binary) << release_fake_build("0.5.0", "stable", m_base / "ran-old");
        std::filesystem::permissions(bin / "quarnel", std::filesystem::perms(0755));
        ASSERT_TRUE(agent::install_receipt_write(bin / "quarnel", data, {"stable", "site"}));
    }

    std::vector<std::string> requests() const { return output_lines(read_file(m_base / "log")); }
    const std::filesystem::path& dir() const { return m_site; }
    // Empty until `serve`.
    const std::string& url() const { return m_url; }

private:
    static uint64_t now()
    {
        return uint64_t(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
    }

    std::filesystem::path m_base;
    std::filesystem::path m_site;
    std::string m_url;
    int m_server_pid = 0;
};

} // namespace quarnel::test
