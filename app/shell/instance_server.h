#pragma once
// The running instance's side of the hand-over: listens on the instance
// socket while this process holds the instance lock, takes one message from
// each later start of the same user and reports its arguments.
//
// Each connection is bounded: one line of at most HandOverLimits::
// maximumLineBytes, read within InstanceServerTiming::connectionWait; a
// peer of another user, an over-long line or a malformed message is dropped
// unanswered.

#include <QObject>
#include <QStringList>
#include <chrono>
#include <filesystem>

#include "app/shell/instance_lock.h"

class QLocalServer;
class QLocalSocket;

namespace tavro {

namespace InstanceServerTiming {
inline constexpr std::chrono::milliseconds connectionWait{5'000};
}  // namespace InstanceServerTiming

class InstanceServer final : public QObject {
    Q_OBJECT
public:
    // Removes a socket left by an instance that ended without cleaning up
    // (the lock proves none is running) and listens. Throws
    // SingleInstanceError socketPathTooLong or listenFailed.
    InstanceServer(InstanceLock lock, const std::filesystem::path& socket, QObject* parent = nullptr);
    ~InstanceServer() override;

signals:
    // A later start handed these arguments over.
    void handedOver(const QStringList& arguments);

private:
    void accept();
    void serve(QLocalSocket* connection);

    InstanceLock lock_;
    std::filesystem::path socket_;
    QLocalServer* server_;
};

}  // namespace tavro
