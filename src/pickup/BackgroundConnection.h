#pragma once

#include <QString>
#include <memory>

class Connection;

// A read-only connection of its own, beside the station's, for a reader that
// works in the background (the progress count, the event copy), used on its
// reader's thread only. Read-only: the station's own connection watches the
// embedded file and its log for an administrator's replacement and recovers
// from it; a second writable handle in the same process could, on closing,
// checkpoint an old log into a file copied over meanwhile.
class BackgroundConnection {
public:
    BackgroundConnection();
    ~BackgroundConnection();
    BackgroundConnection(const BackgroundConnection&) = delete;
    BackgroundConnection& operator=(const BackgroundConnection&) = delete;

    // The connection to that server, open; made anew when the server changed.
    // Throws AppError (an empty string: no server chosen).
    Connection& open(const QString& connectionString);
    // A read has ended: the embedded file is closed, so that the next read
    // opens a file replaced meanwhile rather than go on reading the old one.
    void readDone();
    // After a failure, and on the reader's thread before it ends: the next
    // read opens afresh.
    void drop();

private:
    std::unique_ptr<Connection> m_cn;
};
