/*
 * Carries a second start's paths to the running copy over a local socket: the sender frames an
 * encoded request and waits for a one-byte answer, and the server reads each connection until one
 * whole frame has arrived, checks it, answers, hangs up and only then emits the request.
 */
#include "main_window/instance_channel.h"

#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace pixavo::main_window {

namespace {

constexpr quint32 kMagic = 0x50585631;  // "PXV1"
// A request is a list of paths; anything near this size is not one.
constexpr quint32 kMaxMessageBytes = 64u << 20;
// Written back once a request has decoded; the sender counts only this byte as the request being
// taken.
constexpr char kAnswer = '+';
// How long the running copy waits for the rest of a request that has begun.
constexpr int kReadTimeoutMs = 5000;

// Copies the bytes as they are, with no text conversion, so paths that are not valid UTF-8 survive
// the trip.
QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string text(const QByteArray& bytes)
{
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// A message is its length (32 bits, big-endian) followed by its body.
QByteArray frame(const QByteArray& body)
{
    QByteArray framed;
    QDataStream out(&framed, QIODevice::WriteOnly);
    out << quint32(body.size());
    framed += body;
    return framed;
}

}  // namespace

// Body layout: magic, path count, each path as a QDataStream byte array, then the token; the
// stream version is pinned on both sides so the layout matches.
QByteArray encodeOpenRequest(const OpenRequest& request)
{
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << kMagic << quint32(request.paths.size());
    for (const std::string& path : request.paths) out << bytes(path);
    out << bytes(request.activationToken);
    return body;
}

std::optional<OpenRequest> decodeOpenRequest(const QByteArray& message)
{
    QDataStream in(message);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 magic = 0, count = 0;
    in >> magic >> count;
    if (in.status() != QDataStream::Ok || magic != kMagic) return std::nullopt;
    OpenRequest request;
    // A count larger than the data makes a read fail, which rejects the message; trailing bytes
    // after the token reject it too.
    for (quint32 i = 0; i < count; ++i) {
        QByteArray path;
        in >> path;
        if (in.status() != QDataStream::Ok) return std::nullopt;
        request.paths.push_back(text(path));
    }
    QByteArray token;
    in >> token;
    if (in.status() != QDataStream::Ok || !in.atEnd()) return std::nullopt;
    request.activationToken = text(token);
    return request;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent), server_(new QLocalServer(this))
{
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(server_, &QLocalServer::newConnection, this, &InstanceServer::acceptConnections);
}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::listen(const std::string& folder, const std::string& name)
{
    if (server_->isListening()) return true;
    const QString path = QFile::decodeName(bytes(folder + name));
    // Removes a socket file left behind so that listen can bind the name again.
    QLocalServer::removeServer(path);
    return server_->listen(path);
}

bool InstanceServer::listening() const
{
    return server_->isListening();
}

void InstanceServer::acceptConnections()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // A sender that stops half-way is dropped rather than kept forever.
        QTimer* limit = new QTimer(socket);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, socket, &QLocalSocket::abort);
        limit->start(kReadTimeoutMs);
        // Bytes may already be waiting before readyRead was connected, so they are read at once.
        if (socket->bytesAvailable() > 0) readFrom(socket);
    }
}

void InstanceServer::readFrom(QLocalSocket* socket)
{
    // After the answer the rest of the connection is ignored, so one connection yields at most one
    // request.
    if (socket->property("answered").toBool()) return;
    if (socket->bytesAvailable() < qint64(sizeof(quint32))) return;
    // Peeked, not read: nothing is consumed until the whole frame is there, and the next readyRead
    // starts again from the length.
    const QByteArray head = socket->peek(sizeof(quint32));
    quint32 length = 0;
    QDataStream(head) >> length;
    if (length > kMaxMessageBytes) {
        socket->abort();
        return;
    }
    if (socket->bytesAvailable() < qint64(sizeof(quint32)) + length) return;
    socket->read(sizeof(quint32));
    const std::optional<OpenRequest> request = decodeOpenRequest(socket->read(length));
    if (!request) {
        socket->abort();
        return;
    }
    // The sender is answered and let go before the signal, so a slow handler does not hold up the
    // second start.
    socket->setProperty("answered", true);
    socket->write(&kAnswer, 1);
    socket->flush();
    socket->disconnectFromServer();
    emit openRequested(*request);
}

bool sendOpenRequest(const std::string& folder, const OpenRequest& request, int timeoutMs, const std::string& name)
{
    const QString path = QFile::decodeName(bytes(folder + name));
    const QDeadlineTimer deadline(timeoutMs);
    const QByteArray message = frame(encodeOpenRequest(request));
    // Only failing to connect is retried, every 50 ms until the deadline; once connected, the
    // first outcome is final.
    for (;;) {
        QLocalSocket socket;
        socket.connectToServer(path);
        // Every wait shares one deadline, and an expired one is passed as 0 rather than a negative
        // time, which Qt's waits treat as no limit.
        if (socket.waitForConnected(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            socket.write(message);
            while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            }
            while (socket.bytesAvailable() < 1 && socket.state() == QLocalSocket::ConnectedState &&
                   socket.waitForReadyRead(int(std::max<qint64>(deadline.remainingTime(), 0)))) {
            }
            char answer = 0;
            return socket.read(&answer, 1) == 1 && answer == kAnswer;
        }
        // Not listening yet: the running copy is still starting.
        if (deadline.hasExpired()) return false;
        QThread::msleep(50);
    }
}

}  // namespace pixavo::main_window
