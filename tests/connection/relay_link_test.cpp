/*
 * Turns link text into a relay address, the address into a socket URL and that URL into the host,
 * port and target to dial, checking each stage against fixed values. Most tests walk a table of
 * cases in which an empty optional or a false flag means that the function has to refuse the
 * input. Bad keys and hosts are fed in at several stages, since an address can also be built
 * without parsing a link. The remaining tests cover the user-facing texts, the JSON messages and
 * the random tokens. The tests share nothing but two constant texts.
 */
#include "connection/relay_link.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "wire/json_codec.hpp"

using namespace vestrel;

namespace {
const std::string wsProblem =
    "A ws:// link would send the relay's key unencrypted, so it only works for a relay on your own network. Use wss://.";
const std::string notALink = "That isn't a relay link. It starts with wss://, as in wss://relay.example.com/#key.";
}  // namespace

TEST(RelayLink, ParsesLinksIntoAddresses) {
    struct Case {
        std::string link;
        std::optional<std::string> url;  // none: no address
        std::optional<std::string> key;
        std::optional<std::string> hostSocket;
        std::optional<std::string> host;  // as the link writes it
    };
    // In the third row https becomes wss for the socket, and the path "/relay///" loses its
    // trailing slashes and its query before "/v1/host/ROOM" is added. The address's own url keeps
    // all of that and loses only the fragment. The second row shows that an empty fragment means
    // no key, not an empty one.
    const std::vector<Case> cases{
        {"  wss://relay.example.net/#s3cret \n", "wss://relay.example.net/", "s3cret", "wss://relay.example.net/v1/host/ROOM",
         "relay.example.net"},
        {"wss://relay.example.net/#", "wss://relay.example.net/", std::nullopt, "wss://relay.example.net/v1/host/ROOM",
         "relay.example.net"},
        {"https://relay.example.net/relay///?x=1#k-y", "https://relay.example.net/relay///?x=1", "k-y",
         "wss://relay.example.net/relay/v1/host/ROOM", "relay.example.net"},
        {"ws://192.168.1.20:8080#k", "ws://192.168.1.20:8080", "k", "ws://192.168.1.20:8080/v1/host/ROOM",
         "192.168.1.20"},
        {"http://[fd12::1]:9000/", "http://[fd12::1]:9000/", std::nullopt, "ws://[fd12::1]:9000/v1/host/ROOM",
         "[fd12::1]"},
        {"ws://relay.example.net/#k", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"ftp://relay.example.net/", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"   ", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto address = makeRelayAddress(c.link, "ROOM");
        // Comparing presence first makes the dereference of c.url below valid: past the continue,
        // both the address and the expected url exist.
        ASSERT_EQ(address.has_value(), c.url.has_value()) << c.link;
        if (!address) continue;
        EXPECT_EQ(address->url, *c.url) << c.link;
        EXPECT_EQ(address->room, "ROOM");
        EXPECT_EQ(address->key, c.key) << c.link;
        EXPECT_EQ(relaySocketURL(*address, "host"), c.hostSocket) << c.link;
        EXPECT_EQ(relayLinkHost(*address), c.host) << c.link;
    }
    // These addresses are built by hand and never went through makeRelayAddress, so relayLinkHost
    // has to cope with a missing host or a string that is no URL by itself.
    EXPECT_EQ(relayLinkHost(RelayAddress{"wss:///nowhere", "ROOM", std::nullopt}), std::nullopt);
    EXPECT_EQ(relayLinkHost(RelayAddress{"not a url at all", "ROOM", std::nullopt}), std::nullopt);
}

TEST(RelayLink, AnOfferedKeyBecomesTheLinksFragment) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::optional<std::string> link;
        std::optional<std::string> parsedKey;  // the key the link's address carries
    };
    // An offered key replaces the old fragment, and an empty key removes it just as an absent one
    // does. In the fifth row "a%b#c" is written as "a%25b%23c", because a bare '%' would start an
    // escape; parsing decodes it once and gives the same key back.
    const std::vector<Case> cases{
        {" wss://relay.example.net/\n", "k1", "wss://relay.example.net/#k1", "k1"},
        {"wss://relay.example.net/#old", "new", "wss://relay.example.net/#new", "new"},
        {"wss://relay.example.net/#old", "", "wss://relay.example.net/", std::nullopt},
        {"wss://relay.example.net/#old", std::nullopt, "wss://relay.example.net/", std::nullopt},
        {"wss://relay.example.net/", "a%b#c", "wss://relay.example.net/#a%25b%23c", "a%b#c"},
        {"wss://exa mple.net/", "k", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto link = relayLinkWithKey(c.url, c.key);
        EXPECT_EQ(link, c.link) << c.url;
        // The row with a space in its host yields no link, so there is nothing to parse back.
        if (!link) continue;
        auto address = makeRelayAddress(*link, "ROOM");
        ASSERT_TRUE(address) << *link;
        EXPECT_EQ(address->key, c.parsedKey) << *link;
    }
}

