#pragma once
// How a second start of the program reaches the copy that runs: a local socket next to the
// single-instance lock, in the user's private runtime folder (0700, so only the user can
// connect). The second start sends the files it was given, or none, and ends once the running
// copy has taken them; the running copy adds them and comes to the front.

#include <QObject>

#include <optional>
#include <string>
#include <vector>

class QLocalServer;
class QLocalSocket;

namespace pixavo::main_window {

inline constexpr const char* kInstanceChannelName = "cmcakvtws.socket";

struct OpenRequest {
    std::vector<std::string> paths;  // absolute paths, in the order given
    // The launcher's focus permission for the second start (Wayland's activation token), passed
    // on so the running copy may take the focus; empty when there is none.
    std::string activationToken;

    bool operator==(const OpenRequest&) const = default;
};

// The request as sent over the channel, and back; nothing for a malformed or incomplete message.
QByteArray encodeOpenRequest(const OpenRequest& request);
std::optional<OpenRequest> decodeOpenRequest(const QByteArray& message);

// The running copy's end. Only the holder of the single-instance lock listens, so a socket file
// left by a crashed copy can be replaced safely.
class InstanceServer final : public QObject {
    Q_OBJECT

public:
    explicit InstanceServer(QObject* parent = nullptr);
    ~InstanceServer() override;

    // Listens on `folder` + `name` (`folder` ends with "/"); false when that fails.
    bool listen(const std::string& folder, const std::string& name = kInstanceChannelName);
    bool listening() const;

signals:
    // A second start's request, on the GUI thread, after its sender has been answered.
    void openRequested(const pixavo::main_window::OpenRequest& request);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QLocalServer* server_;
};

// The second start's end: sends `request` to the copy listening on `folder` + `name` and waits
// until it has taken it. The running copy may still be starting, so connecting is retried until
// `timeoutMs` has passed. False when no copy took the request.
bool sendOpenRequest(const std::string& folder, const OpenRequest& request, int timeoutMs = 5000,
                     const std::string& name = kInstanceChannelName);

}  // namespace pixavo::main_window
