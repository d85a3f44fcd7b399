#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

class Connection;
class QObject;

// A read-only connection of its own, beside the station's, for a reader that
// works in the background (the progress count, the event copy), used on its
// reader's thread only, but for cut(). Read-only: the station's own
// connection watches the embedded file and its log for an administrator's
// replacement and recovers from it; a second writable handle in the same
// process could, on closing, checkpoint an old log into a file copied over
// meanwhile.
//
// Every read runs under a call deadline: callLimit from its open(), so that
// a link that freezes under a reader holds up nothing but that reader, and
// only until then.
class BackgroundConnection {
public:
    explicit BackgroundConnection(std::chrono::milliseconds callLimit);
    ~BackgroundConnection();
    BackgroundConnection(const BackgroundConnection&) = delete;
    BackgroundConnection& operator=(const BackgroundConnection&) = delete;

    // The connection to that server, open, its calls bounded by the call
    // limit from now; made anew when the server changed. Throws AppError (an
    // empty string: no server chosen; or cut).
    Connection& open(const QString& connectionString);
    // A read has ended: the embedded file is closed, so that the next read
    // opens a file replaced meanwhile rather than go on reading the old one.
    void readDone();
    // After a failure, and on the reader's thread before it ends: the next
    // read opens afresh.
    void drop();
    // From the owner's thread, when it goes: the login or statement under
    // way is given up at once, and no later read reaches a server.
    void cut();

private:
    const std::chrono::milliseconds m_callLimit;
    std::mutex m_mutex; // m_cn's replacement against cut()
    bool m_cut = false;
    std::unique_ptr<Connection> m_cn;
};

// A background reader's thread and connection, and how its owner and it
// part. The owner hands reads over (they never overlap and never wait for a
// scan's statements); each read's answer is queued back to the owner's
// thread, unless the owner has gone by then. When the owner goes, the read
// waiting is dropped, the one under way is cut short (see
// BackgroundConnection::cut) and the thread is joined within kEndWithin; a
// thread that has not ended by then (the driver still freeing its handles
// over a link that froze) is let go, holding what it uses, and joined by
// JobThread::joinAll() at the end of main.
class BackgroundReader {
public:
    static constexpr std::chrono::milliseconds kEndWithin{200};

    // threadName: what top -H shows. owner: where answers go; outlives no
    // answer it is given (see above). The thread runs at a lower priority
    // than the desk's: a read yields the processor to the scans.
    BackgroundReader(const char* threadName, std::chrono::milliseconds callLimit, QObject* owner);
    ~BackgroundReader();
    BackgroundReader(const BackgroundReader&) = delete;
    BackgroundReader& operator=(const BackgroundReader&) = delete;

    // A read: runs on the reader's thread with its connection, and returns
    // what then runs on the owner's thread (or nothing). It must own what it
    // uses beyond the connection, as it may outlive the owner.
    using Read = std::function<std::function<void()>(BackgroundConnection&)>;
    void post(Read read);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
