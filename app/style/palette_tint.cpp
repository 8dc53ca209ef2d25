/*
 * Stores colour rules per widget and applies them again when the palette around the widget
 * changes. The public setters fetch the widget's one rules object, store a rule in it and call
 * apply(); later the object's event filter calls apply() on palette and parent changes. Roles and
 * style sheets read the surrounding palette, while a symbol reads the widget's own. The rules
 * object is a child of its widget and is destroyed with it.
 */
#include "app/style/palette_tint.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <map>
#include <optional>

#include "app/style/symbol_icons.h"

namespace tavro::PaletteTint {
namespace {

// Where a widget keeps its rules: a child object found through a property,
// since the rules have no meta object of their own for a typed search.
constexpr const char* kRulesProperty = "tavroPaletteRules";

struct SymbolRule {
    QString symbol;
    int side = 0;
    PaletteColour colour;
};

class PaletteRules final : public QObject {
public:
    // Finds the widget's rules or makes them on first use. The cast is unchecked, so nothing but a
    // PaletteRules may be stored under this property.
    static PaletteRules& of(QWidget& widget) {
        if (auto* rules = widget.property(kRulesProperty).value<QObject*>()) return *static_cast<PaletteRules*>(rules);
        auto* rules = new PaletteRules(widget);
        widget.setProperty(kRulesProperty, QVariant::fromValue<QObject*>(rules));
        return *rules;
    }

    void setRole(QPalette::ColorRole role, PaletteColour colour) { roles_[role] = std::move(colour); }
    void setSymbol(SymbolRule symbol) { symbol_ = std::move(symbol); }
    void setStyleSheet(std::function<QString(const QPalette&)> sheet) { styleSheet_ = std::move(sheet); }

    void apply() {
        // Setting the palette sends another change: it finds the rules met.
        if (applying_) return;
        applying_ = true;
        watchSurrounding();
        if (!roles_.empty()) {
            const QPalette around = surrounding(widget_);
            QPalette own = widget_.palette();
            bool changed = false;
            for (const auto& [role, colour] : roles_) {
                const QColor wanted = colour(around);
                for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
                    // A role is met when its colour is equal and also set in this palette; a
                    // colour that merely matches is still written. Met roles cause no further
                    // palette change.
                    if (own.color(group, role) == wanted && own.isBrushSet(group, role)) continue;
                    own.setColor(group, role, wanted);
                    changed = true;
                }
            }
            if (changed) widget_.setPalette(own);
        }
        if (styleSheet_) {
            const QString sheet = styleSheet_(surrounding(widget_));
            if (widget_.styleSheet() != sheet) widget_.setStyleSheet(sheet);
        }
        // This comes last, since the symbol takes its colour from the widget's own palette, which
        // the role rules above may just have changed. The change event sent by that step is
        // stopped by applying_ and draws nothing itself.
        if (symbol_) {
            if (auto* label = qobject_cast<QLabel*>(&widget_)) {
                label->setPixmap(tintedSymbol(symbol_->symbol, symbol_->side, symbol_->colour(widget_.palette()),
                                              widget_.devicePixelRatioF()));
            }
        }
        applying_ = false;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool own = watched == &widget_;
        switch (event->type()) {
            case QEvent::PaletteChange:
                if (own || watched == parent_) apply();
                break;
            case QEvent::ApplicationPaletteChange:
            case QEvent::ParentChange:
                if (own) apply();
                break;
            default:
                break;
        }
        // The filter only watches: every event goes on to its receiver.
        return false;
    }

private:
    explicit PaletteRules(QWidget& widget) : QObject(&widget), widget_(widget) { widget.installEventFilter(this); }

    // The parent's changes are watched too: a widget with a style sheet of
    // its own inherits no palette, so it hears of none.
    void watchSurrounding() {
        // A window takes the application's palette, so its parent's changes do not matter to it.
        QWidget* parent = widget_.isWindow() ? nullptr : widget_.parentWidget();
        if (parent == parent_) return;
        // parent_ is null once the old parent has been destroyed, and then there is no filter left
        // to remove.
        if (parent_) parent_->removeEventFilter(this);
        parent_ = parent;
        if (parent_) parent_->installEventFilter(this);
    }

    QWidget& widget_;
    QPointer<QWidget> parent_;
    std::map<QPalette::ColorRole, PaletteColour> roles_;
    std::optional<SymbolRule> symbol_;
    std::function<QString(const QPalette&)> styleSheet_;
    bool applying_ = false;
};

}  // namespace

QPalette surrounding(const QWidget& widget) {
    const QWidget* parent = widget.parentWidget();
    // The window test counts even with a parent: a dialog opened over another window still gets
    // the application's palette.
    if (widget.isWindow() || parent == nullptr) return QApplication::palette(&widget);
    return parent->palette();
}

void follow(QWidget& widget, std::initializer_list<QPalette::ColorRole> roles, PaletteColour colour) {
    PaletteRules& rules = PaletteRules::of(widget);
    // The roles are all stored before the one apply(), so they reach the widget in a single
    // palette change.
    for (const QPalette::ColorRole role : roles) rules.setRole(role, colour);
    rules.apply();
}

void showSymbol(QLabel& label, const QString& symbol, int side, PaletteColour colour) {
    PaletteRules& rules = PaletteRules::of(label);
    rules.setSymbol(SymbolRule{symbol, side, std::move(colour)});
    rules.apply();
}

void followStyleSheet(QWidget& widget, std::function<QString(const QPalette&)> sheet) {
    PaletteRules& rules = PaletteRules::of(widget);
    rules.setStyleSheet(std::move(sheet));
    rules.apply();
}

}  // namespace tavro::PaletteTint
