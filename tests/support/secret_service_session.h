#pragma once
// A private Secret Service for the tests of one process: a session bus of
// its own (dbus-run-session) with gnome-keyring-daemon serving an unlocked
// login collection from a temporary home. Started on first use; from then on
// the process's DBUS_SESSION_BUS_ADDRESS names that bus (GLib connects to the
// session bus once per process, so there is one session per process). Child
// processes inherit the address. Stopped when the process exits, and the
// daemons end by themselves within a second should the process die.

#include <filesystem>
#include <string>

namespace tavro::testkit {

class SecretServiceSession {
public:
    // Fails the calling test (and returns null) when the session cannot start.
    static SecretServiceSession* shared();

    const std::string& busAddress() const { return busAddress_; }
    // A temporary folder that lives as long as the session (lock files).
    const std::filesystem::path& folder() const { return folder_; }

    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

private:
    SecretServiceSession() = default;
    bool start(std::string& failure);

    std::filesystem::path folder_;
    std::string busAddress_;
    int pid_ = -1;
};

}  // namespace tavro
