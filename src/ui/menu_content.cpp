/*
 * Builds the menu's column once, then keeps it in step with the host model through observers.
 * build() makes the widgets, the sync functions copy model values into them, and clicks go the
 * other way, to model setters or services. No click handler calls a sync function itself; the
 * observers do that when the model changes. Changes also ask for a new height: fitHeight measures
 * the column, and contentResized defers and merges the requests before the window is told. The
 * widgets must exist before the first sync, since most pointers are used unchecked.
 */
#include "ui/menu_content.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include "model/host_model.hpp"
#include "ui/buttons.hpp"
#include "ui/labels.hpp"
#include "ui/menu_rows.hpp"
#include "ui/menu_texts.hpp"
#include "ui/readiness_section.hpp"
#include "ui/relay_row.hpp"
#include "ui/switch_button.hpp"
#include "ui/ui_style.hpp"

namespace vestrel {
namespace {

QString menuText(const std::string& text) { return QString::fromStdString(text); }

// Needs a container that has a layout. takeAt(0) shifts the rest down and returns null once
// nothing is left. A row's own button may have started the change that removes it, so the row must
// outlive the click: deleteLater waits for the event loop.
void clearMenuRows(QWidget* container) {
    auto* layout = container->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Deletion comes later, so without this the old row would stay on screen beside its
            // replacement until then.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt hands the item to the caller; this frees the layout's wrapper, not the widget.
        delete item;
    }
}

QWidget* rowsContainer(const char* objectName, QWidget* parent) {
    auto* container = new QWidget(parent);
    container->setObjectName(QString::fromLatin1(objectName));
    auto* layout = new QVBoxLayout(container);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    return container;
}

}  // namespace

// Order matters: build() creates what the sync functions write to, so it comes first. The closing
// syncs fill the rows that build() left empty and hide the sections with nothing to show.
MenuContent::MenuContent(std::shared_ptr<HostModel> model, MenuServices services, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), services_(std::move(services)) {
    setObjectName(QStringLiteral("menuContent"));
    build();
    using P = HostModel::Property;
    // Ties one model property to one sync function, followed by a request for a new fit, since a
    // sync may show, hide or rebuild rows.
    auto watch = [this](P property, void (MenuContent::*sync)()) {
        observations_.push_back(model_->observe(property, [this, sync] {
            (this->*sync)();
            contentResized();
        }));
    };
    watch(P::viewers, &MenuContent::syncViewers);
    watch(P::canRecordScreen, &MenuContent::syncPermissions);
    watch(P::canControl, &MenuContent::syncPermissions);
    watch(P::keepsMacAwake, &MenuContent::syncKeepAwake);
    watch(P::keepsMacAwakeOnPowerOnly, &MenuContent::syncKeepAwake);
    for (P property : {P::trustAccountDevices, P::keepAwakeWhileConnected, P::alwaysShowTestPicture, P::opensAtLogin,
                       P::opensAtLoginNeedsApproval}) {
        watch(property, &MenuContent::syncSettings);
    }
    watch(P::pairedDevices, &MenuContent::syncPairedDevices);
    watch(P::serverState, &MenuContent::syncFooter);
    // What the embedded views show changes their height too.
    for (P property : {P::agentsEnabled, P::agentCommands, P::agentRuns, P::readiness, P::relayState, P::relayURL,
                       P::relaySetUpBy, P::addresses}) {
        observations_.push_back(model_->observe(property, [this] { contentResized(); }));
    }
    syncViewers();
    syncPermissions();
    syncKeepAwake();
    syncSettings();
    syncPairedDevices();
    syncFooter();
    fitHeight();
}

// Appends a titled box to the column and returns it for the caller to fill. Sections appear in the
// order of these calls, and the column must already be set as this widget's layout.
QWidget* MenuContent::section(const char* objectName, const QString& title) {
    auto* box = new QWidget(this);
    box->setObjectName(QString::fromLatin1(objectName));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    column->addWidget(makeSectionTitle(title, box));
    layout()->addWidget(box);
    return box;
}

