/*
 * Reads and writes the subscriptions file as a whole, turning read, decoding, encoding, folder and
 * write failures into SubscriptionStoreError. Loading goes from bytes through the size test and
 * JSON decoding to validation; saving validates and encodes before it touches the disk. Rule
 * violations stay EngineErrors in both directions, so a caller has to expect two error types. The
 * error pairs a technical detail for the log with a fixed sentence for the user.
 */
#include "core/subscriptions/subscription_store.h"

#include <system_error>
#include <utility>

#include "core/platform/folder_creation.h"
#include "core/queue/queue_files.h"
#include "core/util/json_fields.h"

namespace tavro {

std::string_view caseName(SubscriptionStoreError::Case c) {
    using Case = SubscriptionStoreError::Case;
    switch (c) {
        case Case::unreadable: return "unreadable";
        case Case::tooLarge: return "tooLarge";
        case Case::malformed: return "malformed";
        case Case::unencodable: return "unencodable";
        case Case::folderUnavailable: return "folderUnavailable";
        case Case::writeFailed: return "writeFailed";
    }
    // Reached only by a value outside the enum; the switch has no default, so a compiler that
    // warns about unhandled cases can point at a newly added one.
    return "unreadable";
}

SubscriptionStoreError::SubscriptionStoreError(Case kind, std::string detail, int posixCode)
    : kind_(kind), detail_(std::move(detail)), posixCode_(posixCode) {
    // Built once here because what() is noexcept and returns a bare pointer: the string has to
    // exist already and live as long as the error.
    description_ = std::string(caseName(kind_)) + ": " + detail_;
}

std::string SubscriptionStoreError::code() const { return std::string(caseName(kind_)); }

std::string SubscriptionStoreError::userMessage() const {
    switch (kind_) {
        case Case::unreadable:
            return "Could not read the subscriptions file. It was kept as it is; check access to it, then reopen "
                   "Tavro.";
        case Case::tooLarge:
            return "The subscriptions file is too large to read. It was kept as it is; restore a backup or remove "
                   "it to start over.";
        case Case::malformed:
            return "The subscriptions file is damaged. It was kept as it is; restore a backup or remove it to start "
                   "over.";
        case Case::unencodable:
            return "The subscriptions could not be saved in their file format. The saved file was kept.";
        case Case::folderUnavailable:
            return "Could not create the folder of the subscriptions file. The saved file was kept.";
        case Case::writeFailed:
            return "Could not save the subscriptions. The saved file was kept.";
    }
    return {};
}

SubscriptionSnapshot decodeSubscriptionsFile(std::string_view bytes) {
    using Case = SubscriptionStoreError::Case;
    // Tested before parsing, so an oversized text costs no decoding.
    if (bytes.size() > SubscriptionLimits::maxFileBytes) {
        throw SubscriptionStoreError(Case::tooLarge, "more than " + std::to_string(SubscriptionLimits::maxFileBytes) +
                                                         " bytes");
    }
    SubscriptionSnapshot snapshot;
    try {
        snapshot = parseJson(bytes).get<SubscriptionSnapshot>();
    } catch (const JsonDecodeError& error) {
        throw SubscriptionStoreError(Case::malformed, error.what());
    }
    // Stands outside the try because a file that decodes but breaks a rule is not reported as
    // malformed.
    snapshot.validate();
    return snapshot;
}

std::string encodeSubscriptionsFile(const SubscriptionSnapshot& snapshot) {
    using Case = SubscriptionStoreError::Case;
    std::string bytes;
    try {
        // nlohmann's objects keep their keys sorted.
        bytes = Json(snapshot).dump(2);
    } catch (const Json::exception& error) {
        throw SubscriptionStoreError(Case::unencodable, error.what());
    } catch (const std::out_of_range& error) {
        // Json::exception does not derive from std::out_of_range, so this type needs its own
        // handler to end up as unencodable too.
        throw SubscriptionStoreError(Case::unencodable, error.what());
    }
    bytes += '\n';
    // Measured with the final newline included, as loading will see it: exactly maxFileBytes
    // passes here and in decodeSubscriptionsFile, one byte more fails in both.
    if (bytes.size() > SubscriptionLimits::maxFileBytes) {
        throw SubscriptionStoreError(Case::unencodable, "more than " +
                                                            std::to_string(SubscriptionLimits::maxFileBytes) + " bytes");
    }
    return bytes;
}

SubscriptionStore::SubscriptionStore(std::filesystem::path url, std::shared_ptr<const PrivateFileSystem> fileSystem)
    : url_(std::move(url)), fileSystem_(std::move(fileSystem)) {}

SubscriptionSnapshot SubscriptionStore::load() const {
    using Case = SubscriptionStoreError::Case;
    std::optional<std::string> bytes;
    try {
        bytes = readQueueFile(url_, SubscriptionLimits::maxFileBytes);
    } catch (const QueueFileReadError& error) {
        throw SubscriptionStoreError(Case::unreadable, error.what(), error.posixCode());
    }
    if (!bytes) return SubscriptionSnapshot{};
    return decodeSubscriptionsFile(*bytes);
}

void SubscriptionStore::save(const SubscriptionSnapshot& snapshot) const {
    using Case = SubscriptionStoreError::Case;
    // Both steps come before the first file call, so a snapshot that cannot be saved does not even
    // create a folder.
    snapshot.validate();
    const std::string bytes = encodeSubscriptionsFile(snapshot);
    // A bare file name such as "subscriptions.json" has no parent path, so there is no folder to
    // create.
    if (url_.has_parent_path()) {
        try {
            createFolders(url_.parent_path(), 0700);
        } catch (const std::system_error& error) {
            throw SubscriptionStoreError(Case::folderUnavailable, error.what(), error.code().value());
        }
    }
    try {
        writePrivateSnapshot(bytes, url_, fileSystem_ ? *fileSystem_ : posixPrivateFileSystem());
    } catch (const PrivateSnapshotError& error) {
        // The path goes into the detail alone; userMessage() does not show it.
        throw SubscriptionStoreError(Case::writeFailed, url_.string() + ": " + error.what(), error.posixCode());
    }
}

}  // namespace tavro
