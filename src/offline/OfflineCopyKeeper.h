#pragma once

#include "offline/OfflineEventCopy.h"
#include "pickup/BackgroundConnection.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

// Keeps the desk's event copy (see OfflineEventCopy) current from the server
// in use, on a connection and a thread of its own, so that no scan ever
// waits for it: a take at start, then an update every period. While the desk
// works from its copy, it tries every retry period instead, and each answer
// tells the desk that a server is back. A change of server makes the next
// update a full take, as the refresh goes by the last server's clock.
class OfflineCopyKeeper : public QObject {
    Q_OBJECT
public:
    // Other desks' stamps reach the copy within about this: one made more
    // than 5 s before an outage is known to every desk's copy. A refresh is
    // 3 statements reading the stamps of the last half minute and the groups
    // (see bench/offline for what it costs the server).
    static constexpr std::chrono::milliseconds kPeriod{3000};
    static constexpr std::chrono::milliseconds kRetryPeriod{5000};
    // Bounds each of an update's statements: a link that freezes under the
    // keeper holds up nothing but the copy's next update.
    static constexpr std::chrono::milliseconds kCallLimit{60000};

    // copyPath: the copy's file. connectionString: the plain string of the
    // server in use, empty while none is chosen; asked on this thread.
    OfflineCopyKeeper(QString copyPath, std::function<QString()> connectionString,
                      std::chrono::milliseconds period = kPeriod, std::chrono::milliseconds retryPeriod = kRetryPeriod,
                      QObject* parent = nullptr);
    ~OfflineCopyKeeper() override;

    // Starts an update now and the period from now.
    void start();
    bool started() const { return m_timer.isActive(); }
    // Updates as soon as no update is under way.
    void updateNow();
    // The operator undid a stamp of this desk's: the copy forgets it on the
    // keeper's thread, after any take under way (whose pages may hold it),
    // and an update follows.
    void forget(const OfflineEventCopy::UndoneStamp& undone);
    // While the desk works from its copy: try every retry period.
    void setRetrying(bool retrying);

    const QString& path() const { return m_path; }
    // The server's time of the copy's last take or refresh; invalid while
    // there is no usable copy.
    QDateTime copyAge() const { return m_copyAge; }
    bool updating() const { return m_running; }
    // The name a damaged copy was set aside under by the last update (which
    // then took it anew); empty when it found none.
    const QString& setAside() const { return m_setAside; }

Q_SIGNALS:
    // An update has ended; answered: the server in use answered all of it.
    void updated(bool answered);

private:
    struct Worker;
    struct Outcome;
    void run();
    void finished(const Outcome& outcome);

    QString m_path;
    std::function<QString()> m_connectionString;
    std::chrono::milliseconds m_period;
    std::chrono::milliseconds m_retryPeriod;
    QTimer m_timer;
    bool m_running = false;
    bool m_again = false;
    QDateTime m_copyAge;
    QString m_setAside;
    // The copy; held by each update too, which may outlive the keeper.
    std::shared_ptr<Worker> m_worker;
    // Declared last: a keeper going away cuts an update under way short and
    // joins its thread within a bound (BackgroundReader).
    BackgroundReader m_reader;
};