// The key becomes a request header (Authorization: Bearer <key>): a key that
// could end that header or start another makes the link unusable.
TEST(RelayLink, AKeyOfAnythingButPrintableAsciiMakesTheLinkUnusable) {
    struct Case {
        std::string fragment;  // as written in the link, percent-encoded where need be
        bool usable;
    };
    // The check applies to decoded bytes. Space (%20) and DEL (%7F) lie just outside the accepted
    // range, while '!' (0x21) and '~' (0x7E) in the last row are its two ends. The é row decodes
    // to two bytes, both above that range.
    const std::vector<Case> cases{
        {"k%0AX-Injected:%201", false},  // line feed
        {"k%0D%0AX-Injected:%201", false},
        {"k%0D", false},
        {"k%00", false},   // NUL
        {"k%20y", false},  // space
        {"k%09y", false},  // tab
        {"k%7F", false},   // DEL
        {"k%C3%A9", false},  // é
        {"k%FF", false},
        {"AZaz09-._~!$&'()*+,;=:@/?%25%22%3C%3E%5C%5E%60%7B%7C%7D%23", true},  // every printable kind
    };
    for (const auto& c : cases) {
        const std::string link = "wss://relay.example.net/#" + c.fragment;
        EXPECT_EQ(makeRelayAddress(link, "ROOM").has_value(), c.usable) << link;
        // An offered key goes through the same check once it is the link's fragment.
        auto address = makeRelayAddress(link, "ROOM");
        // Refused rows stop here. For a usable one the decoded key is offered again and must lead
        // to an equal address; addresses are compared rather than link texts, since the same key
        // can be percent-encoded in more than one way.
        if (address && address->key) {
            auto offered = relayLinkWithKey("wss://relay.example.net/", address->key);
            ASSERT_TRUE(offered);
            EXPECT_EQ(makeRelayAddress(*offered, "ROOM"), address) << *offered;
        }
    }
    // The explicit length 2 keeps the NUL in the last key; built from the literal alone, the
    // string would end before it and be the usable key "k". relayLinkWithKey still returns a link
    // for these keys, and it is makeRelayAddress that refuses them.
    for (const std::string& key : std::vector<std::string>{"k\nX-Injected: 1", "k y", std::string("k\0", 2)}) {
        auto offered = relayLinkWithKey("wss://relay.example.net/", key);
        ASSERT_TRUE(offered);
        EXPECT_FALSE(makeRelayAddress(*offered, "ROOM")) << *offered;
    }
}

