/*
 * Opens loopback sockets for tests of connection failures: a port that refuses, a TCP listener
 * that never speaks, and a UDP responder on port 1434 that records each lookup and answers it with
 * fixed text. boundSocket lets the system choose a free port and reports it back, and both TCP
 * helpers build on it. FakeBrowser polls in a thread of its own, which the destructor stops
 * through an atomic flag before closing the socket. The requests recorded are shared with the test
 * under a mutex.
 */
#include "db/FakeServers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Binding to port 0 lets the kernel pick a free port; getsockname then reads the chosen number
// back into port.
int boundSocket(int& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
        throw std::runtime_error("bind");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}
} // namespace

// Binds and closes at once, so the returned port was free a moment ago and now has no listener,
// and a connect to it is refused.
int RefusedPort() {
    int port = 0;
    ::close(boundSocket(port));
    return port;
}

SilentServer::SilentServer() {
    m_fd = boundSocket(m_port);
    // With a backlog of 64 the kernel completes handshakes although accept is never called, so
    // clients connect but never receive a byte.
    if (::listen(m_fd, 64) != 0)
        throw std::runtime_error("listen");
}

SilentServer::~SilentServer() {
    ::close(m_fd);
}

FakeBrowser::FakeBrowser(QByteArray answer) : m_answer(std::move(answer)) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(1434);
    // If UDP 1434 cannot be bound, the object stays with m_fd at -1 and no thread, which bound()
    // reports.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_fd = fd;
    m_thread = std::thread([this] {
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            // The 50 ms poll timeout lets the loop notice m_stop within about that time.
            if (::poll(&p, 1, 50) <= 0)
                continue;
            char buffer[512];
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(m_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            // Only datagrams of two bytes or more that start with 0x04 are answered; everything
            // after the first byte is recorded as the name asked for.
            if (n < 2 || buffer[0] != 0x04)
                continue;
            {
                std::lock_guard lock(m_mutex);
                m_requests.append(QByteArray(buffer + 1, int(n - 1)));
            }
            QByteArray reply(1, '\x05');
            // Reply layout: byte 0x05, then the answer length as two bytes, low byte first, then
            // the answer text.
            reply.append(char(m_answer.size() & 0xff)).append(char(m_answer.size() >> 8)).append(m_answer);
            ::sendto(m_fd, reply.constData(), size_t(reply.size()), 0, reinterpret_cast<sockaddr*>(&from),
                     len);
        }
    });
}

FakeBrowser::~FakeBrowser() {
    // The flag is set before join so the loop exits, and the socket is closed only after the
    // thread has stopped using it.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_fd >= 0)
        ::close(m_fd);
}

QList<QByteArray> FakeBrowser::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}
