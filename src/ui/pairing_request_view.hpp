#pragma once
// PairingRequestView: the content of the pairing panel. It shows the request
// the model handed the panel (the device, the six-digit code to compare, what
// allowing means), then follows HostModel::pairing (a newer request, or none),
// and reports the owner's choice through HostModel::answerPairing with the id
// of the request that was on screen. After Allow both buttons are off while
// the device's key is stored; when it can't be, the view says that the
// device couldn't be paired and why, with "OK" (HostModel::closeFailedPairing).
//
// "Allow" is usable only once the request has been on screen for a second
// (a new request starts the wait again; the main-actor timers time it, so
// tests step it), has no keyboard shortcut and never takes the focus, so
// neither Return nor Space approves a device. Escape answers "Don't Allow"
// (or closes a failed pairing).
// The device's name is shown as plain, elided text.
//
// Main actor; follows the model (pairing) and writes back only from clicks.

#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>

#include "model/host_model.hpp"
#include "model/main_actor_timer.hpp"
#include "wire/uuid.hpp"

class QPushButton;

namespace vestrel {

class PlainLabel;
class SymbolBadge;

class PairingRequestView : public QWidget {
public:
    static constexpr std::chrono::milliseconds armDelay{1000};

    PairingRequestView(std::shared_ptr<HostModel> model, const PairingRequest& request, MainActorTimers timers,
                       QWidget* parent = nullptr);
    ~PairingRequestView() override;

    // The code as shown: its first three characters, a space, its last three.
    static QString splitCode(const QString& code);
    // The title: the device's name (made plain and cut to about two lines) in
    // typographic quotes, then " wants to use this Mac".
    static QString titleText(const QString& deviceName, const QFont& font, int width);
    // A failed pairing's title: the name as in titleText, then " couldn't be paired".
    static QString failedTitleText(const QString& deviceName, const QFont& font, int width);
    // Why a pairing failed, and what the owner can do.
    static QString failureText(PairingFailure::Cause cause);

    std::optional<Uuid> shownRequest() const { return shown_; }
    std::optional<Uuid> armed() const { return armed_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void sync();
    void startArming();
    void answer(bool allow);
    void closeFailure();

    std::weak_ptr<HostModel> model_;
    ObservationToken observation_;
    MainActorTimers timers_;
    std::shared_ptr<MainActorTimer> arming_;
    std::optional<PairingRequest> request_;  // what is on screen
    std::optional<Uuid> shown_;
    std::optional<Uuid> armed_;

    QWidget* content_ = nullptr;
    SymbolBadge* icon_ = nullptr;
    PlainLabel* title_ = nullptr;
    PlainLabel* subtitle_ = nullptr;
    PlainLabel* code_ = nullptr;
    PlainLabel* explanation_ = nullptr;
    QPushButton* deny_ = nullptr;
    QPushButton* allow_ = nullptr;
    QPushButton* ok_ = nullptr;  // closes a failed pairing
};

}  // namespace vestrel
