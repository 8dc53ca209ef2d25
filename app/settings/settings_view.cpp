/*
 * Builds the settings form as one scrolled column of group boxes and keeps its controls in step
 * with the model. User input travels from a control's signal through a SettingsBindings
 * conversion, where one is needed, into a call on the model. The way back is sync(), which runs on
 * the model's changed signal and rewrites the controls from the model's settings and state. The
 * builders must all have run before the first sync, because it uses the widgets they create.
 * Writes made by sync must not look like user input, so it blocks signals or relies on signals
 * that only the user can cause.
 */
#include "app/settings/settings_view.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <optional>

#include "app/browser/browser_setup_controls.h"
#include "app/model/app_settings.h"
#include "app/settings/folder_path_label.h"
#include "app/settings/settings_bindings.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/display_text.h"
#include "app/style/palette_tint.h"
#include "app/style/qt_text.h"
#include "app/style/tavro_visual_style.h"
#include "app/style/wheel_guard.h"
#include "core/update/public_urls.h"

namespace tavro {

namespace {

// A secondary line in the caption style, in the secondary colour.
QLabel* caption(const QString& text, QWidget* parent, const QString& identifier = {}) {
    auto* label = new QLabel(text, parent);
    // Without this QLabel guesses the format, and a status message that happens to contain tags
    // would be drawn as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(TavroVisualStyle::caption());
    TavroVisualStyle::tintSecondary(*label);
    // A caption that needs no lookup by name passes no identifier and keeps its object name unset.
    if (!identifier.isEmpty()) label->setObjectName(identifier);
    return label;
}

QPushButton* button(const QString& title, QWidget* parent, const QString& identifier) {
    auto* control = new QPushButton(title, parent);
    setAccessibilityIdentity(*control, identifier, title);
    return control;
}

// A button that reads as a link to a web page.
QPushButton* linkButton(const QString& title, QWidget* parent, const QString& identifier) {
    auto* control = button(title, parent, identifier);
    control->setFlat(true);
    control->setCursor(Qt::PointingHandCursor);
    PaletteTint::follow(*control, {QPalette::ButtonText}, &TavroVisualStyle::accent);
    // The underline goes on a copy of the current font, so the family and size the button already
    // had are kept.
    QFont font = control->font();
    font.setUnderline(true);
    control->setFont(font);
    control->setStyleSheet(QStringLiteral("text-align: left; padding: 0;"));
    return control;
}

// Puts the widgets side by side in a new holder without margins. Adding them to the layout makes
// the holder their parent, whatever parent they were created with, and syncSpeed depends on that
// to hide the extractor button's whole row. The stretch at the end keeps the widgets at the left
// instead of spreading them over the width.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets, bool stretch = true) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    for (QWidget* widget : widgets) layout->addWidget(widget, 0, Qt::AlignVCenter);
    if (stretch) layout->addStretch(1);
    return holder;
}

// An empty text hides the label as well, so a status with nothing to say takes no room in the
// layout.
void setShownText(QLabel& label, const QString& text) {
    if (label.text() != text) label.setText(text);
    label.setVisible(!text.isEmpty());
}

// Sets a field's text unless the user is typing in it.
void setFieldText(QLineEdit& field, const QString& text) {
    // Both conditions are needed: a field that only has the focus still takes new values, and one
    // left with edits is brought back to the stored value. The commit methods clear the modified
    // flag themselves, so that their result can be shown while the focus stays in the field.
    if (field.hasFocus() && field.isModified()) return;
    // setText moves the cursor to the end and drops the selection and undo history, so a field
    // that already shows the text is left alone.
    if (field.text() != text) field.setText(text);
}

// Selects the item whose data equals the value, without telling listeners. When no item matches,
// findData gives -1, and that index clears the selection rather than leaving the previous item
// shown.
void selectData(QComboBox& box, const QVariant& value) {
    const QSignalBlocker blocker(&box);
    box.setCurrentIndex(box.findData(value));
}

// Formats with the default locale, including its digit grouping: 1024 reads as 1,024 in US
// English. parsedNumber uses the same locale, so a text written here can be read back unchanged.
QString number(std::int64_t value) { return QLocale().toString(static_cast<qlonglong>(value)); }

// Reads a whole number in the default locale, ignoring spaces around it. Empty text, letters and
// values too large for 64 bits all give nullopt, which the commit methods take as "keep the stored
// value". Range limits are not checked here; the SettingsBindings functions apply them afterwards.
std::optional<std::int64_t> parsedNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = QLocale().toLongLong(text.trimmed(), &ok);
    if (!ok) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// The number becomes the item's data. heightShown gives 0 when no limit is stored, and that finds
// the first entry.
constexpr std::array<std::pair<const char*, std::int64_t>, 5> kHeights{{
    {"Highest available", 0},
    {"Up to 2160p", 2160},
    {"Up to 1080p", 1080},
    {"Up to 720p", 720},
    {"Up to 480p", 480},
}};

// There is no entry for useDefault. syncSpeed passes the stored preset through speedStored first,
// so that value selects "Unlimited" instead of clearing the box.
constexpr std::array<std::pair<const char*, SpeedPreset>, 4> kSpeeds{{
    {"Unlimited", SpeedPreset::unlimited},
    {"Low", SpeedPreset::low},
    {"Medium", SpeedPreset::medium},
    {"High", SpeedPreset::high},
}};

// For this table and the next, the enum value is kept as an int in the item's data and cast back
// when the user picks. The order and titles here therefore affect only what is shown, not what is
// stored.
constexpr std::array<std::pair<const char*, ProxyMode>, 3> kModes{{
    {"System Default", ProxyMode::system},
    {"Direct (No Proxy)", ProxyMode::direct},
    {"Manual Proxy", ProxyMode::manual},
}};

constexpr std::array<std::pair<const char*, ProxyScheme>, 4> kSchemes{{
    {"HTTP", ProxyScheme::http},
    {"HTTPS", ProxyScheme::https},
    {"SOCKS5", ProxyScheme::socks5},
    {"SOCKS5h (Remote DNS)", ProxyScheme::socks5h},
}};

}  // namespace

