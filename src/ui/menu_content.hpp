#pragma once
// MenuContent: everything the menu window shows, in one fixed-width column:
// the header, the connected viewers, missing permissions, the readiness
// checklist (above "From anywhere" on a desktop, below it on a laptop), how
// the Mac is reached with the keep-awake control, the agents, the settings,
// the paired devices and the footer with Quit.
//
// Built once and updated in place as the model changes; sections come and
// go with the properties they show. Controls write the model only from the
// owner's own clicks. Each time it comes on screen it asks the model to
// refresh the permissions and check readiness. Main actor only.

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/observation.hpp"
#include "ui/agents_section.hpp"

class QComboBox;
class QLabel;

namespace vestrel {

class HostModel;
class ReadinessSection;
class RelayRow;
class SwitchButton;

struct MenuServices {
    AgentViewServices agents;
    // The permission rows' "Allow…": record the owner's consent.
    std::function<void()> requestScreenRecording;
    std::function<void()> requestAccessibility;
    // Quit: the application's normal quit path.
    std::function<void()> quit;
    std::string appVersion;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

class MenuContent : public QWidget {
public:
    MenuContent(std::shared_ptr<HostModel> model, MenuServices services, QWidget* parent = nullptr);

    // Opens the relay link editor in "From anywhere" (the checklist's relay button).
    void setUpRelay();

    // Called after the content's height changed; by default the window this
    // content sits in is resized to fit.
    std::function<void()> onResize;

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void build();
    QWidget* section(const char* objectName, const QString& title);
    QWidget* settingsSwitch(const char* objectName, const QString& title, const QString& detail,
                            std::function<void(bool)> write);
    void syncViewers();
    void syncPermissions();
    void syncKeepAwake();
    void syncSettings();
    void syncPairedDevices();
    void syncFooter();
    void fitHeight();
    void contentResized();

    std::shared_ptr<HostModel> model_;
    MenuServices services_;
    std::vector<ObservationToken> observations_;
    bool resizePending_ = false;

    QWidget* connected_ = nullptr;
    QWidget* viewerRows_ = nullptr;
    QWidget* permissions_ = nullptr;
    QWidget* screenRecordingRow_ = nullptr;
    QWidget* accessibilityRow_ = nullptr;
    ReadinessSection* readiness_ = nullptr;
    RelayRow* relayRow_ = nullptr;
    SwitchButton* keepMacAwake_ = nullptr;
    QComboBox* laptopKeepAwake_ = nullptr;
    SwitchButton* trust_ = nullptr;
    SwitchButton* keepAwakeWhileConnected_ = nullptr;
    SwitchButton* testPicture_ = nullptr;
    SwitchButton* openAtLogin_ = nullptr;
    QWidget* openAtLoginDetail_ = nullptr;
    QWidget* paired_ = nullptr;
    QWidget* pairedRows_ = nullptr;
    QLabel* footer_ = nullptr;
};

}  // namespace vestrel
