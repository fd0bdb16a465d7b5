#pragma once
// WelcomeView: the content of the first-run welcome window. It introduces the
// host, walks the owner through the two permissions (screen recording and
// control, which here are the owner's consent) and the step on the phone,
// and offers to start the host at login. While shown it refreshes the
// permissions every 1.5 s (on the main-actor timers, so tests step it), so a
// step turns into a green check by itself.
//
// Main actor; follows the model (macName, canRecordScreen, canControl) and
// writes back only from the owner's actions: "Allow…", the checkbox (view
// state) and "Done" (or Return), which changes the login item only when the
// choice differs from it, then calls `done`.

#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "model/host_model.hpp"
#include "model/main_actor_timer.hpp"

class QCheckBox;
class QPushButton;

namespace vestrel {

class PlainLabel;
class SymbolBadge;

class WelcomeView : public QWidget {
public:
    static constexpr std::chrono::milliseconds refreshInterval{1500};

    // What "Allow…" asks for: the Mac services' permission requests.
    struct PermissionRequests {
        std::function<void()> screenRecording;
        std::function<void()> accessibility;
    };

    WelcomeView(std::shared_ptr<HostModel> model, bool startsWithMac, std::function<void()> done,
                PermissionRequests requests, MainActorTimers timers, QWidget* parent = nullptr,
                std::chrono::milliseconds interval = refreshInterval);
    ~WelcomeView() override;

    bool startsWithMac() const { return startsWithMac_; }
    bool refreshing() const { return refresh_ != nullptr; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Step {
        SymbolBadge* badge = nullptr;
        QPushButton* allow = nullptr;
        int number = 0;
        std::function<bool(const HostModel&)> done;
    };

    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildStep(int number, const QString& title, const QString& detail, std::function<bool(const HostModel&)> done,
                       std::function<void()> action);
    void sync();
    void finish();

    std::weak_ptr<HostModel> model_;
    std::vector<ObservationToken> observations_;
    std::function<void()> done_;
    PermissionRequests requests_;
    bool startsWithMac_;
    MainActorTimers timers_;
    std::chrono::milliseconds interval_;
    std::shared_ptr<MainActorTimer> refresh_;
    std::vector<Step> steps_;
    PlainLabel* intro_ = nullptr;
    SymbolBadge* macSymbol_ = nullptr;
    QCheckBox* startsWithMacBox_ = nullptr;
};

}  // namespace vestrel