// Makes a row of label and switch but doesn't place it: the caller adds it to a section and finds
// the switch inside with findChild. `write` is called unchecked, so it must hold a function.
QWidget* MenuContent::settingsSwitch(const char* objectName, const QString& title, const QString& detail,
                                     std::function<void(bool)> write) {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(makeSettingLabel(title, detail, row), 1);
    auto* toggle = new SwitchButton(row, SwitchButton::Size::small);
    toggle->setObjectName(QString::fromLatin1(objectName));
    toggle->setCheckable(true);
    // setChecked doesn't emit clicked, so a sync that moves the switch never writes back to the
    // model.
    connect(toggle, &QAbstractButton::clicked, this, [write = std::move(write)](bool on) { write(on); });
    layout->addWidget(toggle, 0, Qt::AlignTop);
    return row;
}

void MenuContent::build() {
    setFixedWidth(Metrics::menuWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    column->addWidget(new HostHeader(model_, this));

    connected_ = section("connected", QStringLiteral("Connected"));
    viewerRows_ = rowsContainer("viewerRows", connected_);
    connected_->layout()->addWidget(viewerRows_);

    permissions_ = section("needsYourOK", QStringLiteral("Needs your OK"));
    screenRecordingRow_ = new PermissionRow(screenRecordingRowText(), services_.requestScreenRecording, permissions_);
    screenRecordingRow_->setObjectName(QStringLiteral("screenRecordingRow"));
    accessibilityRow_ = new PermissionRow(accessibilityRowText(), services_.requestAccessibility, permissions_);
    accessibilityRow_->setObjectName(QStringLiteral("accessibilityRow"));
    permissions_->layout()->addWidget(screenRecordingRow_);
    permissions_->layout()->addWidget(accessibilityRow_);

    // Read once: a desktop gets a switch and a laptop a picker, so one of keepMacAwake_ and
    // laptopKeepAwake_ stays null for good.
    const bool laptop = isLaptop(model_->kind());
    // The callback reaches relayRow_, which is created further down, so it must not run before
    // build() has made that row.
    readiness_ = new ReadinessSection(model_, [this] { setUpRelay(); }, !laptop, this);
    readiness_->onResize = [this] { contentResized(); };
    if (!laptop) column->addWidget(readiness_);

    QWidget* anywhere = section("fromAnywhere", QStringLiteral("From anywhere"));
    relayRow_ = new RelayRow(model_, anywhere);
    relayRow_->onResize = [this] { contentResized(); };
    anywhere->layout()->addWidget(relayRow_);
    if (laptop) {
        auto* control = new QWidget(anywhere);
        auto* controlColumn = new QVBoxLayout(control);
        controlColumn->setContentsMargins(0, 0, 0, 0);
        controlColumn->setSpacing(1);
        auto* pickerRow = new QHBoxLayout;
        auto* title = new PlainLabel(QString::fromUtf8(SettingsText::laptopKeepAwakeTitle), control);
        applyText(title, TextStyle::body);
        pickerRow->addWidget(title);
        pickerRow->addStretch(1);
        laptopKeepAwake_ = new QComboBox(control);
        laptopKeepAwake_->setObjectName(QStringLiteral("laptopKeepAwake"));
        laptopKeepAwake_->setFont(textFont(TextStyle::caption));
        // Each item carries its enum value as data, so reading the choice and finding it again
        // don't depend on the order of the items.
        laptopKeepAwake_->addItem(QStringLiteral("Off"), static_cast<int>(HostModel::LaptopKeepAwake::off));
        laptopKeepAwake_->addItem(QStringLiteral("While on Power"), static_cast<int>(HostModel::LaptopKeepAwake::onPower));
        laptopKeepAwake_->addItem(QStringLiteral("Always"), static_cast<int>(HostModel::LaptopKeepAwake::always));
        laptopKeepAwake_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        // activated, unlike currentIndexChanged, is not sent when code sets the index, so only a
        // choice made by the user reaches the model.
        connect(laptopKeepAwake_, &QComboBox::activated, this, [this](int index) {
            const auto choice = static_cast<HostModel::LaptopKeepAwake>(laptopKeepAwake_->itemData(index).toInt());
            model_->setLaptopKeepAwake(choice);
        });
        pickerRow->addWidget(laptopKeepAwake_);
        controlColumn->addLayout(pickerRow);
        auto* detail = new PlainLabel(QString::fromUtf8(SettingsText::laptopKeepAwakeDetail), control);
        detail->setWrapping(true);
        applyText(detail, TextStyle::caption, Tone::secondary);
        controlColumn->addWidget(detail);
        anywhere->layout()->addWidget(control);
    } else {
        const SettingText text = SettingsText::desktopKeepAwake();
        QWidget* row = settingsSwitch("keepMacAwake", menuText(text.title), menuText(text.detail),
                                      [this](bool on) { model_->setKeepsMacAwake(on); });
        keepMacAwake_ = row->findChild<SwitchButton*>();
        anywhere->layout()->addWidget(row);
    }

    if (laptop) column->addWidget(readiness_);

    QWidget* agents = section("agents", QStringLiteral("Agents"));
    agents->layout()->addWidget(new AgentsSection(model_, services_.agents, agents));

    QWidget* settings = section("settings", QStringLiteral("Settings"));
    auto addSwitch = [&](const char* name, const SettingText& text, std::function<void(bool)> write) {
        QWidget* row = settingsSwitch(name, menuText(text.title), menuText(text.detail), std::move(write));
        settings->layout()->addWidget(row);
        return row;
    };
    trust_ = addSwitch("trustAccountDevices", SettingsText::trustAccountDevices(),
                       [this](bool on) { model_->setTrustAccountDevices(on); })
                 ->findChild<SwitchButton*>();
    keepAwakeWhileConnected_ = addSwitch("keepAwakeWhileConnected", SettingsText::keepAwakeWhileConnected(),
                                         [this](bool on) { model_->setKeepAwakeWhileConnected(on); })
                                   ->findChild<SwitchButton*>();
    testPicture_ = addSwitch("alwaysShowTestPicture", SettingsText::alwaysShowTestPicture(),
                             [this](bool on) { model_->setAlwaysShowTestPicture(on); })
                       ->findChild<SwitchButton*>();
    QWidget* login = addSwitch("openAtLogin", SettingsText::openAtLogin(true),
                               [this](bool on) { model_->setOpensAtLogin(on); });
    openAtLogin_ = login->findChild<SwitchButton*>();
    // Found by the object name that makeSettingLabel gives its second line. If that name changed,
    // this would be null and syncSettings would call through it.
    openAtLoginDetail_ = login->findChild<QWidget*>(QStringLiteral("settingDetail"));

    paired_ = section("pairedDevices", QStringLiteral("Paired devices"));
    pairedRows_ = rowsContainer("pairedRows", paired_);
    paired_->layout()->addWidget(pairedRows_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, 40);"));
    column->addWidget(divider);

    auto* footer = new QHBoxLayout;
    footer_ = new QLabel(this);
    footer_->setObjectName(QStringLiteral("footer"));
    footer_->setTextFormat(Qt::PlainText);
    applyText(footer_, TextStyle::caption, Tone::tertiary);
    footer->addWidget(footer_);
    footer->addStretch(1);
    auto* quit = makeButton(QStringLiteral("Quit"), ControlSize::small, false, this);
    quit->setObjectName(QStringLiteral("quit"));
    quit->setFlat(true);
    applyText(quit, TextStyle::caption, Tone::tint);
    connect(quit, &QPushButton::clicked, this, [this] {
        if (services_.quit) services_.quit();
    });
    auto* quitShortcut = new QShortcut(QKeySequence::Quit, this);
    connect(quitShortcut, &QShortcut::activated, this, [this] {
        if (services_.quit) services_.quit();
    });
    footer->addWidget(quit);
    column->addLayout(footer);
}

// Rebuilds all rows from scratch instead of comparing lists, then hides the whole section, title
// included, when nobody is connected.
void MenuContent::syncViewers() {
    const auto& viewers = model_->viewers();
    clearMenuRows(viewerRows_);
    for (const HostModel::Viewer& viewer : viewers) {
        const Uuid id = viewer.id;
        auto* row = new ViewerRow(viewer, [this, id] { model_->disconnectViewer(id); }, viewerRows_);
        viewerRows_->layout()->addWidget(row);
        // A new widget counts as hidden until shown, and a layout leaves hidden widgets out of its
        // height. Showing it now lets the next fit measure it; under a hidden parent it still
        // waits for the parent to appear.
        row->show();
    }
    connected_->setVisible(!viewers.empty());
}

// Each row stands for a missing permission. With screen recording granted and control not, the
// first row hides while the second and the section stay; with both granted the section goes too.
void MenuContent::syncPermissions() {
    screenRecordingRow_->setVisible(!model_->canRecordScreen());
    accessibilityRow_->setVisible(!model_->canControl());
    permissions_->setVisible(!(model_->canRecordScreen() && model_->canControl()));
}

// Updates whichever control build() made for this kind of Mac. The blockers keep the widgets from
// signalling a change that came from the model.
void MenuContent::syncKeepAwake() {
    if (keepMacAwake_) {
        const QSignalBlocker blocker(keepMacAwake_);
        keepMacAwake_->setChecked(model_->keepsMacAwake());
    }
    if (laptopKeepAwake_) {
        const QSignalBlocker blocker(laptopKeepAwake_);
        laptopKeepAwake_->setCurrentIndex(laptopKeepAwake_->findData(static_cast<int>(model_->laptopKeepAwake())));
    }
}

void MenuContent::syncSettings() {
    const std::pair<SwitchButton*, bool> switches[] = {
        {trust_, model_->trustAccountDevices()},
        {keepAwakeWhileConnected_, model_->keepAwakeWhileConnected()},
        {testPicture_, model_->alwaysShowTestPicture()},
        {openAtLogin_, model_->opensAtLogin()},
    };
    for (const auto& [toggle, on] : switches) {
        const QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    openAtLoginDetail_->setVisible(model_->opensAtLoginNeedsApproval());
}

// Also called from showEvent, since the captions are worked out from the time at which the rows
// are built and don't move on by themselves.
void MenuContent::syncPairedDevices() {
    const auto& devices = model_->pairedDevices();
    clearMenuRows(pairedRows_);
    // Taken once, so all rows are measured against the same moment. services_.now has a default;
    // an empty function put in its place would throw here.
    const auto now = services_.now();
    for (const PairedDevice& device : devices) {
        // The device is captured by value, as forgetting it may change the very list that `device`
        // refers to.
        auto* row = new PairedDeviceRow(device, now, [this, device] { model_->forgetDevice(device); }, pairedRows_);
        pairedRows_->layout()->addWidget(row);
        row->show();
    }
    paired_->setVisible(!devices.empty());
}

void MenuContent::syncFooter() { footer_->setText(menuText(footerText(services_.appVersion, model_->serverState()))); }

void MenuContent::setUpRelay() { relayRow_->setEditing(true); }

void MenuContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // What these two calls change in the model comes back through the observers, which sync the
    // sections and ask for another fit.
    model_->refreshPermissions();
    model_->checkReadiness();
    syncPairedDevices();  // "Last used" is relative to now
    // Polished now: fit at once, so a window placed right after showing
    // has its real height; the deferred fit follows rows still settling.
    fitHeight();
    contentResized();
}

bool MenuContent::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // A row's new size climbs to this column one widget at a time, each step
    // a posted layout request, so a fit made when the model changed may have
    // measured sections that hadn't heard of it yet (a relay status grown by
    // two lines). The column's own request comes once they have: fit again
    // at once, so no row is laid out squeezed into the old height.
    if (event->type() == QEvent::LayoutRequest) {
        // Only a real change of height is passed on. fitHeight may cause another layout request,
        // but once a pass finds the height unchanged the chain ends.
        const int before = height();
        fitHeight();
        if (height() != before) contentResized();
    }
    return handled;
}

