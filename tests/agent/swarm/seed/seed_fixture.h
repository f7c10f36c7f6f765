// tests/agent/swarm/seed/seed_fixture.h: small build trees in the build tool's own layout, made
// in a test's temporary directory: fingerprint directories, dep-info files, outputs, and the
// times that decide freshness.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_place.h"
#include "platform/file_read.h"

namespace quarnel::agent::seedtest {

namespace fs = std::filesystem;

inline constexpr int64_t SECOND_NS = 1'000'000'000;
// A fixed time well in the past for build files; sources are dated around it.
inline constexpr int64_t BUILT_AT = 1'700'000'000 * SECOND_NS;

inline void put(const fs::path& path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string get(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void set_time(const fs::path& path, int64_t ns)
{
    ASSERT_TRUE(platform::set_modified_time(path, ns, platform::TimesOpen::WriteOrRead)) << path;
}

inline int64_t time_of(const fs::path& path)
{
    const Result<platform::PathFacts> facts = platform::path_facts(path, platform::FollowLinks::No);
    EXPECT_TRUE(facts) << path;
    return facts ? facts->modified_ns : 0;
}

inline uintmax_t links_of(const fs::path& path) { return fs::hard_link_count(path); }

// The 16 hex digits the build tool writes for a dependency number (its bytes little-endian).
inline std::string dep_hash_text(uint64_t value)
{
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 8; ++i) {
        const unsigned byte = unsigned(value >> (8 * i)) & 0xff;
        out.push_back(DIGITS[byte >> 4]);
        out.push_back(DIGITS[byte & 15]);
    }
    return out;
}

// A fingerprint JSON in the shape the seeding reads: first field, deps, local, path, rustflags.
inline std::string fingerprint_json(std::vector<uint64_t> deps, std::string_view path = "1", std::string_view first = "\"rustc\":7")
{
    std::string json = "{" + std::string(first) + ",\"features\":\"[]\",\"target\":1,\"profile\":2,\"path\":" +
                       std::string(path) + ",\"deps\":[";
    for (size_t i = 0; i < deps.size(); ++i) {
        if (i > 0)
            json += ",";
        json += "[0,\"dep" + std::to_string(i) + "\",false," + std::to_string(deps[i]) + "]";
    }
    json += "],\"local\":[{\"CheckDepInfo\":{\"dep_info\":\"x\"}}],\"rustflags\":[],\"config\":0,\"compile_kind\":0}";
    return json;
}

struct UnitFiles {
    std::string name = "demo";
    std::string hash = "0123456789abcdef";
    std::string stem = "lib-demo";
    uint64_t number = 1; // its fingerprint hash is dep_hash_text(number)
    std::vector<uint64_t> deps;
    std::string json;                      // empty: fingerprint_json(deps)
    std::string dep_info = "src/lib.rs";   // the first line's dependencies
    std::vector<std::string> outputs = {".rlib", ".rmeta"};
    int64_t built = BUILT_AT;
};

// Writes a fingerprint unit below the profile directory: its fingerprint directory, its dep-info
// file and its outputs in `deps`, all dated `built`.
inline fs::path write_unit(const fs::path& profile, const UnitFiles& unit)
{
    const fs::path fp = profile / ".fingerprint" / (unit.name + "-" + unit.hash);
    put(fp / unit.stem, dep_hash_text(unit.number));
    put(fp / (unit.stem + ".json"), unit.json.empty() ? fingerprint_json(unit.deps) : unit.json);
    put(fp / ("dep-" + unit.stem), "binary dep info");
    std::string target = unit.stem.substr(unit.stem.find('-') + 1);
    for (char& c : target)
        if (c == '-')
            c = '_';
    put(profile / "deps" / (target + "-" + unit.hash + ".d"),
        profile.string() + "/deps/" + target + "-" + unit.hash + ".d: " + unit.dep_info + "\n\n" + unit.dep_info +
            ":\n");
    for (const std::string& suffix : unit.outputs) {
        const fs::path out = profile / "deps" / ("lib" + target + "-" + unit.hash + suffix);
        put(out, "object code of " + unit.name + suffix);
        set_time(out, unit.built);
    }
    set_time(fp / unit.stem, unit.built);
    set_time(fp / (unit.stem + ".json"), unit.built);
    set_time(fp / ("dep-" + unit.stem), unit.built);
    return fp;
}

// Sets an environment variable for one test and puts the old state back.
struct EnvSet {
    std::string name;
    std::optional<std::string> old;
    EnvSet(std::string n, const char* value) : name(std::move(n))
    {
        if (const char* was = std::getenv(name.c_str()))
            old = was;
        if (value)
            ::setenv(name.c_str(), value, 1);
        else
            ::unsetenv(name.c_str());
    }
    ~EnvSet()
    {
        if (old)
            ::setenv(name.c_str(), old->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
};

} // namespace quarnel::agent::seedtest
