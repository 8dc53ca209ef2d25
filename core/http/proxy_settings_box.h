#pragma once
// The proxy in force, shared between the settings that change it and the
// clients that read it before every request.

#include <mutex>

#include "core/http/resolved_proxy.h"

namespace tavro {

class ProxySettingsBox {
public:
    explicit ProxySettingsBox(ResolvedProxy initial);

    // A copy, so a reader never sees a half-updated value.
    ResolvedProxy current() const;
    void update(ResolvedProxy proxy);

private:
    mutable std::mutex mutex_;
    ResolvedProxy value_;
};

}  // namespace tavro
