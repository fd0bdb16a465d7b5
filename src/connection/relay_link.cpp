/*
 * Turns a relay link into what a connection needs, and encodes and decodes the relay's messages.
 * makeRelayAddress splits the key from the link, relaySocketURL builds the ws or wss URL for a
 * role from the result, and relayEndpoint breaks that URL into host, port and target.
 * isPrivateHost decides where an unencrypted link is accepted, both in relaySocketURL and in
 * relayLinkProblem, so the message shown and the connection made follow one rule. The functions
 * share no state.
 */
#include "connection/relay_link.hpp"

#include <algorithm>
#include <cctype>
#include <random>
#include <vector>

#include <sys/random.h>

#include <boost/url.hpp>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include "wire/base64.hpp"

namespace vestrel {
namespace {

namespace urls = boost::urls;

std::string lowercased(std::string text) {
    // The unsigned parameter is needed because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    // The size is compared first, because the subtraction would wrap around for a suffix longer
    // than the text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Searching backwards from position 0 can only match at the start, so the rest of the text isn't
// scanned.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<urls::url> parseLink(const std::string& text) {
    const std::string link = trimmedRelayLink(text);  // the parsed view points into it
    // A reference may be relative, so text without a scheme can parse too; callers check for
    // scheme and authority themselves.
    auto parsed = urls::parse_uri_reference(link);
    if (!parsed) return std::nullopt;
    // An owning copy, since the view would dangle once link is destroyed.
    return urls::url(*parsed);
}

// Expects a lower-case scheme. The http forms are accepted as other spellings of ws and wss, and
// relaySocketURL converts them.
bool isRelayScheme(const std::string& scheme) {
    return scheme == "ws" || scheme == "wss" || scheme == "http" || scheme == "https";
}

// The host as written, without brackets around an IPv6 address.
std::string hostOf(const urls::url& url) {
    std::string host = url.host();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return host;
}

// The host becomes the Host header and the TLS server name: once decoded it
// must be a plain name or address (letters, digits, '-' and '.'), or in
// brackets an IPv6 address (hex digits, ':' and '.'), so that no byte of it
// can end the header or start another.
bool isUsableRelayHost(const urls::url& url) {
    // Checking the decoded form matters: an encoded line break such as %0D would look harmless as
    // written, but is refused here.
    const std::string host = url.host();  // percent-decoded
    auto all = [](const std::string& text, auto allowed) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [&](unsigned char c) { return allowed(c); });
    };
    // An empty pair of brackets fails, because the helper refuses empty text.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        return all(host.substr(1, host.size() - 2),
                   [](unsigned char c) { return std::isxdigit(c) || c == ':' || c == '.'; });
    }
    return all(host, [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; });
}

