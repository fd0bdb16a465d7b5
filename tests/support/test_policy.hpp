#pragma once
// A ServerPolicy for tests, standing where the host model will: a fixed
// identity, an in-memory table of issued keys (each bound to the device it was
// issued to), an optional account key, and pairing requests that the test
// answers (or that are answered at once when autoApprove is set).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/server_policy.hpp"

namespace vestrel::test {

class TestPolicy {
public:
    struct Request {
        Uuid requestID;
        PeerInfo device;
        std::string code;
        std::function<void(bool)> decide;
    };

    explicit TestPolicy(PeerInfo me);

    // The policy to hand to the server; it refers to this object, which must outlive it.
    ServerPolicy policy();

    // A key the host accepts from one device only, as the key ring records issued keys.
    std::string addIssuedKey(const SymmetricKey& key, const Uuid& deviceID);
    // A key the host accepts from any device.
    std::string setAccountKey(const SymmetricKey& key);

    void setAutoApprove(std::optional<bool> answer);

    // Waits for the next pairing request the owner is asked about.
    std::optional<Request> waitForRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Waits until the request was withdrawn by the handshake.
    bool waitForAbandoned(const Uuid& requestID, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<std::string> issuedKeyIDs() const;

    PeerInfo me;

private:
    struct Issued {
        SymmetricKey key;
        std::optional<Uuid> deviceID;  // none for the account key
    };
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::string, Issued> keys_;
    std::vector<Request> requests_;
    std::size_t requestsTaken_ = 0;
    std::vector<Uuid> abandoned_;
    std::optional<bool> autoApprove_;
};

}  // namespace vestrel::test
