/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction.
 */
#include "support/fixture_folder.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace vestrel::test {

FixtureFolder::FixtureFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vestrel-fixture-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

FixtureFolder::~FixtureFolder() {
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

std::filesystem::path FixtureFolder::write(const std::string& relative, const std::string& contents) {
    // Drops the leading slash: joining path_ with "/etc/os-release" as it stands would give the
    // real /etc/os-release.
    auto full = path_ / std::filesystem::path(relative).relative_path();
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << contents;
    return full;
}

std::filesystem::path FixtureFolder::script(const std::string& relative, const std::string& body) {
    auto full = write(relative, "#!/bin/sh\n" + body);
    std::filesystem::permissions(full, std::filesystem::perms::owner_all);
    return full;
}

}  // namespace vestrel::test