// A decimal part of a dotted IPv4 address: 0-255 without sign or leading zeros.
std::optional<int> ipv4Part(const std::string& part) {
    // Three digits at most also keeps stoi from overflowing.
    if (part.empty() || part.size() > 3) return std::nullopt;
    if (!std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    // "010" is refused because some parsers read a leading zero as octal, which would make it a
    // different address.
    if (part.size() > 1 && part[0] == '0') return std::nullopt;
    int value = std::stoi(part);
    if (value > 255) return std::nullopt;
    return value;
}

// The key travels as a bearer token in a request header: only printable
// ASCII, so that no byte of it can end the header or start another.
bool isUsableRelayKey(const std::string& key) {
    // Space and DEL lie just outside the range. An empty key would pass, so makeRelayAddress turns
    // an empty fragment into no key beforehand.
    return std::all_of(key.begin(), key.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
}

}  // namespace

std::optional<RelayAddress> makeRelayAddress(const std::string& link, const std::string& room) {
    auto url = parseLink(link);
    if (!url) return std::nullopt;
    std::optional<std::string> key;
    if (url->has_fragment() && !url->fragment().empty()) key = url->fragment();  // percent-decoded
    if (key && !isUsableRelayKey(*key)) return std::nullopt;
    // The key lives only in its own field from here on, so the stored URL can be used without
    // carrying it.
    url->remove_fragment();
    RelayAddress address{std::string(url->buffer()), room, key};
    if (!relaySocketURL(address, "host")) return std::nullopt;
    return address;
}

std::optional<std::string> relayLinkHost(const RelayAddress& address) {
    const auto parsed = urls::parse_uri_reference(address.url);
    if (!parsed || parsed->host().empty()) return std::nullopt;
    return std::string(parsed->host());
}

// Puts back together what makeRelayAddress took apart. set_fragment percent-encodes where needed
// and makeRelayAddress decodes, so a key such as "a#b" survives the round trip as "a%23b". A
// missing or empty key removes any fragment already there.
std::optional<std::string> relayLinkWithKey(const std::string& url, const std::optional<std::string>& key) {
    auto link = parseLink(url);
    if (!link) return std::nullopt;
    if (key && !key->empty()) {
        link->set_fragment(*key);
    } else {
        link->remove_fragment();
    }
    return std::string(link->buffer());
}

std::string trimmedRelayLink(const std::string& text) {
    const char* space = " \t\n\r\v\f";
    auto first = text.find_first_not_of(space);
    if (first == std::string::npos) return {};
    // Some non-space character exists at this point, so the second search finds one too. For "  ab
    // " the positions are 2 and 3, giving a length of 2.
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// Returns the text to show, or nothing when there is no complaint. Blank input counts as no
// complaint, although makeRelayAddress would not accept it.
std::optional<std::string> relayLinkProblem(const std::string& text) {
    auto link = trimmedRelayLink(text);
    if (link.empty()) return std::nullopt;
    auto url = parseLink(link);
    if (!url || !url->has_scheme() || !isRelayScheme(lowercased(std::string(url->scheme()))) || !url->has_authority() ||
        hostOf(*url).empty()) {
        return "That isn't a relay link. It starts with wss://, as in wss://relay.example.com/#key.";
    }
    if (!isUsableRelayHost(*url)) {
        return "The relay's name in that link has characters a host name can't have. Check the link.";
    }
    auto scheme = lowercased(std::string(url->scheme()));
    // Runs after the host check, so a malformed name gets its own message and not the one about
    // encryption.
    if ((scheme == "ws" || scheme == "http") && !isPrivateHost(hostOf(*url))) {
        return "A ws:// link would send the relay's key unencrypted, so it only works for a relay on your own "
               "network. Use wss://.";
    }
    return std::nullopt;
}

std::optional<std::string> relaySocketURL(const RelayAddress& address, const std::string& role,
                                          const std::optional<std::string>& session) {
    auto url = parseLink(address.url);
    if (!url || !url->has_scheme() || !url->has_authority()) return std::nullopt;
    auto scheme = lowercased(std::string(url->scheme()));
    if (!isRelayScheme(scheme) || !isUsableRelayHost(*url)) return std::nullopt;
    if (scheme == "https" || scheme == "wss") {
        scheme = "wss";
    } else if (isPrivateHost(hostOf(*url))) {
        // Plain ws is kept for hosts on the own network; for others there is no URL at all, and no
        // silent upgrade to wss.
        scheme = "ws";
    } else {
        return std::nullopt;
    }
    std::string path = url->path();
    while (!path.empty() && path.back() == '/') path.pop_back();
    path += "/v1/" + role + "/" + address.room;
    if (session) path += "/" + *session;
    url->set_scheme(scheme);
    // The path was read decoded, so set_path has to encode it again. An explicit port in the link
    // is left as it was.
    url->set_path(path);
    url->remove_query();
    url->remove_fragment();
    return std::string(url->buffer());
}

std::optional<WebSocketEndpoint> relayEndpoint(const std::string& socketURL) {
    // Unlike parseLink, this form requires a scheme, and it takes the text untrimmed: it is meant
    // for the output of relaySocketURL.
    auto parsed = urls::parse_uri(socketURL);
    if (!parsed) return std::nullopt;
    urls::url url(*parsed);
    auto scheme = lowercased(std::string(url.scheme()));
    if ((scheme != "ws" && scheme != "wss") || !isUsableRelayHost(url)) return std::nullopt;
    WebSocketEndpoint endpoint;
    endpoint.tls = scheme == "wss";
    endpoint.host = hostOf(url);
    // Without a port in the URL the scheme's usual one applies: 443 for wss, 80 for ws.
    endpoint.port = url.has_port() ? std::string(url.port()) : (endpoint.tls ? "443" : "80");
    // The encoded path is used because the target goes into the HTTP request line, where a raw
    // space would end it.
    endpoint.target = url.encoded_path().empty() ? "/" : std::string(url.encoded_path());
    if (endpoint.host.empty()) return std::nullopt;
    return endpoint;
}

WebSocketOptions relayOptions(const std::optional<std::string>& key,
                              const std::optional<std::string>& extraTrustedAuthorities) {
    WebSocketOptions options;
    // The key goes into the header as it stands, which relies on the character check
    // makeRelayAddress did. Without a key the authorization stays unset.
    if (key) options.authorization = "Bearer " + *key;
    options.maxMessageSize = 33'554'496;  // the largest frame plus 64
    options.extraTrustedAuthorities = extraTrustedAuthorities;
    return options;
}

// Judges by the text alone, without a name lookup, so a bare name such as "printer" counts as
// public even if it resolves to a local address.
bool isPrivateHost(const std::string& rawHost) {
    std::string host = lowercased(rawHost);
    while (!host.empty() && (host.front() == '[' || host.front() == ']')) host.erase(host.begin());
    while (!host.empty() && (host.back() == '[' || host.back() == ']')) host.pop_back();
    // The leading dots matter: "notlocal" must not pass as a ".local" name.
    if (host == "localhost" || endsWith(host, ".localhost") || endsWith(host, ".local") ||
        endsWith(host, meshVpnDomainSuffix)) {
        return true;
    }
    // A colon can only mean IPv6 here, as the host comes without its port. The prefixes cover
    // link-local (fe80) and unique local (fc and fd) addresses.
    if (host.find(':') != std::string::npos) {
        return host == "::1" || startsWith(host, "fe80:") || startsWith(host, "fc") || startsWith(host, "fd");
    }
    std::vector<int> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = host.find('.', start);
        auto part = ipv4Part(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        // Anything but a number between the dots ends it, so ordinary domain names leave here, and
        // so does "10.0.0.5." with its empty last part.
        if (!part) return false;
        parts.push_back(*part);
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    // Short forms such as "10.1", which some resolvers expand to a full address, are not taken as
    // private.
    if (parts.size() != 4) return false;
    int a = parts[0], b = parts[1];
    return a == 10 || a == 127 || (a == 169 && b == 254) || (a == 172 && b >= 16 && b <= 31) ||
           (a == 192 && b == 168) || (a == 100 && b >= 64 && b <= 127);
}

// An absent code equals none of these strings, so it gets the general message at the end, as does
// a code not listed here.
std::string relayErrorMessage(const std::optional<std::string>& code) {
    if (code == "offline") return "The Mac isn't connected to the relay right now.";
    if (code == "unauthorized") return "The relay has this Mac's room under a different key.";
    if (code == "timeout") return "The Mac didn't answer through the relay in time.";
    if (code == "busy") return "The relay is busy. Try again in a moment.";
    if (code == "replaced") return "Another copy of Vestrel Host took over this Mac's room.";
    if (code == "locked") return "The relay is locked, and this device doesn't have its key.";
    return "The relay turned the connection away.";
}

std::string RelayHello::encode() const {
    nlohmann::ordered_json json{{"v", v}, {"role", role}, {"room", room}};
    // Absent values are left out of the JSON instead of being sent as null.
    if (session) json["session"] = *session;
    if (token) json["token"] = *token;
    if (key) json["key"] = *key;
    // The replace handler puts a substitute character where a string isn't valid UTF-8; the
    // default would throw.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<RelayNotice> RelayNotice::decode(const std::string& text) {
    // With exceptions turned off, bad input comes back as a discarded value, which the next line
    // turns into an error.
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return makeError("A relay notice must be a JSON object.");
    auto type = json.find("type");
    if (type == json.end() || !type->is_string()) return makeError("A relay notice needs a \"type\" string.");
    RelayNotice notice{type->get<std::string>(), std::nullopt, std::nullopt};
    // Missing and null both mean "no value", but another type fails the whole notice, and
    // controlText then ignores it.
    auto optionalString = [&](const char* key) -> Result<std::optional<std::string>> {
        auto it = json.find(key);
        if (it == json.end() || it->is_null()) return std::optional<std::string>();
        if (!it->is_string()) return makeError(std::string("The relay notice's \"") + key + "\" must be a string.");
        return std::optional<std::string>(it->get<std::string>());
    };
    auto session = optionalString("session");
    if (!session) return session.error();
    auto code = optionalString("code");
    if (!code) return code.error();
    notice.session = *session;
    notice.code = *code;
    return notice;
}

std::string randomToken(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    // RAND_bytes reports success only with 1; a count of 0 skips the call.
    if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
        // OpenSSL's generator failed: ask the kernel directly, one byte at a time as a last resort.
        for (auto& byte : bytes) {
            std::uint64_t draw = 0;
            // A draw that comes back short counts as failed too. Only the low byte of each draw is
            // kept.
            if (getrandom(&draw, sizeof draw, 0) != sizeof draw) draw = std::random_device{}();
            byte = static_cast<std::uint8_t>(draw);
        }
    }
    std::string token = base64Encode(bytes);
    // Switches to the URL-safe base64 alphabet and drops the padding, so 32 random bytes give 43
    // characters.
    std::replace(token.begin(), token.end(), '+', '-');
    std::replace(token.begin(), token.end(), '/', '_');
    token.erase(std::remove(token.begin(), token.end(), '='), token.end());
    return token;
}

}  // namespace vestrel
