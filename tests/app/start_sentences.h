#pragma once
// Waits for the sentences a model's start says of its own: the browser
// setup's (no TavroHost stands beside a test program), and one picture of
// the lists shown after it. What a test does next is then what the status
// line tells of, not the start.

#include "app/model/app_model.h"
#include "tests/app/recorded_desktop.h"

namespace tavro::testkit {

inline bool startSaidItsSentences(AppModel& started) {
    if (!waitUntil([&] { return started.state().chromeStatus != "Checking Chrome\u2026"; })) return false;
    bool shown = false;
    started.refresh([&] { shown = true; });
    return waitUntil([&] { return shown; });
}

}  // namespace tavro::testkit
