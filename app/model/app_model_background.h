#pragma once
// How the central model's sources hand work to the worker pool and come
// back to the GUI thread. Private to app/model/app_model*.cpp.

#include <QMetaObject>

#include <functional>
#include <mutex>
#include <utility>

#include "app/model/app_model.h"

namespace tavro {

// The one way from another thread into the model: a call posted to the GUI
// thread while the model exists. The model cuts it (detach) first thing when
// it goes; a call already posted is then dropped with the model's events.
class AppModel::CallbackRelay {
public:
    explicit CallbackRelay(AppModel* model) : model_(model) {}

    // False when the model is gone and the call was dropped.
    bool post(std::function<void(AppModel&)> call) {
        std::lock_guard lock(mutex_);
        if (model_ == nullptr) return false;
        AppModel* model = model_;
        return QMetaObject::invokeMethod(
            model, [model, call = std::move(call)] { call(*model); }, Qt::QueuedConnection);
    }

    void detach() {
        std::lock_guard lock(mutex_);
        model_ = nullptr;
    }

private:
    std::mutex mutex_;
    AppModel* model_;
};

template <typename Work, typename Then>
void AppModel::inBackground(Work work, Then then) {
    auto relay = relay_;
    pool_.start([relay, work = std::move(work), then = std::move(then)]() mutable {
        auto result = work();
        relay->post([result = std::move(result), then = std::move(then)](AppModel&) mutable {
            then(std::move(result));
        });
    });
}

template <typename Work, typename Then>
void AppModel::inSubscriptionTurn(Work work, Then then) {
    subscriptionEditsWaiting_.push_back([this, work = std::move(work), then = std::move(then)]() mutable {
        inBackground(std::move(work), [this, then = std::move(then)](auto result) mutable {
            then(std::move(result));
            startNextSubscriptionEdit();
        });
    });
    if (!subscriptionEditRunning_) startNextSubscriptionEdit();
}

}  // namespace tavro