// The host becomes the Host header and the TLS server name: a host that,
// decoded, is anything but a name or an address makes the link unusable,
// whether it is pasted, offered or read back from where it was stored.
TEST(RelayLink, AHostOfAnythingButANameOrAnAddressMakesTheLinkUnusable) {
    const std::string badHost = "The relay's name in that link has characters a host name can't have. Check the link.";
    struct Case {
        std::string host;  // as written in the link, percent-encoded where need be
        bool usable;
    };
    const std::vector<Case> cases{
        {"relay.example.com%0d%0aX-Evil:%201", false},
        {"relay.example.com%0a", false},
        {"relay%00.example.com", false},
        {"relay%20example.com", false},
        {"relay.example.com%2fpath", false},  // a decoded '/'
        {"r%C3%A9lay.example.com", false},     // é
        {"relay_1.example.com", false},
        {"[fd12::1%0d%0a]", false},  // not even a URL
        {"[v1.future]", false},
        {"relay-1.Example.com", true},
        {"relay%2D1.example.com", true},  // '-' written encoded
        {"192.0.2.7", true},
        {"[2001:db8::7]", true},
        {"[::ffff:192.0.2.7]", true},
    };
    // Each host goes through four functions that must agree: parsing the link, explaining its
    // problem, splitting a socket URL, and building one from an address made by hand. A rule
    // tightened in one of them alone would fail here.
    for (const auto& c : cases) {
        const std::string link = "wss://" + c.host + ":8443/r#k";
        EXPECT_EQ(makeRelayAddress(link, "ROOM").has_value(), c.usable) << link;
        EXPECT_EQ(relayLinkProblem(link).has_value(), !c.usable) << link;
        EXPECT_EQ(relayEndpoint("wss://" + c.host + "/v1/host/ROOM").has_value(), c.usable) << link;
        // A link stored earlier is read back through the same functions.
        EXPECT_EQ(relaySocketURL(RelayAddress{"wss://" + c.host + "/r", "ROOM", std::nullopt}, "host").has_value(),
                  c.usable)
            << link;
    }
    // The loop asks only that some problem is reported, since a row such as the broken IPv6
    // address isn't a URL at all. The exact wording is checked for this one host.
    EXPECT_EQ(relayLinkProblem("wss://relay.example.com%0d%0aX-Evil:%201/r"), badHost);
}

TEST(RelayLink, SessionSocketsAndEndpoints) {
    auto address = makeRelayAddress("wss://relay.example.net:8443/base/#k", "R1");
    ASSERT_TRUE(address);
    // The session goes after the room as one more path segment. The slash that ends "/base/" is
    // dropped first, so the result has no double slash.
    auto url = relaySocketURL(*address, "session", std::string("S-9"));
    EXPECT_EQ(url, "wss://relay.example.net:8443/base/v1/session/R1/S-9");
    auto endpoint = relayEndpoint(*url);
    ASSERT_TRUE(endpoint);
    EXPECT_TRUE(endpoint->tls);
    EXPECT_EQ(endpoint->host, "relay.example.net");
    EXPECT_EQ(endpoint->port, "8443");
    EXPECT_EQ(endpoint->target, "/base/v1/session/R1/S-9");

    auto plain = relayEndpoint("ws://[::1]/v1/host/R1");
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->tls);
    EXPECT_EQ(plain->host, "::1");
    EXPECT_EQ(plain->port, "80");

    EXPECT_EQ(relayOptions("k").authorization, "Bearer k");
    // Without a key the header is left unset, rather than sent as "Bearer " with nothing after it.
    EXPECT_FALSE(relayOptions(std::nullopt).authorization);
    EXPECT_EQ(relayOptions(std::nullopt).maxMessageSize, 33'554'496u);
}

TEST(RelayLink, ExplainsWhyALinkCantBeUsed) {
    // Blank input is reported as no problem, although makeRelayAddress gives no address for it. A
    // missing problem therefore doesn't prove that a link is usable.
    EXPECT_EQ(relayLinkProblem(""), std::nullopt);
    EXPECT_EQ(relayLinkProblem("  \n"), std::nullopt);
    EXPECT_EQ(relayLinkProblem("wss://relay.example.net/#k"), std::nullopt);
    EXPECT_EQ(relayLinkProblem("relay.example.net"), notALink);
    EXPECT_EQ(relayLinkProblem("ftp://relay.example.net"), notALink);
    EXPECT_EQ(relayLinkProblem("wss://"), notALink);
    EXPECT_EQ(relayLinkProblem("ws://203.0.113.5/#k"), wsProblem);
    EXPECT_EQ(relayLinkProblem("http://relay.example.net/"), wsProblem);
    EXPECT_EQ(relayLinkProblem("ws://box.local/"), std::nullopt);
}

