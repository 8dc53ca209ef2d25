#pragma once
// The small square icon button of the library's tool row, rows and cards:
// only the symbol, in a 22 by 22 frame, borderless; its label is its tool
// tip and its accessible name.

#include <QToolButton>
#include <functional>

namespace tavro {

namespace JobToolButtonMetrics {
inline constexpr int kSide = 22;
}

class JobToolButton final : public QToolButton {
public:
    JobToolButton(const QString& systemImage, const QString& label, std::function<void()> action,
                  QWidget* parent = nullptr);

    const QString& systemImage() const { return systemImage_; }

private:
    QString systemImage_;
    std::function<void()> action_;
};

}  // namespace tavro
