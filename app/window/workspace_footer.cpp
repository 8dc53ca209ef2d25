/*
 * Builds the main window's footer and keeps it current: a divider with a warning below it, and a
 * row with the job counts, the downloads folder and two folder buttons. The two parts sit in
 * separate containers of the window. All changing text and the warning's visibility are derived
 * again from the model in one refresh, run once at construction and then on each change the model
 * signals.
 */
#include "app/window/workspace_footer.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "app/model/app_model.h"
#include "app/model/app_settings.h"
#include "app/sheets/display_text.h"
#include "app/style/elided_label.h"
#include "app/style/palette_tint.h"
#include "app/style/tavro_visual_style.h"
#include "app/window/job_tool_button.h"
#include "app/window/main_window.h"
#include "app/window/main_window_lists.h"

namespace tavro {

namespace {

constexpr int kRowSpacing = 8;
constexpr int kRowBottom = 5;
constexpr int kDividerHeight = 13;

void useSecondaryText(QWidget* widget) {
    TavroVisualStyle::tintSecondary(*widget);
    widget->setFont(TavroVisualStyle::metadata());
}

}  // namespace

WorkspaceFooter::WorkspaceFooter(MainWindow& window)
    : QWidget(window.footerContent()), window_(window), model_(window.model()) {
    setObjectName(QStringLiteral("workspace-footer-top"));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(MainWindowMetrics::kFooterSpacing);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    top->addWidget(divider);
    warning_ = new QLabel(QString::fromUtf8(WorkspaceFooterMessages::workspaceUnavailable), this);
    warning_->setObjectName(QStringLiteral("workspace-warning"));
    warning_->setTextFormat(Qt::PlainText);
    warning_->setWordWrap(true);
    warning_->setFont(TavroVisualStyle::metadata());
    PaletteTint::follow(*warning_, {QPalette::WindowText}, &TavroVisualStyle::warning);
    top->addWidget(warning_);
    // Both footer containers need their layouts before this constructor runs, as layout() is null
    // on a widget without one.
    window.footerContent()->layout()->addWidget(this);

    // The row is a child of the other container, not of this widget, so hiding this widget leaves
    // the row showing.
    row_ = new QWidget(window.footerRowContent());
    row_->setObjectName(QStringLiteral("workspace-folder-row"));
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, kRowBottom);
    row->setSpacing(kRowSpacing);
    counts_ = new QLabel(row_);
    counts_->setObjectName(QStringLiteral("workspace-counts"));
    counts_->setTextFormat(Qt::PlainText);
    // Fixed width holds the counts at their size hint; the folder label, added with stretch 1,
    // takes the remaining width and gives way when the window narrows.
    counts_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    useSecondaryText(counts_);
    row->addWidget(counts_);
    auto* rule = new QFrame(row_);
    rule->setFrameShape(QFrame::VLine);
    rule->setFrameShadow(QFrame::Plain);
    rule->setFixedHeight(kDividerHeight);
    row->addWidget(rule);
    // Eliding in the middle keeps both the start of the path and its last folder readable.
    folder_ = new ElidedLabel(row_, Qt::ElideMiddle);
    folder_->setObjectName(QStringLiteral("workspace-folder"));
    useSecondaryText(folder_);
    row->addWidget(folder_, 1);
    // The folder is read from the settings at the click, so the button follows a folder changed
    // after construction.
    reveal_ = new JobToolButton(QStringLiteral("folder"), QStringLiteral("Open downloads folder"), [this] {
        model_.revealInFileManager(model_.settings().outputDirectory);
    }, row_);
    row->addWidget(reveal_);
    change_ = new JobToolButton(QStringLiteral("folder.badge.plus"), QStringLiteral("Change folder"),
                                [this] { model_.chooseFolder(); }, row_);
    row->addWidget(change_);
    window.footerRowContent()->layout()->addWidget(row_);

    // Connected and called last because refresh() uses the labels made above without null checks.
    // The direct call fills them before the first change arrives.
    connect(&model_, &AppModel::changed, this, &WorkspaceFooter::refresh);
    refresh();
}

// The cast relies on the constructor having made folder_ an ElidedLabel; another label type there
// would make this undefined behaviour. The path comes back whole even when it is shown shortened.
QString WorkspaceFooter::folderPath() const { return static_cast<ElidedLabel*>(folder_)->fullText(); }

void WorkspaceFooter::refresh() {
    const MainTab tab = model_.state().mainTab;
    const bool transferTab = tab == MainTab::downloading || tab == MainTab::saved || tab == MainTab::library;
    // Both conditions must hold: with the workspace unavailable, switching to a tab other than
    // these three hides the warning.
    warning_->setVisible(model_.workspaceUnavailable() && transferTab);
    // Counted from the active jobs on each refresh, whichever tab is open. With admitted 3 and
    // saved 2 the label reads "3 active · 2 saved".
    const TransferCounts counts = transferCounts(model_.state().activeJobs);
    counts_->setText(QString::number(counts.admitted) + QStringLiteral(" active \u00B7 ") +
                     QString::number(counts.saved) + QStringLiteral(" saved"));
    static_cast<ElidedLabel*>(folder_)->setFullText(
        DisplayText::text(model_.settings().outputDirectory.string()));
}

}  // namespace tavro
