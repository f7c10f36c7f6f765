// tests/session/run/target/target_world.h: a configuration directory with auth.json, models.toml
// and a captured environment, for the run target's tests.
#pragma once

#include <gtest/gtest.h>

#include "accounts/catalog/models_toml.h"
#include "session/run/run_environment.h"
#include "state/fs/atomic_write.h"
#include "state/fs/text_file.h"
#include "tests/support/temp_dir.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quarnel::test {

// Gives a test its own configuration directory and variables, so that accounts, settings files and
// keys of the machine stay out of it. XDG_CONFIG_HOME points into the temporary directory, the
// helpers write under its `quarnel` folder, and env() captures the variables for the code under
// test. Set the variables before calling env().
struct TargetWorld {
    TempDir dir;
    state::InjectedEnv::Vars vars;

    TargetWorld() { vars["XDG_CONFIG_HOME"] = dir.path().string(); }

    std::filesystem::path config() const { return dir / "quarnel"; }
    std::filesystem::path auth_path() const { return config() / "auth.json"; }

    void put(const std::filesystem::path& path, std::string_view text) const {
        std::filesystem::create_directories(path.parent_path());
        // A failed ASSERT leaves only this helper: the test is marked as failed, but its caller
        // runs on.
        ASSERT_TRUE(state::write_file_atomic(path, text));
    }
    // The providers object of auth.json, e.g. R"("openai":{"key":"k"})".
    void auth(std::string_view providers, std::string_view use = {}) const {
        // Pieces are joined without escaping, so callers pass valid JSON fragments.
        std::string text = "{";
        if (!use.empty())
            text += "\"use\":\"" + std::string(use) + "\",";
        text += "\"providers\":{" + std::string(providers) + "}}";
        put(auth_path(), text);
    }
    void catalog(const std::vector<accounts::CatalogAccount>& sections) const {
        put(config() / "models.toml", accounts::models_catalog_write_text(sections));
    }
    std::string read(const std::filesystem::path& path) const {
        // Reads at most 1 << 20 bytes, 1 MiB; a failed read yields the marker text instead of an
        // error.
        return state::read_text_file(path.string(), 1 << 20).value_or("<missing>");
    }
    session::RunEnvironment env() const { return session::RunEnvironment::captured(vars); }
};

inline accounts::CatalogAccount catalog_section(std::string address, std::vector<std::string> models) {
    accounts::CatalogAccount section;
    section.address = std::move(address);
    section.models = std::move(models);
    return section;
}

} // namespace quarnel::test
