#pragma once
// One followed channel or playlist in the subscriptions sheet's list: its
// title and status pill, the feed's host, the bytes it has downloaded and
// when it was last checked, a check button, and its last error. A click
// anywhere on the row (or its accessibility action) selects it; the row is
// rebuilt from the model's copy whenever that changes.

#include <QColor>
#include <QString>
#include <QWidget>

#include "core/model/media_subscription.h"

class QLabel;
class QToolButton;

namespace tavro {

class TavroPill;

// The pill's look: text, symbol and tint.
struct SubscriptionPillLook {
    QString text;
    QString systemImage;
    QColor tint;
};

class SubscriptionRow final : public QWidget {
    Q_OBJECT

public:
    SubscriptionRow(const MediaSubscription& subscription, bool selected, bool checking, QWidget* parent = nullptr);

    // The first rule that holds: the check runs, the storage quota stopped
    // it, enabled, else paused.
    static SubscriptionPillLook statusPill(const MediaSubscription& subscription, bool checking,
                                           const QPalette& palette);
    // The byte total as the row shows it (decimal units, as file sizes are
    // shown on the desktop).
    static QString byteCountText(std::int64_t bytes);
    // The feed link's host, or the whole text when it has none.
    static QString feedHost(const std::string& feedURL);

    const std::string& subscriptionId() const { return id_; }
    bool isSelected() const { return selected_; }
    TavroPill& pill() const { return *pill_; }
    QToolButton& checkButton() const { return *check_; }
    QLabel& feedLine() const { return *feed_; }
    QLabel& bytesLine() const { return *bytes_; }
    // Null when the subscription has no last error.
    QLabel* errorLine() const { return error_; }

signals:
    void activated();
    void checkRequested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    std::string id_;
    bool selected_;
    TavroPill* pill_;
    QToolButton* check_;
    QLabel* feed_;
    QLabel* bytes_;
    QLabel* error_ = nullptr;
};

}  // namespace tavro
