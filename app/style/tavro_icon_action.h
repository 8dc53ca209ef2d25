#pragma once
// A labelled push button with a symbol: filled with the primary-action
// colour when prominent, otherwise bordered with its label in the accent
// colour. Its title is also its tool tip and its accessible name.

#include <QPushButton>
#include <functional>
#include <optional>

namespace tavro {

class TavroIconAction final : public QPushButton {
public:
    TavroIconAction(QString title, QString systemImage, bool prominent, std::function<void()> action,
                    QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& systemImage() const { return systemImage_; }
    bool isProminent() const { return prominent_; }
    void setProminent(bool prominent);

    // The colour the button is tinted with in its current palette:
    // primaryAction when prominent, else accent.
    QColor tint() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTint();

    QString title_;
    QString systemImage_;
    bool prominent_;
    std::function<void()> action_;
    std::optional<bool> appliedProminent_;
};

}  // namespace tavro
