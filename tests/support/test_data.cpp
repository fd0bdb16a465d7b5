/*
 * Reads the tests folder's path from the environment at each call, and throws std::runtime_error
 * when the variable is unset or empty.
 */
#include "support/test_data.hpp"

#include <cstdlib>
#include <stdexcept>

namespace vestrel::test {

std::filesystem::path testsFolder() {
    const char* folder = std::getenv("VESTREL_TESTS_FOLDER");
    if (folder == nullptr || *folder == '\0') {
        throw std::runtime_error(
            "VESTREL_TESTS_FOLDER is not set: run the tests through ctest, or set it to the checkout's tests/ folder");
    }
    return folder;
}

}  // namespace vestrel::test
