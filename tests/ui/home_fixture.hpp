#pragma once
// A temporary home folder for one test: HOME points at it and PATH at one
// folder inside it, so program resolution and "~" only see what the test made.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/fixture_folder.hpp"

namespace vestrel::test {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

struct HomeFixture {
    FixtureFolder root;
    std::string home = (root.path() / "home").string();
    ScopedEnv homeEnv{"HOME", home};
    ScopedEnv pathEnv{"PATH", home + "/tools"};

    HomeFixture() { std::filesystem::create_directories(home + "/tools"); }

    // An executable file below the home folder; returns its path.
    std::string program(const std::string& relative) {
        return root.script("home/" + relative, "exit 0\n").string();
    }
    std::string file(const std::string& relative) { return root.write("home/" + relative, "text").string(); }
    std::string folder(const std::string& relative) {
        std::filesystem::create_directories(home + "/" + relative);
        return home + "/" + relative;
    }
};

}  // namespace vestrel::test