// The view keeps a reference to the model, and its handlers use it for as long as the view lives,
// so the model must outlive the view.
SettingsView::SettingsView(AppModel& model, BrowserSetupPresentationHost host, QWidget* parent)
    : QWidget(parent), model_(model), host_(host) {
    setObjectName(QStringLiteral("settings-view"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settings-scroll"));
    // Lets the form follow the width of the scroll area, so that wrapped captions flow again when
    // the window changes size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The window is as wide as the form; only a screen narrower than the form
    // brings a scroll bar across, rather than cutting the form at the edge.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(scroll);

    auto* form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("settings-form"));
    auto* column = new QVBoxLayout(form);
    column->setSpacing(SettingsMetrics::kSectionSpacing);
    // The call order is the order of the sections on screen.
    buildFiles(*column);
    buildQuality(*column);
    buildSpeed(*column);
    buildExtractors(*column);
    buildBrowsers(*column);
    buildDiagnostics(*column);
    buildNetwork(*column);
    buildAbout(*column);
    column->addStretch(1);
    scroll->setWidget(form);
    // Comes after the builders, when the sections and their controls are already in the form.
    WheelGuard::install(*form);

    // With this view as the receiver, Qt drops the connection when the view is destroyed, so a
    // later change cannot reach a dead form.
    connect(&model_, &AppModel::changed, this, &SettingsView::sync);
    // The builders leave fields empty and boxes unchecked; this first call fills them without
    // waiting for a change in the model.
    sync();
}

SettingsView::~SettingsView() = default;

// The box's parent is the widget the column layout is installed on, so the layout must already
// belong to the form when a builder calls this. The identifier only ends the object name;
// section() looks boxes up by their visible title.
QGroupBox* SettingsView::addSection(QVBoxLayout& column, const QString& title, const QString& identifier) {
    auto* box = new QGroupBox(title, column.parentWidget());
    box->setObjectName(QStringLiteral("settings-section-") + identifier);
    box->setAccessibleName(title);
    column.addWidget(box);
    return box;
}

// Searches the whole widget tree below the view for an exact, case-sensitive title. The first
// match wins, and a title that no box carries gives nullptr, which the caller has to handle.
QGroupBox* SettingsView::section(const QString& title) const {
    for (QGroupBox* box : findChildren<QGroupBox*>())
        if (box->title() == title) return box;
    return nullptr;
}

// --- Files, quality, speed, extractors

void SettingsView::buildFiles(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Files"), QStringLiteral("files"));
    auto* layout = new QVBoxLayout(box);
    folderPath_ = new FolderPathLabel(box);
    folderPath_->setObjectName(QStringLiteral("settings-output-directory"));
    auto* change = button(QStringLiteral("Change\u2026"), box, QStringLiteral("settings-change-folder"));
    // The handler does not touch the path label. A new folder shows up when syncFiles next reads
    // the output directory from the settings.
    connect(change, &QPushButton::clicked, this, [this] { model_.chooseFolder(); });
    auto* folderRow = new QWidget(box);
    auto* folderLayout = new QHBoxLayout(folderRow);
    folderLayout->setContentsMargins(0, 0, 0, 0);
    // The path gets whatever width the button leaves and shortens its own text to fit, so a long
    // folder name cannot widen the form.
    folderLayout->addWidget(folderPath_, 1, Qt::AlignVCenter);
    folderLayout->addWidget(change, 0, Qt::AlignVCenter);
    layout->addWidget(folderRow);

    reveal_ = new QCheckBox(QStringLiteral("Reveal in the file manager when a download finishes"), box);
    setAccessibilityIdentity(*reveal_, QStringLiteral("settings-reveal-on-complete"), reveal_->text());
    // toggled also fires when code changes the box, unlike the activated signal of the combo
    // boxes. That is why syncFiles has to block signals before it sets the check mark.
    connect(reveal_, &QCheckBox::toggled, this, [this](bool on) {
        model_.changeSettings([on](AppSettings& settings) { settings.revealOnComplete = on; });
    });
    layout->addWidget(reveal_);
    play_ = new QCheckBox(QStringLiteral("Play in Tavro when a video finishes (other files still use the system app)"),
                          box);
    setAccessibilityIdentity(*play_, QStringLiteral("settings-play-on-complete"), play_->text());
    connect(play_, &QCheckBox::toggled, this, [this](bool on) {
        model_.changeSettings([on](AppSettings& settings) { settings.playOnComplete = on; });
    });
    layout->addWidget(play_);
}

void SettingsView::buildQuality(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Quality"), QStringLiteral("quality"));
    auto* layout = new QFormLayout(box);
    height_ = new QComboBox(box);
    setAccessibilityIdentity(*height_, QStringLiteral("settings-max-height"), QStringLiteral("When I click Save best"));
    for (const auto& [title, value] : kHeights) height_->addItem(QString::fromUtf8(title), static_cast<qlonglong>(value));
    // activated fires only for a choice made by the user, so selecting an item from syncFiles does
    // not store the height again.
    connect(height_, &QComboBox::activated, this, [this](int index) {
        const auto stored = SettingsBindings::heightStored(height_->itemData(index).toLongLong());
        model_.changeSettings([stored](AppSettings& settings) { settings.maxHeight = stored; });
    });
    layout->addRow(QStringLiteral("When I click Save best"), height_);
    layout->addRow(caption(qs(SettingsTexts::qualityNote), box));
}

void SettingsView::buildSpeed(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Speed"), QStringLiteral("speed"));
    auto* layout = new QFormLayout(box);
    speed_ = new QComboBox(box);
    setAccessibilityIdentity(*speed_, QStringLiteral("settings-speed-preset"), QStringLiteral("Default speed"));
    // The preset travels as an int in the item's data; syncSpeed has to look it up in the same
    // form.
    for (const auto& [title, preset] : kSpeeds) speed_->addItem(QString::fromUtf8(title), static_cast<int>(preset));
    connect(speed_, &QComboBox::activated, this, [this](int index) {
        const auto stored = SettingsBindings::speedStored(static_cast<SpeedPreset>(speed_->itemData(index).toInt()));
        model_.changeSettings([stored](AppSettings& settings) { settings.speedPreset = stored; });
    });
    layout->addRow(QStringLiteral("Default speed"), speed_);

    // Each row carries a pointer to its field in AppSettings and its own step, so commitRate and
    // stepRate serve all three rates without knowing which one they handle. The widget pointers
    // are filled in by the loop below. The order must match the names array, or a label would
    // stand beside another rate's field.
    rates_ = {RateRow{&AppSettings::lowBytesPerSecond, SettingsLimits::lowStepKB},
              RateRow{&AppSettings::mediumBytesPerSecond, SettingsLimits::mediumStepKB},
              RateRow{&AppSettings::highBytesPerSecond, SettingsLimits::highStepKB}};
    const std::array<QString, 3> names{QStringLiteral("Low"), QStringLiteral("Medium"), QStringLiteral("High")};
    for (std::size_t i = 0; i < rates_.size(); ++i) {
        RateRow& rate = rates_[i];
        const QString id = QStringLiteral("settings-rate-") + names[i].toLower();
        rate.edit = new QLineEdit(box);
        setAccessibilityIdentity(*rate.edit, id, names[i] + QStringLiteral(" KB/s"));
        rate.edit->setPlaceholderText(QStringLiteral("KB/s"));
        rate.edit->setFixedWidth(SettingsMetrics::kRateFieldWidth);
        rate.edit->setAlignment(Qt::AlignRight);
        // editingFinished comes with Return or when the field loses the focus, so a half-typed
        // rate is not raised to the minimum on the way. The handler captures the index by value
        // and finds the row again when it runs.
        connect(rate.edit, &QLineEdit::editingFinished, this, [this, i] { commitRate(rates_[i]); });
        rate.up = new QToolButton(box);
        rate.up->setArrowType(Qt::UpArrow);
        setAccessibilityIdentity(*rate.up, id + QStringLiteral("-up"), QStringLiteral("Increase ") + names[i]);
        connect(rate.up, &QToolButton::clicked, this, [this, i] { stepRate(rates_[i], true); });
        rate.down = new QToolButton(box);
        rate.down->setArrowType(Qt::DownArrow);
        setAccessibilityIdentity(*rate.down, id + QStringLiteral("-down"), QStringLiteral("Decrease ") + names[i]);
        connect(rate.down, &QToolButton::clicked, this, [this, i] { stepRate(rates_[i], false); });
        auto* name = new QLabel(names[i], box);
        // Every name gets at least the width of the longest one, which lines up the three fields
        // although each row has its own layout.
        name->setMinimumWidth(name->fontMetrics().horizontalAdvance(QStringLiteral("Medium")));
        auto* unit = caption(QStringLiteral("KB/s"), box);
        // Only the secondary colour of the caption is wanted here: the unit takes the section's
        // font and stays on one line.
        unit->setFont(box->font());
        unit->setWordWrap(false);
        // A row added as a single widget spans both columns of the form layout, so the name label
        // sits inside the row itself.
        layout->addRow(row(box, {name, rate.edit, rate.down, rate.up, unit}));
    }

    concurrent_ = new QComboBox(box);
    setAccessibilityIdentity(*concurrent_, QStringLiteral("settings-max-concurrent"),
                             QStringLiteral("Concurrent downloads"));
    // The items run from the lower to the upper limit, both included. A stored count outside that
    // range matches no item, and syncSpeed then leaves the box without a selection.
    for (std::int64_t n = SettingsDefaults::minConcurrent; n <= SettingsDefaults::maxConcurrentLimit; ++n)
        concurrent_->addItem(QString::number(n), static_cast<qlonglong>(n));
    connect(concurrent_, &QComboBox::activated, this, [this](int index) {
        const auto stored = SettingsBindings::concurrentStored(concurrent_->itemData(index).toLongLong());
        model_.changeSettings([stored](AppSettings& settings) { settings.maxConcurrent = stored; });
    });
    layout->addRow(QStringLiteral("Concurrent downloads"), concurrent_);
    layout->addRow(caption(qs(SettingsTexts::speedNote), box));
}

void SettingsView::buildExtractors(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Extractors"), QStringLiteral("extractors"));
    auto* layout = new QVBoxLayout(box);
    updateExtractors_ = button(QStringLiteral("Update extractors"), box, QStringLiteral("settings-update-extractors"));
    connect(updateExtractors_, &QPushButton::clicked, this, [this] { model_.updateExtractors(); });
    // The button needs a row of its own, because syncSpeed hides the button through its parent
    // widget.
    layout->addWidget(row(box, {updateExtractors_}));
    extractorStatus_ = caption({}, box, QStringLiteral("settings-extractor-status"));
    extractorStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(extractorStatus_);
    // This note and the update button are alternatives: syncSpeed shows the note just when
    // extractor updates are not offered.
    extractorNote_ =
        caption(qs(AppUpdateMessages::extractorsComeWithReleases), box, QStringLiteral("settings-extractor-note"));
    layout->addWidget(extractorNote_);
}

void SettingsView::syncFiles(const AppSettings& settings) {
    folderPath_->setPath(QString::fromStdString(settings.outputDirectory.string()));
    {
        // Without the blockers setChecked would emit toggled, and the handlers would write the
        // settings again in the middle of a redraw. They last only to the end of this inner scope.
        const QSignalBlocker blockReveal(reveal_);
        const QSignalBlocker blockPlay(play_);
        reveal_->setChecked(settings.revealOnComplete);
        play_->setChecked(settings.playOnComplete);
    }
    // A stored height that is none of the items selects none.
    selectData(*height_, static_cast<qlonglong>(SettingsBindings::heightShown(settings.maxHeight)));
}

// Redraws the speed section and also the extractor section, which has no sync method of its own.
void SettingsView::syncSpeed(const AppSettings& settings) {
    selectData(*speed_, static_cast<int>(SettingsBindings::speedStored(settings.speedPreset)));
    for (RateRow& rate : rates_) {
        // The member pointer picks this row's rate. A stored 100,000 bytes per second is shown as
        // 97, since the division by 1,024 drops the remainder.
        const std::int64_t shown = SettingsBindings::kbShown(settings.*rate.field);
        setFieldText(*rate.edit, number(shown));
        // A typed rate can lie above the stepper's maximum. Up is then off while down still works
        // and brings the rate back into the stepper's range.
        rate.up->setEnabled(shown < SettingsLimits::stepperMaximumKBPerSecond);
        rate.down->setEnabled(shown > SettingsLimits::minimumKBPerSecond);
    }
    selectData(*concurrent_, static_cast<qlonglong>(settings.maxConcurrent));

    const bool offered = model_.extractorUpdatesOffered();
    // The parent is the holder made by row(). Hiding it removes the whole line, where hiding the
    // button alone would leave an empty row in the layout.
    updateExtractors_->parentWidget()->setVisible(offered);
    setShownText(*extractorStatus_, offered ? DisplayText::text(model_.state().extractorStatus) : QString());
    extractorNote_->setVisible(!offered);
}

// Stores a typed rate and then writes the field from the settings. Typing 10 stores 65,536 bytes
// per second and the field changes to 64. Text that is no number stores nothing, and the field
// goes back to the rate it had.
void SettingsView::commitRate(RateRow& row) {
    const auto entered = parsedNumber(row.edit->text());
    // Cleared before the settings change: after Return the field still has the focus, and a sync
    // during the change would otherwise skip it as being edited.
    row.edit->setModified(false);
    if (entered) {
        const std::int64_t stored = SettingsBindings::kbStored(*entered);
        model_.changeSettings([field = row.field, stored](AppSettings& settings) { settings.*field = stored; });
    }
    // Shows what was stored, or the stored rate again for text that is no
    // number.
    row.edit->setText(number(SettingsBindings::kbShown(model_.settings().*row.field)));
}

// Steps from the stored rate, not from text still being typed, which is given up. With 100,000
// bytes per second stored, the shown value is 97; one press up on the low rate gives 161 and
// stores 164,864. The odd bytes lost in the first division are not carried over.
void SettingsView::stepRate(RateRow& row, bool up) {
    const std::int64_t shown = SettingsBindings::kbShown(model_.settings().*row.field);
    const std::int64_t stored = SettingsBindings::kbStored(SettingsBindings::kbStepped(shown, row.step, up));
    // A click on an arrow can leave the focus in the field. Clearing the flag lets the next sync
    // replace the typed text with the stepped rate, since this method does not write the field
    // itself.
    row.edit->setModified(false);
    model_.changeSettings([field = row.field, stored](AppSettings& settings) { settings.*field = stored; });
}

// --- Browsers

void SettingsView::buildBrowsers(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Browsers"), QStringLiteral("browsers"));
    auto* layout = new QVBoxLayout(box);
    // sync has no step for this section. The controls placed in the slot are given the model and
    // the host directly.
    browserSlot_ = new QWidget(box);
    browserSlot_->setObjectName(QStringLiteral("settings-browser-slot"));
    auto* slotLayout = new QVBoxLayout(browserSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // Its setup sheet opens over the window this copy of the form is in.
    slotLayout->addWidget(new BrowserSetupControls(model_, host_, browserSlot_));
    layout->addWidget(browserSlot_);
}

// --- Diagnostics

void SettingsView::buildDiagnostics(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Diagnostics"), QStringLiteral("diagnostics"));
    auto* layout = new QVBoxLayout(box);
    debug_ = new QCheckBox(QStringLiteral("Verbose debug log"), box);
    setAccessibilityIdentity(*debug_, QStringLiteral("settings-debug-logging"), debug_->text());
    connect(debug_, &QCheckBox::toggled, this, [this](bool on) {
        model_.changeSettings([on](AppSettings& settings) { settings.debugLogging = on; });
    });
    layout->addWidget(debug_);

    auto* open = button(QStringLiteral("Open log folder"), box, QStringLiteral("settings-open-log-folder"));
    connect(open, &QPushButton::clicked, this, [this] { model_.openLogFolder(); });
    auto* copy = button(QStringLiteral("Copy last 200 lines"), box, QStringLiteral("settings-copy-logs"));
    connect(copy, &QPushButton::clicked, this, &SettingsView::copyLogs);
    // Kept as a member, unlike the two buttons beside it, because syncDiagnostics turns it off
    // during an export.
    exportLogs_ = button(QStringLiteral("Export logs\u2026"), box, QStringLiteral("settings-export-logs"));
    connect(exportLogs_, &QPushButton::clicked, this, &SettingsView::exportLogs);
    layout->addWidget(row(box, {open, copy, exportLogs_}));
    // One label serves two purposes: it says that an export is running, and otherwise repeats the
    // outcome of the last command.
    logActivity_ = caption({}, box, QStringLiteral("settings-log-activity"));
    logActivity_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(logActivity_);
    layout->addWidget(caption(qs(SettingsTexts::logNote), box));
}

// The copy and the export report in the model's status line, which the
// settings window does not show; the outcome of a command started here is
// repeated under the buttons.
void SettingsView::copyLogs() {
    // The model may call back after the settings window is gone. The guarded pointer is then null
    // and the callback does nothing; capturing only the bare view would leave it pointing at a
    // deleted object.
    QPointer<SettingsView> self(this);
    model_.copyRecentLogs([self] {
        if (!self) return;
        // Takes whatever the status line says at the moment of the callback, and keeps a copy so
        // that later messages from other commands do not replace it here.
        self->logOutcome_ = DisplayText::text(self->model_.state().status);
        self->sync();
    });
}

void SettingsView::exportLogs() {
    // Drops the previous outcome first, so an old result cannot be taken for that of this export.
    logOutcome_.clear();
    QPointer<SettingsView> self(this);
    model_.exportLogs([self] {
        if (!self) return;
        self->logOutcome_ = DisplayText::text(self->model_.state().status);
        self->sync();
    });
    // Shows the running state at once if the export has begun: the button goes grey and the label
    // says so. The callback syncs again at the end.
    sync();
}

void SettingsView::syncDiagnostics(const AppSettings& settings) {
    {
        const QSignalBlocker blocker(debug_);
        debug_->setChecked(settings.debugLogging);
    }
    // The model is asked rather than a flag in this view, so an export that was not started from
    // this form counts too.
    const bool exporting = model_.isExportingLogs();
    // One export at a time; the model would ignore a second one.
    exportLogs_->setEnabled(!exporting);
    // The running message comes before any outcome. If lines are copied during an export, that
    // outcome is kept but stays out of sight until the export is over.
    setShownText(*logActivity_, exporting ? qs(SettingsTexts::exportingLogs) : logOutcome_);
}

// --- Network

void SettingsView::buildNetwork(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("Network"), QStringLiteral("network"));
    auto* layout = new QVBoxLayout(box);
    auto* modeForm = new QFormLayout;
    proxyMode_ = new QComboBox(box);
    setAccessibilityIdentity(*proxyMode_, QStringLiteral("settings-proxy-mode"), QStringLiteral("Proxy"));
    for (const auto& [title, mode] : kModes) proxyMode_->addItem(QString::fromUtf8(title), static_cast<int>(mode));
    connect(proxyMode_, &QComboBox::activated, this, [this](int index) {
        // The mode has its own call on the model, while the other proxy fields below are changed
        // through editProxySettings. Whether the manual fields show is decided in syncNetwork, not
        // here.
        model_.chooseProxyMode(static_cast<ProxyMode>(proxyMode_->itemData(index).toInt()));
    });
    modeForm->addRow(QStringLiteral("Proxy"), proxyMode_);
    layout->addLayout(modeForm);

    // One container for the manual fields lets syncNetwork show or hide them together. Hiding does
    // not clear them, so their contents remain when the mode changes back.
    manualRows_ = new QWidget(box);
    manualRows_->setObjectName(QStringLiteral("settings-proxy-manual"));
    auto* manual = new QFormLayout(manualRows_);
    manual->setContentsMargins(0, 0, 0, 0);
    proxyScheme_ = new QComboBox(manualRows_);
    setAccessibilityIdentity(*proxyScheme_, QStringLiteral("settings-proxy-scheme"), QStringLiteral("Protocol"));
    for (const auto& [title, scheme] : kSchemes)
        proxyScheme_->addItem(QString::fromUtf8(title), static_cast<int>(scheme));
    connect(proxyScheme_, &QComboBox::activated, this, [this](int index) {
        const auto scheme = static_cast<ProxyScheme>(proxyScheme_->itemData(index).toInt());
        model_.editProxySettings([scheme](ProxyConfiguration& proxy) { proxy.scheme = scheme; });
    });
    manual->addRow(QStringLiteral("Protocol"), proxyScheme_);

    proxyHost_ = new QLineEdit(manualRows_);
    setAccessibilityIdentity(*proxyHost_, QStringLiteral("settings-proxy-host"), QStringLiteral("Proxy host"));
    proxyHost_->setPlaceholderText(QStringLiteral("e.g. 127.0.0.1 or ::1"));
    // textEdited fires for typing but not for setText, so syncNetwork can fill the field without
    // causing another edit. The model gets the host after each keystroke, exactly as typed.
    connect(proxyHost_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.editProxySettings([host = text.toStdString()](ProxyConfiguration& proxy) { proxy.host = host; });
    });
    // Each field keeps a visible label: a placeholder is gone once the
    // field is filled.
    manual->addRow(QStringLiteral("Host"), proxyHost_);

    proxyPort_ = new QLineEdit(manualRows_);
    setAccessibilityIdentity(*proxyPort_, QStringLiteral("settings-proxy-port"), QStringLiteral("Proxy port"));
    proxyPort_->setPlaceholderText(QStringLiteral("e.g. 8080"));
    proxyPort_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The port waits for the end of editing, unlike the host. Its value is clamped and written
    // back to the field, which would disturb the user if it happened after each digit.
    connect(proxyPort_, &QLineEdit::editingFinished, this, &SettingsView::commitPort);
    manual->addRow(QStringLiteral("Port"), proxyPort_);

    proxyUsername_ = new QLineEdit(manualRows_);
    setAccessibilityIdentity(*proxyUsername_, QStringLiteral("settings-proxy-username"),
                             QStringLiteral("Proxy username"));
    proxyUsername_->setPlaceholderText(QStringLiteral("Optional"));
    // Deleting the last character stores no user name at all, rather than an empty one.
    connect(proxyUsername_, &QLineEdit::textEdited, this, [this](const QString& text) {
        model_.editProxySettings([user = SettingsBindings::usernameStored(text.toStdString())](
                                     ProxyConfiguration& proxy) { proxy.username = user; });
    });
    manual->addRow(QStringLiteral("Username"), proxyUsername_);

    proxyPassword_ = new QLineEdit(manualRows_);
    setAccessibilityIdentity(*proxyPassword_, QStringLiteral("settings-proxy-password"),
                             QStringLiteral("Proxy password"));
    proxyPassword_->setEchoMode(QLineEdit::Password);
    // The password does not go through editProxySettings like its neighbours. It has a separate
    // call, and syncNetwork reads it back from the model's state instead of from the proxy
    // settings.
    connect(proxyPassword_, &QLineEdit::textEdited, this,
            [this](const QString& text) { model_.setProxyPasswordInput(text.toStdString()); });
    manual->addRow(QStringLiteral("Password"), proxyPassword_);

    auto* apply = button(QStringLiteral("Apply Proxy"), manualRows_, QStringLiteral("settings-apply-proxy"));
    apply->setToolTip(QStringLiteral("Validate and apply proxy configuration"));
    connect(apply, &QPushButton::clicked, this, &SettingsView::applyProxy);
    clearPassword_ =
        button(QStringLiteral("Clear Password"), manualRows_, QStringLiteral("settings-clear-proxy-password"));
    clearPassword_->setToolTip(QStringLiteral("Remove saved proxy password from the system's secret store"));
    connect(clearPassword_, &QPushButton::clicked, this, [this] { model_.clearProxyPassword(); });
    manual->addRow(row(manualRows_, {apply, clearPassword_}));
    layout->addWidget(manualRows_);

    // Placed outside the manual rows, so a proxy message can be seen in every mode.
    proxyStatus_ = caption({}, box, QStringLiteral("settings-proxy-status"));
    proxyStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(proxyStatus_);
    layout->addWidget(caption(qs(SettingsTexts::proxyNote), box));
}

