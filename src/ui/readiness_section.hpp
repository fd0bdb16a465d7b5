#pragma once
// ReadinessSection: the collapsible "Ready for remote use" checklist. The
// header counts what needs attention and flips the list open or shut; each
// entry says what is fine or what to do, and the relay entry's button opens
// the relay link editor. Rebuilt from the model whenever a fact it reads
// changes. Main actor only.

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "model/observation.hpp"

class QAbstractButton;

namespace vestrel {

class HostModel;
class PlainLabel;
class SymbolIcon;

class ReadinessSection : public QWidget {
public:
    ReadinessSection(std::shared_ptr<HostModel> model, std::function<void()> setUpRelay, bool expanded,
                     QWidget* parent = nullptr);

    bool isExpanded() const { return expanded_; }
    void setExpanded(bool expanded);

    // After the section changed its height.
    std::function<void()> onResize;

private:
    void sync();

    std::shared_ptr<HostModel> model_;
    std::function<void()> setUpRelay_;
    bool expanded_;
    std::vector<ObservationToken> observations_;

    QAbstractButton* header_ = nullptr;
    SymbolIcon* chevron_ = nullptr;
    PlainLabel* summary_ = nullptr;
    QWidget* rows_ = nullptr;
};

}  // namespace vestrel
