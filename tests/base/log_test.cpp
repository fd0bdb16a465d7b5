#include "base/log.hpp"

#include <gtest/gtest.h>

namespace vestrel {
namespace {

TEST(EscapedForLog, KeepsTheNameWholeAndEscapesWhatCouldBreakOrForgeALine) {
    struct Case {
        std::string name;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"Ana's iPhone", "Ana's iPhone"},
        {"Zoë’s iPad 📱", "Zoë’s iPad 📱"},  // printable text, emoji included, stays as it is
        {"Ana\n2026-12-17 [app.quintar.host:host] info: Paired", "Ana\\n2026-12-17 [app.quintar.host:host] info: Paired"},
        {"tab\there\rcr", "tab\\there\\rcr"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"next\xc2\x85line", "next\\u{0085}line"},   // C1 control in UTF-8
        {"back\\slash\\n", "back\\\\slash\\\\n"},    // a literal backslash can't pass for an escape
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(escapedForLog(c.name), c.logged) << c.logged;
    // Long names are never cut.
    EXPECT_EQ(escapedForLog(std::string(5000, 'a')).size(), 5000u);
}

}  // namespace
}  // namespace vestrel