void MenuContent::fitHeight() {
    // The width stays fixed whatever the rows ask for; the height is what the
    // column needs at that width, wrapped lines included. (A minimum-size
    // constraint would let the widest row widen the column, and then lay
    // the rows out squeezed into a height computed for another width.)
    QLayout* column = layout();
    // Recomputes what the layout has cached, so the measurement below sees rows added, shown or
    // hidden since the last pass.
    column->activate();
    // Both totals include the column's margins. Wrapped labels make the height depend on the
    // width, and the plain size hint is worked out for a preferred width that may not be the
    // menu's.
    const int height = column->hasHeightForWidth() ? column->totalHeightForWidth(Metrics::menuWidth)
                                                   : column->totalSizeHint().height();
    setFixedHeight(height);
}

// Merges requests: if three properties change in one turn of the event loop, the first sets
// resizePending_ and starts the timer, the other two return, and one fit follows. The timer is
// bound to this widget, so it is dropped if the widget goes first.
void MenuContent::contentResized() {
    if (resizePending_) return;
    resizePending_ = true;
    // Once the layouts settled: rows removed with deleteLater are gone by then.
    QTimer::singleShot(0, this, [this] {
        // Cleared before onResize runs, so a change made by the callback can schedule a fit of its
        // own.
        resizePending_ = false;
        fitHeight();
        if (onResize) {
            onResize();
            return;
        }
        if (QWidget* top = window()) top->adjustSize();
    });
}

}  // namespace vestrel
