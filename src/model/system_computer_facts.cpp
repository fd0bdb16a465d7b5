/*
 * Answers the host model's questions about this computer by passing each one to a function of
 * src/mac or the session code. One environment is kept for the object's life and handed to the
 * functions that need it. The system version is worked out once, at construction; the other
 * answers are asked for at each call.
 */
#include "model/system_computer_facts.hpp"

#include "mac/addresses.hpp"
#include "mac/identity.hpp"
#include "session/shareable_content.hpp"

namespace vestrel {
namespace {

class SystemComputerFacts final : public ComputerFacts {
public:
    // osVersion_ reads the member, not the parameter, which is already moved from; environment_
    // must therefore stay declared first.
    explicit SystemComputerFacts(MacEnvironment environment)
        : environment_(std::move(environment)), osVersion_(vestrel::osVersionString(environment_)) {}

    MacKind kind() override { return cachedMacKind(); }
    std::string kindSymbol() override { return macKindSymbol(); }
    std::optional<std::string> productName() override { return cachedProductName(); }
    // Without a deviceID function the answer is a default Uuid.
    Uuid deviceID() override { return environment_.deviceID ? environment_.deviceID() : Uuid(); }

    PeerInfo localPeerInfo() override { return vestrel::localPeerInfo(environment_); }
    PeerInfo namedPeerInfo(std::string name) override { return vestrel::localPeerInfo(environment_, std::move(name)); }
    std::string osVersionString() override { return osVersion_; }
    std::string appVersion() override { return vestrel::appVersion(); }
    std::vector<std::string> reachableAddresses(std::uint16_t port) override {
        return vestrel::reachableAddresses(environment_, port);
    }
    void invalidateShareableContent(bool prefetch) override { ShareableContent::shared().invalidate(prefetch); }

private:
    const MacEnvironment environment_;
    const std::string osVersion_;
};

}  // namespace

std::shared_ptr<ComputerFacts> makeSystemComputerFacts(MacEnvironment environment) {
    return std::make_shared<SystemComputerFacts>(std::move(environment));
}

}  // namespace vestrel
