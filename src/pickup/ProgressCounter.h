#pragma once

#include "pickup/BackgroundConnection.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

// How many registrations have been handed out, of those still valid, read on
// a connection and thread of its own so that the count can never queue in
// front of a scan's statements. A read is asked for after each verdict (it
// starts once the event loop is back, that is after the paint and the sound)
// and every 30 s otherwise; reads never overlap, and asks made while one runs
// fold into one more read after it. The count goes through a Connection of
// its own, made, used and let go on the counter's thread (BackgroundReader):
// its statement runs under kCallLimit, and a counter that goes cuts a read
// under way short and joins its thread within a bound.
class ProgressCounter : public QObject {
    Q_OBJECT
public:
    // Delivered: stamped registrations; valid: not cancelled and within their
    // validity. A group's members are registrations, so a group counts them.
    static const QString kQuery;
    static constexpr int kPeriodMs = 30000;
    // Reads asked for by verdicts start at least this far apart: a desk in a
    // rush gets a figure at most this old and the count never takes more
    // than a small share of the machine from the scans.
    static constexpr int kMinGapMs = 2000;
    // Bounds a read's statement: a count that has not come back by then is
    // given up and read afresh later.
    static constexpr std::chrono::milliseconds kCallLimit{20000};

    // connectionString: the plain connection string of the server in use, or
    // empty when none is chosen; asked on this thread at each read.
    // minGapMs: how far apart reads asked for by verdicts start.
    explicit ProgressCounter(std::function<QString()> connectionString, int minGapMs = kMinGapMs,
                             QObject* parent = nullptr);
    ~ProgressCounter() override;

    // A verdict has been given: read once the event loop is back, or once
    // kMinGapMs have passed since the last read started.
    void verdictGiven();
    // Reads as soon as no read is under way.
    void readNow();
    // The server in use is changing: the figure is no longer current, and a
    // read follows once the change is done.
    void serverChanging();
    // A counter turned off reads nothing and opens no connection of its own.
    void setEnabled(bool enabled);
    // Reads asked for while held wait, folded into one, until release():
    // start-up leaves the first figure until the window has been painted.
    void hold();
    void release();

    bool haveFigure() const { return m_readAt.isValid(); }
    qint64 delivered() const { return m_delivered; }
    qint64 valid() const { return m_valid; }
    QDateTime readAt() const { return m_readAt; }
    bool current() const { return m_current; }
    bool reading() const { return m_running; }

    // "Entregues 1.234 de 5.000", grouped with the given symbol; a figure that
    // is not current says when it was read: "... às 14:03".
    static QString text(qint64 delivered, qint64 valid, const QString& grouping,
                        const QDateTime& staleSince = {});
    static QString grouped(qint64 n, const QString& grouping);

Q_SIGNALS:
    // The figure, or its loss of currency, changed.
    void changed();
    // A read has been handed to the counter's thread.
    void readStarted();
    // That read has ended, and its figure (or its failure) is taken in.
    void readFinished();

private:
    struct Count;
    // One read, on the counter's thread.
    static Count read(BackgroundConnection& cn, const QString& connectionString);
    void start();
    void finished(const Count& count);

    std::function<QString()> m_connectionString;
    const int m_minGapMs;
    QTimer m_period;
    QTimer m_gap;
    QElapsedTimer m_lastStart;
    bool m_enabled = true;
    bool m_held = false;
    bool m_heldRead = false; // a read was asked for while held
    bool m_running = false;
    bool m_again = false;
    bool m_current = false;
    QString m_readingFrom; // the connection string of the read under way
    qint64 m_delivered = 0;
    qint64 m_valid = 0;
    QDateTime m_readAt;
    QString m_lastError;
    // Declared last, so that its thread has ended or been let go before
    // anything above goes.
    BackgroundReader m_reader;
};
