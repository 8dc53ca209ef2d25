#pragma once
// How much room a download folder has left, for the free-space guard of
// subscription checks. The production answer comes from statvfs; tests hand
// in their own figures.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavro {

class FreeSpaceProvider {
public:
    virtual ~FreeSpaceProvider() = default;
    // Bytes an ordinary process may still write on the volume of `folder`;
    // absent when unknown. May be called from any thread.
    virtual std::optional<std::int64_t> availableBytes(const std::filesystem::path& folder) const = 0;
};

// statvfs on the folder, or on its nearest existing ancestor folder when the
// folder does not exist yet or the path names a file: a subscription's
// folder is often made only by its first download. Unknown when statvfs
// fails or no ancestor folder exists. A full volume answers 0, so the guard
// stops checks on it rather than treating it as unknown.
class StatvfsFreeSpaceProvider final : public FreeSpaceProvider {
public:
    std::optional<std::int64_t> availableBytes(const std::filesystem::path& folder) const override;
};

}  // namespace tavro