// Works like commitRate: 70,000 is stored and shown as 65,535, 0 becomes 1, and text that is no
// number brings back the stored port.
void SettingsView::commitPort() {
    const auto entered = parsedNumber(proxyPort_->text());
    // Must come before the edit, so that a sync it causes can update the field even while it has
    // the focus. It also tells applyProxy that nothing is left to commit.
    proxyPort_->setModified(false);
    if (entered) {
        const std::int64_t port = SettingsBindings::portStored(*entered);
        model_.editProxySettings([port](ProxyConfiguration& proxy) { proxy.port = port; });
    }
    // Runs whether or not the text was a number, since unreadable text changes no setting and
    // would otherwise stay in the field.
    proxyPort_->setText(number(model_.settings().proxy.port));
}

// Clicking a button does not take the focus from a field on every platform, so editingFinished may
// not have fired when this runs. The port has to be stored first, or the proxy would be applied
// with the previous one.
void SettingsView::applyProxy() {
    // A port still being typed counts, as if its field had been left first.
    if (proxyPort_->isModified()) commitPort();
    model_.applyProxySettings();
}

void SettingsView::syncNetwork(const AppSettings& settings) {
    const ProxyConfiguration& proxy = settings.proxy;
    const AppModelState& state = model_.state();
    selectData(*proxyMode_, static_cast<int>(proxy.mode));
    // The fields are filled below even while hidden, so they are already right when the user
    // switches to the manual mode.
    manualRows_->setVisible(proxy.mode == ProxyMode::manual);
    selectData(*proxyScheme_, static_cast<int>(proxy.scheme));
    setFieldText(*proxyHost_, QString::fromStdString(proxy.host));
    setFieldText(*proxyPort_, number(proxy.port));
    setFieldText(*proxyUsername_, QString::fromStdString(proxy.username.value_or(std::string())));
    // This field follows the model without regard to focus or edits. Each keystroke has already
    // been passed to the model, so the two normally agree while the user types; when the model's
    // copy changes on its own, the field takes the new text.
    const QString typed = QString::fromStdString(state.proxyPasswordInput);
    if (proxyPassword_->text() != typed) proxyPassword_->setText(typed);
    // A placeholder is visible only in an empty field, so it can say that a password is saved
    // without showing any of it.
    proxyPassword_->setPlaceholderText(
        qs(state.proxyPasswordPresent ? SettingsTexts::passwordSaved : SettingsTexts::passwordOptional));
    clearPassword_->setVisible(state.proxyPasswordPresent);
    setShownText(*proxyStatus_, DisplayText::text(state.proxyStatus));
}

