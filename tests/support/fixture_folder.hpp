#pragma once
// A temporary folder for one test, removed when the test ends. Files are
// written below it by absolute-looking paths ("/etc/os-release"), so it can
// stand in for the root of the file system.

#include <filesystem>
#include <string>

namespace vestrel::test {

class FixtureFolder {
public:
    FixtureFolder();
    ~FixtureFolder();
    FixtureFolder(const FixtureFolder&) = delete;
    FixtureFolder& operator=(const FixtureFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Writes the file (making its folders); returns its full path.
    std::filesystem::path write(const std::string& relative, const std::string& contents);
    // Writes an executable script.
    std::filesystem::path script(const std::string& relative, const std::string& body);

private:
    std::filesystem::path path_;
};

}  // namespace vestrel::test
