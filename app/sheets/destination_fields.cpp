/*
 * Edits a DownloadDestination and shows what the model knows about the folder it points to. User
 * actions build a changed copy and pass it to edit(), which stores it, redraws through showValue()
 * and then emits; values from the presenter enter through setDestination() and take the same
 * redraw without the signal. showValue() ends in evaluate(), which decides the message line from a
 * refused choice or the cached folder status. evaluate() also runs without showValue() when the
 * model, the folder's status or the palette changes, since none of these touch the value.
 */
#include "app/sheets/destination_fields.h"

#include <algorithm>

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/sheets/accessibility_identity.h"
#include "app/sheets/display_text.h"
#include "app/sheets/storage_badge.h"
#include "app/style/symbol_icons.h"
#include "app/style/elided_label.h"
#include "app/style/tavro_visual_style.h"
#include "core/model/download_destination_rules.h"

namespace tavro {
namespace {

void colour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

}  // namespace

DownloadDestinationFields::DownloadDestinationFields(AppModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    auto* folderRow = new QHBoxLayout;
    auto* path = new ElidedLabel(this, Qt::ElideMiddle);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setMinimumWidth(40);
    path_ = path;
    path_->setObjectName(QStringLiteral("download-folder"));
    badge_ = new DestinationStorageBadge(model_, this);
    choose_ = new QPushButton(QStringLiteral("Choose folder\u2026"), this);
    setAccessibilityIdentity(*choose_, QStringLiteral("download-choose-folder"),
                             QStringLiteral("Choose download destination folder"));
    choose_->setToolTip(QStringLiteral("Choose where downloaded files are saved"));
    routing_ = new QPushButton(QStringLiteral("Use routing"), this);
    setAccessibilityIdentity(*routing_, QStringLiteral("download-use-routing"),
                             QStringLiteral("Reset to automatic category routing folder"));
    routing_->setToolTip(QStringLiteral("Clear custom folder override and use automatic category routing"));
    folderRow->addWidget(path_, 1);
    folderRow->addWidget(badge_);
    folderRow->addStretch();
    folderRow->addWidget(choose_);
    folderRow->addWidget(routing_);
    column->addLayout(folderRow);

    messageRow_ = new QWidget(this);
    auto* messageLayout = new QHBoxLayout(messageRow_);
    messageLayout->setContentsMargins(0, 0, 0, 0);
    messageIcon_ = new QLabel(messageRow_);
    message_ = new QLabel(messageRow_);
    message_->setObjectName(QStringLiteral("download-folder-message"));
    message_->setFont(TavroVisualStyle::metadata());
    message_->setWordWrap(true);
    messageLayout->addWidget(messageIcon_);
    messageLayout->addWidget(message_, 1);
    messageRow_->hide();
    column->addWidget(messageRow_);

    filename_ = new QLineEdit(this);
    filename_->setPlaceholderText(QStringLiteral("Filename without extension (optional)"));
    setAccessibilityIdentity(*filename_, QStringLiteral("download-filename"),
                             QStringLiteral("Custom filename without extension"));
    filename_->setToolTip(
        QStringLiteral("Optional output filename; Tavro adds the container extension automatically"));
    column->addWidget(filename_);

    auto* collisionRow = new QHBoxLayout;
    auto* collisionTitle = new QLabel(QStringLiteral("If a file exists"), this);
    collision_ = new QComboBox(this);
    // The enum value travels as item data, so reading and showing a choice do not depend on the
    // order of the items.
    collision_->addItem(QStringLiteral("Keep both"), static_cast<int>(DownloadDestination::Collision::keepBoth));
    collision_->addItem(QStringLiteral("Fail on collision"), static_cast<int>(DownloadDestination::Collision::fail));
    setAccessibilityIdentity(*collision_, QStringLiteral("download-collision"),
                             QStringLiteral("File collision behavior"));
    collision_->setToolTip(QStringLiteral("Choose whether to keep both files or fail when a file already exists"));
    collisionTitle->setBuddy(collision_);
    collisionRow->addWidget(collisionTitle);
    collisionRow->addWidget(collision_);
    collisionRow->addStretch();
    column->addLayout(collisionRow);

    auto* footnote = new QLabel(
        QStringLiteral("Tavro adds the extension for the selected output. Existing files are kept."), this);
    footnote->setFont(TavroVisualStyle::metadata());
    footnote->setWordWrap(true);
    TavroVisualStyle::tintSecondary(*footnote);
    column->addWidget(footnote);

    connect(choose_, &QPushButton::clicked, this, &DownloadDestinationFields::chooseFolder);
    connect(routing_, &QPushButton::clicked, this, &DownloadDestinationFields::useRouting);
    // textEdited fires for typing but not for setText(), so showValue() can fill the field without
    // starting another edit.
    connect(filename_, &QLineEdit::textEdited, this, [this](const QString& text) {
        DownloadDestination next = destination_;
        // Stored exactly as typed; only an empty field means no name.
        if (text.isEmpty())
            next.filename.reset();
        else
            next.filename = text.toStdString();
        edit(std::move(next));
    });
    connect(collision_, &QComboBox::activated, this, [this](int index) {
        DownloadDestination next = destination_;
        next.collision = static_cast<DownloadDestination::Collision>(collision_->itemData(index).toInt());
        edit(std::move(next));
    });
    connect(&model_, &AppModel::changed, this, &DownloadDestinationFields::evaluate);
    connect(&model_.folderStatus(), &FolderStatusCache::statusChanged, this, [this](const QString& folder) {
        if (folder.toStdString() == effectiveFolder()) evaluate();
    });
    showValue();
}

// A new value makes an earlier refusal obsolete, so it is dropped before the redraw.
void DownloadDestinationFields::setDestination(const DownloadDestination& destination) {
    if (destination == destination_) return;
    destination_ = destination;
    refusal_.reset();
    showValue();
}

void DownloadDestinationFields::setDefaultFolder(const std::string& folder) {
    if (folder == defaultFolder_) return;
    defaultFolder_ = folder;
    showValue();
}

std::string DownloadDestinationFields::effectiveFolder() const {
    return destination_.folder ? *destination_.folder : defaultFolder_;
}

// Hiding the row leaves the old text in the label, so the tint, which is set only while the row
// shows, decides whether that text still counts.
QString DownloadDestinationFields::folderMessage() const { return messageTint_ ? message_->text() : QString(); }

// The value is stored and drawn before the signal goes out, so a listener that hands the same
// value back through setDestination() finds nothing to change and no loop starts.
void DownloadDestinationFields::edit(DownloadDestination next) {
    if (next == destination_) return;
    destination_ = std::move(next);
    refusal_.reset();
    showValue();
    emit destinationChanged(destination_);
}

// The chooser opens at the folder in effect. Cancelling it changes nothing; a hidden path only
// sets the refusal and redraws the message, so neither the stored folder nor the presenter is
// touched.
void DownloadDestinationFields::chooseFolder() {
    const auto chosen = model_.pickFolder(effectiveFolder());
    if (!chosen) return;
    if (hasHiddenComponent(chosen->string())) {
        refusal_ = std::string(DestinationMessages::hiddenFolder);
        evaluate();
        return;
    }
    DownloadDestination next = destination_;
    next.folder = chosen->string();
    edit(std::move(next));
}

// Only the folder is dropped. With folder /a chosen and default /b, effectiveFolder() goes from /a
// to /b, while the file name and the collision choice stay.
void DownloadDestinationFields::useRouting() {
    edit(DownloadDestination{std::nullopt, destination_.filename, destination_.collision});
}

void DownloadDestinationFields::showValue() {
    const QString folder = DisplayText::text(effectiveFolder());
    static_cast<ElidedLabel*>(path_)->setFullText(folder);
    path_->setToolTip(folder);
    path_->setAccessibleName(QStringLiteral("Save to: ") + folder);
    routing_->setVisible(destination_.folder.has_value());
    const QString name = destination_.filename ? QString::fromStdString(*destination_.filename) : QString();
    // setText() would move the cursor to the end, so the field is left alone when it already holds
    // the name; typing in the middle of a name depends on this.
    if (filename_->text() != name) {
        const QSignalBlocker quiet(filename_);
        filename_->setText(name);
    }
    const int collision = collision_->findData(static_cast<int>(destination_.collision));
    if (collision_->currentIndex() != collision) {
        const QSignalBlocker quiet(collision_);
        collision_->setCurrentIndex(collision);
    }
    evaluate();
}

// A refusal outranks the cached status, and an empty folder is not looked up at all. With neither
// giving a text the row is hidden and the tint cleared together, which folderMessage() relies on.
void DownloadDestinationFields::evaluate() {
    const std::string folder = effectiveFolder();
    badge_->setFolder(folder);
    badge_->evaluate();
    std::optional<DestinationPreflightStatus> status;
    if (!folder.empty()) status = model_.folderStatus().status(folder);
    const auto text = refusal_ ? refusal_ : status ? status->errorMessage() : std::nullopt;
    if (!text) {
        messageTint_.reset();
        messageRow_->hide();
        return;
    }
    // status is read here only when there is no refusal, and then the text came from it, so it
    // holds a value. A refused choice or an unwritable folder is an error; other messages are
    // warnings.
    messageTint_ = (refusal_ || std::holds_alternative<DestinationPreflightStatus::NotWritable>(status->value))
                       ? StorageTint::error
                       : StorageTint::warning;
    const QString shown = DisplayText::text(*text);
    const QColor tint = storageTintColour(*messageTint_, palette());
    message_->setText(shown);
    message_->setToolTip(shown);
    message_->setAccessibleName(shown);
    colour(*message_, tint);
    // The icon is drawn at the height of the text, in the tint and at the screen's pixel ratio, so
    // it has to be made again whenever the colour changes.
    const int side = message_->fontMetrics().height();
    messageIcon_->setPixmap(tintedSymbol(u"exclamationmark.triangle", side, tint, devicePixelRatioF()));
    messageRow_->show();
}

void DownloadDestinationFields::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The tint is computed from this widget's palette. colour() sets the palette of the label
    // alone, so evaluating here does not trigger this event again.
    if (event->type() == QEvent::PaletteChange) evaluate();
}

}  // namespace tavro
