#pragma once
// RelayRow: how this Mac is reached (through the relay, over a VPN, or only
// on the local network), and the editor for the relay link. The editor's
// draft is loaded from the model when the editor opens and never touched by
// later model changes, so a relay state change while the owner types keeps
// what was typed. A link with a problem is never handed to the model.
// Main actor only.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "model/observation.hpp"

class QLineEdit;
class QPushButton;

namespace vestrel {

class HostModel;
class PlainLabel;
class ElidedLabel;
class SymbolIcon;

class RelayRow : public QWidget {
public:
    explicit RelayRow(std::shared_ptr<HostModel> model, QWidget* parent = nullptr);

    bool isEditing() const { return editing_; }
    // Opens (loading the stored link into the field) or closes the editor.
    void setEditing(bool editing);
    // Hands the draft to the model unless it has a problem, then closes.
    void save();

    // After the row changed its height (the editor opened or closed).
    std::function<void()> onResize;

private:
    void build();
    void syncStatus();
    void syncDraftProblem();

    std::shared_ptr<HostModel> model_;
    std::vector<ObservationToken> observations_;
    bool editing_ = false;

    SymbolIcon* symbol_ = nullptr;
    ElidedLabel* title_ = nullptr;
    PlainLabel* detail_ = nullptr;
    QPushButton* toggle_ = nullptr;
    QWidget* editor_ = nullptr;
    QLineEdit* draft_ = nullptr;
    QPushButton* save_ = nullptr;
    PlainLabel* draftProblem_ = nullptr;
};

}  // namespace vestrel
