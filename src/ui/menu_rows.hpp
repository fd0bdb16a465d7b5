#pragma once
// The menu window's small views: the header (this Mac's name and state),
// a connected viewer's row with its disconnect button, a missing
// permission's row with "Allow…", a paired device's row with "Forget", and
// the section title and setting label forms the window repeats. Rows show
// names from outside (viewers, paired devices) as plain text only.
// Main actor only.

#include <QAbstractButton>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/model_states.hpp"
#include "model/host_model.hpp"
#include "model/observation.hpp"
#include "ui/menu_texts.hpp"

class QLabel;
class QVBoxLayout;

namespace vestrel {

class ElidedLabel;
class PlainLabel;
class SymbolIcon;

// A section title: caption, semibold, secondary, upper-cased.
QLabel* makeSectionTitle(const QString& title, QWidget* parent);
// A title in the body font with an optional caption detail under it.
QWidget* makeSettingLabel(const QString& title, const QString& detail, QWidget* parent);

class HostHeader : public QWidget {
public:
    explicit HostHeader(std::shared_ptr<HostModel> model, QWidget* parent = nullptr);

private:
    void sync();

    std::shared_ptr<HostModel> model_;
    std::vector<ObservationToken> observations_;
    ElidedLabel* name_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QWidget* dot_ = nullptr;
};

class ViewerRow : public QWidget {
public:
    ViewerRow(const HostModel::Viewer& viewer, std::function<void()> disconnect, QWidget* parent = nullptr);
};

class PermissionRow : public QWidget {
public:
    PermissionRow(const PermissionRowText& text, std::function<void()> action, QWidget* parent = nullptr);
};

class PairedDeviceRow : public QWidget {
public:
    PairedDeviceRow(const PairedDevice& device, std::chrono::system_clock::time_point now,
                    std::function<void()> forget, QWidget* parent = nullptr);
};

}  // namespace vestrel
