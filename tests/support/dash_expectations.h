#pragma once
// Expectations shared by the DASH tests: an operation fails with exactly this
// EngineError case and sentence.

#include <string>

#include <gtest/gtest.h>

#include "core/model/engine_error.h"

namespace tavro::testkit {

template <class F>
void expectDashError(F&& operation, EngineError::Case expectedCase, const std::string& expectedMessage) {
    try {
        operation();
        ADD_FAILURE() << "no error; expected \"" << expectedMessage << "\"";
    } catch (const EngineError& error) {
        EXPECT_EQ(caseName(error.kind()), caseName(expectedCase));
        EXPECT_EQ(error.message(), expectedMessage);
    }
}

template <class F>
void expectBadManifest(F&& operation, const std::string& expectedMessage) {
    expectDashError(std::forward<F>(operation), EngineError::Case::badManifest, expectedMessage);
}

}  // namespace tavro::testkit
