#pragma once
// The file "subscriptions.json": one JSON object, pretty-printed with the
// keys of every object sorted, read whole and written whole.
//
// The store never repairs a file. A file that cannot be read, is not the
// format or breaks a rule makes load() throw and stays exactly as it is, for
// the user to restore; what to do then is the subscription manager's
// decision. A snapshot that breaks a rule is never written, and a failed
// save leaves the old file as it was. Files are written through the private
// snapshot writer (owner-only, synchronised, renamed into place) and the
// folders the store creates are private (0700).
//
// The store keeps no state beyond its location and takes no lock: only the
// subscription manager uses it, one operation at a time.

#include <exception>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform/private_snapshot_writer.h"
#include "core/subscriptions/subscription_snapshot.h"

namespace tavro {

class SubscriptionStoreError : public std::exception {
public:
    enum class Case {
        unreadable,          // the file exists but could not be read
        tooLarge,            // the file is larger than SubscriptionLimits::maxFileBytes
        malformed,           // not JSON, or not the file's format
        unencodable,         // the snapshot cannot be written in the format
        folderUnavailable,   // the file's folder could not be created
        writeFailed,         // the private snapshot writer failed
    };

    // `detail` is the platform's or decoder's own description, for the log.
    SubscriptionStoreError(Case kind, std::string detail, int posixCode = 0);

    Case kind() const { return kind_; }
    // The case name, e.g. "malformed".
    std::string code() const;
    // What the user reads: what happened and what was kept.
    std::string userMessage() const;
    const std::string& detail() const { return detail_; }
    // The POSIX error of a file failure; 0 otherwise.
    int posixCode() const { return posixCode_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    Case kind_;
    std::string detail_;
    int posixCode_;
    std::string description_;
};

std::string_view caseName(SubscriptionStoreError::Case c);

// The snapshot the bytes hold: decoded (SubscriptionStoreError malformed or
// tooLarge) and then validated (the validation's EngineError unchanged).
SubscriptionSnapshot decodeSubscriptionsFile(std::string_view bytes);

// The bytes written for a snapshot, without validating it: pretty-printed,
// keys sorted, dates in UTC. Throws SubscriptionStoreError unencodable for
// text that is not UTF-8, a date the format cannot hold, or a result larger
// than SubscriptionLimits::maxFileBytes (which load() would refuse).
std::string encodeSubscriptionsFile(const SubscriptionSnapshot& snapshot);

class SubscriptionStore {
public:
    // `fileSystem` carries the writer's calls; null: POSIX. Tests inject
    // failures here.
    explicit SubscriptionStore(std::filesystem::path url,
                               std::shared_ptr<const PrivateFileSystem> fileSystem = nullptr);

    const std::filesystem::path& url() const { return url_; }

    // The snapshot in the file; a missing file is the empty snapshot and
    // nothing is written. Throws SubscriptionStoreError (unreadable,
    // tooLarge, malformed) or the validation's EngineError.
    SubscriptionSnapshot load() const;

    // Validates (EngineError unchanged), encodes, creates the missing
    // folders up to the file's own (0700) and replaces the file. Throws
    // SubscriptionStoreError (unencodable, folderUnavailable, writeFailed).
    void save(const SubscriptionSnapshot& snapshot) const;

private:
    std::filesystem::path url_;
    std::shared_ptr<const PrivateFileSystem> fileSystem_;
};

}  // namespace tavro
