#pragma once

#include "pickup/ProgressCounter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>

// A progress counter's reads as its signals tell them, for tests that wait
// for a read or count them.
class ProgressReads {
public:
    explicit ProgressReads(ProgressCounter& counter) : m_counter(counter) {
        QObject::connect(&counter, &ProgressCounter::readStarted, &m_context, [this] { ++m_started; });
        QObject::connect(&counter, &ProgressCounter::readFinished, &m_context, [this] { ++m_finished; });
    }

    int started() const { return m_started; }
    int finished() const { return m_finished; }

    // Runs events until a read started after mark (an earlier started()) has
    // ended and no other is under way; false when none came within a minute.
    bool waitForReadAfter(int mark) {
        return runUntil([&] { return m_started > mark && !m_counter.reading(); });
    }
    // Runs events until no read is under way.
    bool waitUntilIdle() {
        return runUntil([&] { return !m_counter.reading(); });
    }

private:
    template <class Done> bool runUntil(Done done) {
        QCoreApplication::processEvents();
        QDeadlineTimer patience(60000);
        while (!done() && !patience.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(1);
        }
        QCoreApplication::processEvents();
        return done();
    }

    ProgressCounter& m_counter;
    QObject m_context;
    int m_started = 0;
    int m_finished = 0;
};
