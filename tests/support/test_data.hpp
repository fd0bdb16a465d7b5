#pragma once

#include <filesystem>

namespace vestrel::test {

// The tests/ folder of this checkout, where tests keep their data files.
// It is compiled into one small file only, so every other compile stays the
// same in any checkout and the compiler cache hits across clones.
std::filesystem::path testsFolder();

}  // namespace vestrel::test
