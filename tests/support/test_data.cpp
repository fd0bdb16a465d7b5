#include "support/test_data.hpp"

namespace vestrel::test {

std::filesystem::path testsFolder() { return VESTREL_TESTS_FOLDER; }

}  // namespace vestrel::test
