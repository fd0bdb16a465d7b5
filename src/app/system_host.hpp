#pragma once
// SystemHost: every component of the host built over this computer's real
// services and handed to the host model and the application, as the program
// runs them (the program and the main-thread benchmark both build it). Build
// it on the main thread after the QApplication; it starts nothing:
// `app().finishLaunching()` on the main actor launches, `app().quit()` quits.
//
// The stores are its first members, so they are destroyed last: stop the
// worker threads (stopSharedWorkerPool) after the quit and before it goes, so
// nothing writes to a store that is being destroyed. The key rings it made
// are closed first: one held past the trust store never writes through it.

#include <memory>
#include <vector>

namespace vestrel {

class AgentHost;
class AgentRunLog;
class FileCloudKeyValueStore;
class FileKeychain;
class FileRevealer;
class FileUserDefaults;
class HostApp;
class HostModel;
class HostServer;
class KeyRing;
class QtMainActor;
class QtPairingPanel;
class TrustStore;

class SystemHost {
public:
    SystemHost();
    ~SystemHost();
    SystemHost(const SystemHost&) = delete;
    SystemHost& operator=(const SystemHost&) = delete;

    QtMainActor& mainActor() { return *mainActor_; }
    HostModel& model() { return *model_; }
    HostApp& app() { return *app_; }
    FileUserDefaults& defaults() { return *defaults_; }
    // What "Show Log" does: the run log shown in the file manager.
    void showLog();

private:
    std::shared_ptr<QtMainActor> mainActor_;
    std::shared_ptr<FileUserDefaults> defaults_;
    std::shared_ptr<FileCloudKeyValueStore> cloud_;
    std::unique_ptr<FileKeychain> keychain_;
    std::unique_ptr<TrustStore> trustStore_;
    std::shared_ptr<AgentHost> agents_;
    std::shared_ptr<AgentRunLog> runLog_;
    std::shared_ptr<HostServer> server_;
    std::shared_ptr<QtPairingPanel> pairingPanel_;
    std::shared_ptr<HostModel> model_;
    std::shared_ptr<FileRevealer> revealer_;
    std::unique_ptr<HostApp> app_;
    // Closed before the trust store goes, whoever holds them then.
    std::vector<std::weak_ptr<KeyRing>> keyRings_;
};

}  // namespace vestrel
