/*
 * Asks a host's UDP browser service for the TCP port of a named instance within a time bound.
 * ResolveInstancePort resolves the host, connects a datagram socket, resends one request each
 * second and polls for replies until the deadline. Each reply's header is checked and its text
 * handed to portFromAnswer, which walks key/value pairs and takes the tcp value from the list
 * whose instance name matches. Any failure along the way gives 0.
 */
#include "db/InstanceResolver.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Closes the descriptor on every return path of ResolveInstancePort, including the early ones.
struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The answer is "ServerName;H;InstanceName;I;IsClustered;No;Version;V;tcp;PORT;;",
// possibly several such lists; the one naming our instance counts.
int portFromAnswer(const QByteArray& data, const QByteArray& instance) {
    const QList<QByteArray> parts = data.split(';');
    bool ours = false;
    // Keys sit at even offsets until a ";;" inserts an empty element. For
    // "tcp;1433;;ServerName;B", the empty key at k sets i to k-1, and the step lands on k+1,
    // "ServerName".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QByteArray key = parts[i].trimmed().toLower();
        // A new server name starts a new list, so a tcp entry there is not credited to an earlier
        // matching instance.
        if (key == "servername")
            ours = false;
        else if (key == "instancename")
            ours = parts[i + 1].compare(instance, Qt::CaseInsensitive) == 0;
        else if (key == "tcp" && ours) {
            bool ok = false;
            const int port = parts[i + 1].toInt(&ok);
            if (ok && port > 0 && port <= 65535)
                return port;
        } else if (key.isEmpty()) {
            --i; // the ";;" that ends one instance's list
        }
    }
    return 0;
}

} // namespace

int ResolveInstancePort(const QString& host, const QString& instance, int timeoutMs, int browserPort) {
    const QByteArray name = instance.toLocal8Bit();
    // Rejected before any network traffic.
    if (name.isEmpty() || name.size() > 32)
        return 0;
    QElapsedTimer clock;
    clock.start();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(browserPort).constData(), &hints,
                      &found) != 0 ||
        !found)
        return 0;
    Socket s;
    s.fd = ::socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    // Connecting the UDP socket fixes the peer, so send needs no address and recv takes only that
    // peer's datagrams.
    const bool sent = s.fd >= 0 && ::connect(s.fd, found->ai_addr, found->ai_addrlen) == 0;
    ::freeaddrinfo(found);
    if (!sent)
        return 0;

    // One request per second until the time is up: UDP may lose either leg.
    const QByteArray request = QByteArray(1, '\x04') + name + QByteArray(1, '\0');
    qint64 nextSend = 0;
    while (clock.elapsed() < timeoutMs) {
        if (clock.elapsed() >= nextSend) {
            (void)::send(s.fd, request.constData(), size_t(request.size()), 0);
            nextSend = clock.elapsed() + 1000;
        }
        pollfd p{s.fd, POLLIN, 0};
        // Sleeps until the next resend or the deadline, whichever is first. With a 2000 ms
        // timeout, nextSend 1000 and 300 elapsed, the wait is 700. It is never below 1, so poll
        // never returns at once in a busy loop.
        const int wait = int(qMax<qint64>(1, qMin<qint64>(nextSend, timeoutMs) - clock.elapsed()));
        if (::poll(&p, 1, wait) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(s.fd, buffer, sizeof buffer, 0);
        // 0x05, then the length of the text in two bytes, little end first.
        if (n < 3 || static_cast<unsigned char>(buffer[0]) != 0x05)
            continue;
        const int length =
            static_cast<unsigned char>(buffer[1]) | (static_cast<unsigned char>(buffer[2]) << 8);
        // The claimed length is clipped to what arrived: with n = 100 and length 200, 97 bytes are
        // taken.
        const QByteArray text(buffer + 3, int(qMin<ssize_t>(length, n - 3)));
        // A reply that does not name this instance gives 0 and the loop keeps waiting.
        if (const int port = portFromAnswer(text, name))
            return port;
    }
    return 0;
}
