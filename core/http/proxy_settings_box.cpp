/*
 * Replaces and copies the whole proxy under one mutex; a copy taken earlier keeps its old value
 * after an update.
 */
#include "core/http/proxy_settings_box.h"

namespace tavro {

ProxySettingsBox::ProxySettingsBox(ResolvedProxy initial) : value_(std::move(initial)) {}

ResolvedProxy ProxySettingsBox::current() const {
    std::lock_guard lock(mutex_);
    return value_;
}

void ProxySettingsBox::update(ResolvedProxy proxy) {
    std::lock_guard lock(mutex_);
    value_ = std::move(proxy);
}

}  // namespace tavro
