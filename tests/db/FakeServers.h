#pragma once

// Loopback stand-ins for a database server, on 127.0.0.1 with a free port.

// A port where nothing listens: connecting is refused at once.
int RefusedPort();

// Listens and completes the TCP handshake (through the backlog) but never
// answers a byte: a server that hangs during login.
class SilentServer {
public:
    SilentServer();
    ~SilentServer();
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};
