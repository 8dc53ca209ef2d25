#pragma once

// Starting a program that must outlive us and owe us nothing: the updated
// application after a swap, the application from the browser's host.

#include <filesystem>

namespace tavro {

// Starts `program` with no arguments in a session of its own, its standard
// streams on the null device and no descriptor of ours open; does not wait.
// Returns false when it could not be started.
bool startDetached(const std::filesystem::path& program);

}  // namespace tavro
