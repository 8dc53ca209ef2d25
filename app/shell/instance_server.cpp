#include "app/shell/instance_server.h"

#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <memory>
#include <string>
#include <system_error>

#include "app/shell/hand_over_message.h"
#include "core/platform/peer_credentials.h"

namespace tavro {

namespace {

QString qtPath(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

bool fromThisUser(QLocalSocket* connection) {
    try {
        return readPeerCredentials(static_cast<int>(connection->socketDescriptor())).userID ==
               static_cast<std::uint32_t>(::geteuid());
    } catch (const std::system_error&) {
        return false;
    }
}

}  // namespace

InstanceServer::InstanceServer(InstanceLock lock, const std::filesystem::path& socket, QObject* parent)
    : QObject(parent), lock_(std::move(lock)), socket_(socket), server_(new QLocalServer(this)) {
    if (socket.string().size() >= sizeof(sockaddr_un{}.sun_path)) {
        throw SingleInstanceError(SingleInstanceError::Case::socketPathTooLong, socket.string());
    }
    QLocalServer::removeServer(qtPath(socket));
    // The folder is private already; the socket itself is the user's alone too.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(qtPath(socket))) {
        throw SingleInstanceError(SingleInstanceError::Case::listenFailed, server_->errorString().toStdString());
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::accept);
}

InstanceServer::~InstanceServer() {
    server_->close();
}

void InstanceServer::accept() {
    while (QLocalSocket* connection = server_->nextPendingConnection()) {
        connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
        if (!fromThisUser(connection)) {
            connection->abort();
            connection->deleteLater();
            continue;
        }
        serve(connection);
    }
}

void InstanceServer::serve(QLocalSocket* connection) {
    auto* timer = new QTimer(connection);
    timer->setObjectName(QStringLiteral("handOverDeadline"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, connection, [connection] {
        connection->abort();
        connection->deleteLater();
    });
    timer->start(InstanceServerTiming::connectionWait);

    auto buffer = std::make_shared<std::string>();
    auto readLine = [this, connection, buffer] {
        const QByteArray bytes = connection->readAll();
        buffer->append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        const auto newline = buffer->find('\n');
        if (newline == std::string::npos) {
            if (buffer->size() > HandOverLimits::maximumLineBytes) {
                connection->abort();
                connection->deleteLater();
            }
            return;
        }
        const auto request = HandOverMessage::decodeRequest(std::string_view(*buffer).substr(0, newline));
        buffer->clear();
        if (!request) {
            connection->abort();
            connection->deleteLater();
            return;
        }
        disconnect(connection, &QLocalSocket::readyRead, nullptr, nullptr);
        if (request->action) {
            serveAction(connection, request->arguments);
            return;
        }
        serveHandOver(connection, request->arguments);
    };
    connect(connection, &QLocalSocket::readyRead, this, readLine);
    if (connection->bytesAvailable() > 0) readLine();
}

void InstanceServer::serveHandOver(QLocalSocket* connection, const std::vector<std::string>& arguments) {
    // Taken or not, the later start is told which: it never claims a
    // hand-over that dropped its links.
    const std::optional<std::string> refusal =
        handOverHandler_ ? handOverHandler_(arguments) : std::optional<std::string>(InstanceServerTexts::noWindow);
    if (refusal) {
        const std::string line = HandOverMessage::encodeReply(HandOverReply{1, {}, *refusal + "\n"});
        connection->write(line.data(), static_cast<qint64>(line.size()));
        connection->disconnectFromServer();
        return;
    }
    connection->write(HandOverMessage::acknowledgement.data(),
                      static_cast<qint64>(HandOverMessage::acknowledgement.size()));
    connection->disconnectFromServer();
    QStringList list;
    for (const auto& argument : arguments) list.append(QString::fromStdString(argument));
    emit handedOver(list);
}

void InstanceServer::serveAction(QLocalSocket* connection, const std::vector<std::string>& arguments) {
    // The action may wait for the model; the connection gets longer, but
    // still a limit.
    if (auto* timer = connection->findChild<QTimer*>(QStringLiteral("handOverDeadline"), Qt::FindDirectChildrenOnly))
        timer->start(InstanceServerTiming::actionWait);
    QPointer<QLocalSocket> guarded(connection);
    auto reply = [guarded](HandOverReply answer) {
        if (!guarded || guarded->state() != QLocalSocket::ConnectedState) return;
        const std::string line = HandOverMessage::encodeReply(answer);
        guarded->write(line.data(), static_cast<qint64>(line.size()));
        guarded->disconnectFromServer();
    };
    if (!actionHandler_) {
        reply(HandOverReply{1, {}, "This Tavro cannot run shortcut actions.\n"});
        return;
    }
    actionHandler_(arguments, std::move(reply));
}

}  // namespace tavro
