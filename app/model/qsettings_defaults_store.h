#pragma once
// The application's settings file as a store of values under keys: a
// QSettings file in INI form. An INI file holds text, so a value written in
// one run reads back as text in the next ("true", "2", "/home/…"); the
// settings readers (AppSettings) take each key's text form as well as its
// typed one. Values written in this run read back as they were written.
//
// The file holds the proxy's host and user name, so it is the user's alone:
// before the first change reaches it a missing folder is made owner-only
// (0700) and the file itself is made, empty, with mode 0600. Qt replaces the file
// through a temporary that takes the existing file's mode, so every later
// save stays 0600; one made or widened by an older version or by hand is
// closed to others again at the next change. Opening a store writes nothing,
// so a file that is only read (the earlier product's) is never touched.
//
// Not thread-safe: one store is used on one thread (the GUI thread).

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "core/update/user_defaults_store.h"

class QSettings;

namespace tavro {

class QSettingsDefaultsStore final : public UserDefaultsStore {
public:
    // Opens (or, on the first write, creates) the file at `file`. Nothing is
    // read or written yet.
    explicit QSettingsDefaultsStore(const std::filesystem::path& file);
    ~QSettingsDefaultsStore() override;
    QSettingsDefaultsStore(const QSettingsDefaultsStore&) = delete;
    QSettingsDefaultsStore& operator=(const QSettingsDefaultsStore&) = delete;

    // Absent when nothing is stored, and for a value that is neither a
    // Boolean, a number nor a text (a list in a hand-edited file, say).
    std::optional<DefaultsValue> value(std::string_view key) const override;
    void setValue(std::string_view key, const DefaultsValue& value) override;
    void removeValue(std::string_view key);

    // Writes what changed to the file. False when the file could not be
    // written (a missing folder that cannot be made, a full disk) or could
    // not be read as settings; what was set stays in memory either way.
    bool sync();

private:
    // Makes the folder and the file private before anything is written;
    // failures are left to the write, which then reports them.
    void prepareFile() const;

    std::filesystem::path file_;
    std::unique_ptr<QSettings> settings_;
};

}  // namespace tavro
