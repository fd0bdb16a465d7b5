#pragma once

#include <filesystem>

namespace vestrel::test {

// The tests/ folder of this checkout, where tests keep their data files.
// CTest passes it in VESTREL_TESTS_FOLDER, so no object holds a path of the
// checkout and the compiler cache hits across clones. Throws when unset.
std::filesystem::path testsFolder();

}  // namespace vestrel::test
