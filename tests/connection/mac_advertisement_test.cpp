// The mDNS record this computer announces.

#include <gtest/gtest.h>

#include "connection/mac_advertisement.hpp"

namespace vestrel {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(MacAdvertisement, TxtRecordEntriesInOrder) {
    // Parsed from lower case but expected in upper case below, so the record's "id" doesn't depend
    // on how the ID was written.
    auto id = *Uuid::parse("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
    struct Case {
        MacKind kind;
        std::string accountKeyID;
        const char* k;
        const char* a;
    };
    // The "a" entry carries at most the first 12 characters of the account key ID: 24 are cut to
    // 12, while "abc" stays whole. An empty ID keeps its entry with an empty value.
    const Case cases[] = {
        {MacKind::macMini, "0123456789abcdef01234567", "macMini", "0123456789ab"},  // the usual 24 characters
        {MacKind::macBookPro, "", "macBookPro", ""},                                 // none yet: present, empty
        {MacKind::unknown, "abc", "unknown", "abc"},                                 // shorter than 12
    };
    for (const auto& c : cases) {
        MacAdvertisement advertisement{id, "Ana's Mac mini", c.kind, c.accountKeyID, 1};
        // Entries is a vector of pairs, so a changed order fails as well as a changed value. The
        // trailing 1 above comes out as the text "1" under "v".
        EXPECT_EQ(advertisement.txtRecord(), (Entries{{"id", "3F2504E0-4F89-41D3-9A0C-0305E82C3301"},
                                                      {"n", "Ana's Mac mini"},
                                                      {"k", c.k},
                                                      {"a", c.a},
                                                      {"v", "1"}}));
    }
}

TEST(MacAdvertisement, ServiceIsNamedAfterTheComputer) {
    MacAdvertisement advertisement{Uuid::random(), "Studio", MacKind::macStudio, "", 1};
    // The port is an argument because the advertisement itself doesn't hold one.
    auto service = advertisement.service(51515);
    EXPECT_EQ(service.name, "Studio");
    EXPECT_EQ(service.type, "_quintar._tcp");
    EXPECT_EQ(service.port, 51515);
    EXPECT_EQ(service.txt, advertisement.txtRecord());
}

}  // namespace
}  // namespace vestrel
