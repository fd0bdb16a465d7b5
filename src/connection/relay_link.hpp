#pragma once
// Everything about a relay link that needs no live connection: parsing a
// pasted link into a RelayAddress, explaining why a link can't be used, the
// WebSocket URL for a role, where unencrypted ws:// is allowed, the texts for
// the relay's error codes, the hello and notice records, and random tokens.
// Pure functions, safe from any thread. The relay key is a secret: nothing
// here logs.

#include <cstddef>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "platform/websocket_client.hpp"
#include "wire/relay_address.hpp"

namespace vestrel {

// The relay's DNS suffix for the mesh VPN's private names: plain ws:// is
// allowed to hosts under it, as on any private network.
inline constexpr const char* meshVpnDomainSuffix = ".ts.net";

// The fixed keep-alive text sent on the control socket every 30 s.
inline constexpr const char* relayPingText = R"({"type":"ping"})";

// A pasted link with this Mac's room; none when the link can't be used,
// among others when its key (the fragment, decoded) holds anything but
// printable ASCII: control characters, line breaks, spaces; or when its host,
// decoded, holds anything but letters, digits, '-' and '.' (in brackets: an
// IPv6 address's hex digits, ':' and '.').
std::optional<RelayAddress> makeRelayAddress(const std::string& link, const std::string& room);

// The host the address's link names, as written there; none when the link
// can't be read or names no host.
std::optional<std::string> relayLinkHost(const RelayAddress& address);

// A link made of `url` (trimmed) with `key` as its fragment, or without a
// fragment when the key is absent or empty: how a viewer's relay offer
// becomes a link. None when `url` isn't a URL.
std::optional<std::string> relayLinkWithKey(const std::string& url, const std::optional<std::string>& key);

// A pasted link without the white space around it.
std::string trimmedRelayLink(const std::string& text);

// Why a pasted link can't be used; none when it can, or when it is empty.
std::optional<std::string> relayLinkProblem(const std::string& text);

// The WebSocket URL of `address` for `role` ("host" or "session"), with the
// session's name for a session socket; none when it can't be formed.
std::optional<std::string> relaySocketURL(const RelayAddress& address, const std::string& role,
                                          const std::optional<std::string>& session = std::nullopt);

// Where to open that URL: host, port, path and whether to use TLS.
std::optional<WebSocketEndpoint> relayEndpoint(const std::string& socketURL);

// The options of every relay WebSocket: the key as a bearer token (no
// Authorization header without a key) and the largest message a frame needs.
WebSocketOptions relayOptions(const std::optional<std::string>& key,
                              const std::optional<std::string>& extraTrustedAuthorities = std::nullopt);

bool isPrivateHost(const std::string& host);

// The text for a relay error code, shown to the owner and used as a close reason.
std::string relayErrorMessage(const std::optional<std::string>& code);

// The first text message on every relay WebSocket.
struct RelayHello {
    int v = 1;
    std::string role;
    std::string room;
    std::optional<std::string> session;
    std::optional<std::string> token;
    std::optional<std::string> key;

    std::string encode() const;
};

// A text message from the relay.
struct RelayNotice {
    std::string type;
    std::optional<std::string> session;
    std::optional<std::string> code;

    static Result<RelayNotice> decode(const std::string& text);
};

// `count` random bytes as base64url without padding (16 bytes: 22 characters).
std::string randomToken(std::size_t count);

}  // namespace vestrel