TEST(RelayLink, PrivateHosts) {
    for (const char* host : {"192.168.1.20", "172.31.0.1", "100.127.0.1", "169.254.3.4", "10.0.0.1", "127.0.0.1",
                             "printer.local", "LOCALHOST", "a.localhost", "box.tail1234.ts.net", "[fd12::1]", "::1",
                             "fe80::1", "fc00::5"}) {
        EXPECT_TRUE(isPrivateHost(host)) << host;
    }
    // Dotted addresses are read strictly: four parts, each 0-255, no leading zeros or signs.
    for (const char* host : {"172.32.0.1", "100.128.0.1", "203.0.113.5", "relay.example.net", "192.168.1",
                             "10.0.0.x", "10.300.1.1", "010.0.0.1", "+10.0.0.1", "10.0.0.1.", "2001:db8::1", ""}) {
        EXPECT_FALSE(isPrivateHost(host)) << host;
    }
}

TEST(RelayLink, ErrorTexts) {
    EXPECT_EQ(relayErrorMessage(std::nullopt), "The relay turned the connection away.");
    EXPECT_EQ(relayErrorMessage("busy"), "The relay is busy. Try again in a moment.");
    // Codes are matched by exact case; one that isn't known gets the same general text as no code.
    EXPECT_EQ(relayErrorMessage("Busy"), "The relay turned the connection away.");
    EXPECT_EQ(relayErrorMessage("replaced"), "Another copy of Vestrel Host took over this Mac's room.");
    EXPECT_EQ(relayErrorMessage("locked"), "The relay is locked, and this device doesn't have its key.");
    EXPECT_EQ(relayErrorMessage("offline"), "The Mac isn't connected to the relay right now.");
    EXPECT_EQ(relayErrorMessage("unauthorized"), "The relay has this Mac's room under a different key.");
    EXPECT_EQ(relayErrorMessage("timeout"), "The Mac didn't answer through the relay in time.");
}

TEST(RelayLink, HellosNoticesAndTokens) {
    RelayHello host{1, "host", "R", std::nullopt, "T", std::nullopt};
    // The JSON is parsed before it is compared, so the order of its members doesn't matter. An
    // absent session or key has to be left out altogether: a null member would make the objects
    // unequal.
    EXPECT_EQ(nlohmann::json::parse(host.encode()), nlohmann::json({{"v", 1}, {"role", "host"}, {"room", "R"}, {"token", "T"}}));
    RelayHello session{1, "session", "R", "S", "T", "K"};
    EXPECT_EQ(nlohmann::json::parse(session.encode()),
              nlohmann::json({{"v", 1}, {"role", "session"}, {"room", "R"}, {"session", "S"}, {"token", "T"}, {"key", "K"}}));
    EXPECT_EQ(std::string(relayPingText), R"({"type":"ping"})");

    auto incoming = RelayNotice::decode(R"({"type":"incoming","session":"S1","extra":[1]})");
    ASSERT_TRUE(incoming);
    EXPECT_EQ(incoming->type, "incoming");
    EXPECT_EQ(incoming->session, "S1");
    EXPECT_FALSE(incoming->code);
    // In turn: no JSON, not an object, no type, a type that isn't a string, and a code that isn't
    // one. The last shows that an optional field of the wrong kind fails the whole notice instead
    // of counting as absent, while an unknown field, such as "extra" above, is ignored.
    for (const char* bad : {"", "[]", R"({"session":"S"})", R"({"type":3})", R"({"type":"error","code":5})"}) {
        EXPECT_FALSE(RelayNotice::decode(bad)) << bad;
    }

    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        auto token = randomToken(16);
        // The lengths are those of unpadded base64url: 16 bytes are 128 bits, which at 6 bits a
        // character need 22 characters, and 32 bytes need 43.
        EXPECT_EQ(token.size(), 22u);
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
        seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(randomToken(32).size(), 43u);
}