// --- About

void SettingsView::buildAbout(QVBoxLayout& column) {
    QGroupBox* box = addSection(column, QStringLiteral("About"), QStringLiteral("about"));
    auto* layout = new QVBoxLayout(box);
    auto* version = new QLabel(QStringLiteral("Tavro ") + qs(AppModelConstants::version), box);
    version->setObjectName(QStringLiteral("settings-version"));
    layout->addWidget(version);

    // These rows and the withheld rows below are alternatives, and syncAbout shows exactly one of
    // the two. The version and the notes lie outside both and stay visible either way.
    updateRows_ = new QWidget(box);
    updateRows_->setObjectName(QStringLiteral("settings-update-rows"));
    auto* updates = new QVBoxLayout(updateRows_);
    updates->setContentsMargins(0, 0, 0, 0);
    // The check and install buttons are members because syncAbout changes them as an update moves
    // along.
    checkUpdates_ = button(QStringLiteral("Check for app updates"), updateRows_, QStringLiteral("settings-check-updates"));
    connect(checkUpdates_, &QPushButton::clicked, this, [this] { model_.checkForAppUpdate(); });
    installUpdate_ = button(QStringLiteral("Install & Relaunch"), updateRows_, QStringLiteral("settings-install-update"));
    connect(installUpdate_, &QPushButton::clicked, this, [this] { model_.installAvailableAppUpdate(); });
    updates->addWidget(row(updateRows_, {checkUpdates_, installUpdate_}));
    updateStatus_ = caption({}, updateRows_, QStringLiteral("settings-update-status"));
    updateStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    updates->addWidget(updateStatus_);
    layout->addWidget(updateRows_);

    withheldRows_ = new QWidget(box);
    withheldRows_->setObjectName(QStringLiteral("settings-update-withheld"));
    auto* withheld = new QVBoxLayout(withheldRows_);
    withheld->setContentsMargins(0, 0, 0, 0);
    auto* guide = linkButton(QStringLiteral("Open installation guide"), withheldRows_,
                             QStringLiteral("settings-installation-guide"));
    connect(guide, &QPushButton::clicked, this,
            [this] { model_.openPublicPage(PublicURLs::install().toString()); });
    withheld->addWidget(row(withheldRows_, {guide}));
    withheld->addWidget(caption(qs(SettingsTexts::withheldUpdateNote), withheldRows_));
    layout->addWidget(withheldRows_);

    layout->addWidget(caption(qs(SettingsTexts::privacyNote), box));
    auto* privacy = linkButton(QStringLiteral("Privacy notice"), box, QStringLiteral("settings-privacy-notice"));
    connect(privacy, &QPushButton::clicked, this, [this] { model_.openPublicPage(PublicURLs::privacy().toString()); });
    layout->addWidget(row(box, {privacy}));
    layout->addWidget(caption(qs(SettingsTexts::browserNote), box));
}

void SettingsView::syncAbout() {
    const AppModelState& state = model_.state();
    const bool offered = model_.appSelfUpdateOffered();
    updateRows_->setVisible(offered);
    withheldRows_->setVisible(!offered);
    // A new check waits for a running check and also for a running installation.
    checkUpdates_->setEnabled(!state.isCheckingAppUpdate && !state.isInstallingAppUpdate);
    // The button is there only while an update is known. During the installation it is disabled
    // and relabelled rather than hidden, as long as that update stays in the state.
    installUpdate_->setVisible(state.availableAppUpdate.has_value());
    installUpdate_->setEnabled(!state.isInstallingAppUpdate);
    // Both texts are set from the state, so the original title returns when an installation ends
    // and the window is still open.
    installUpdate_->setText(state.isInstallingAppUpdate ? QStringLiteral("Installing\u2026")
                                                        : QStringLiteral("Install & Relaunch"));
    // The version can be read only when there is an update. Without one the earlier tool tip is
    // left as it was, which does no harm on a hidden button.
    if (state.availableAppUpdate) {
        installUpdate_->setToolTip(QStringLiteral("Install Tavro ") +
                                   QString::fromStdString(state.availableAppUpdate->version) +
                                   QStringLiteral(" and relaunch"));
    }
    setShownText(*updateStatus_, offered ? DisplayText::text(state.appUpdateStatus) : QString());
}

// --- Redraw

void SettingsView::sync() {
    // Redraws everything from the model, whatever changed, so it can be called at any time and
    // repeated freely. The steps it calls must not change settings, because a change signal sent
    // from here would start another redraw inside this one.
    const AppSettings& settings = model_.settings();
    syncFiles(settings);
    syncSpeed(settings);
    syncDiagnostics(settings);
    syncNetwork(settings);
    syncAbout();
}

}  // namespace tavro
