#pragma once

#include "common/StationInput.h"
#include "desk/Desk.h"
#include "panel/Shape.h"
#include "station/StationWindow.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QSettings>
#include <functional>

// What the offline tests share over either engine: the desk with its copy,
// a timed scan, and a wait for the desk's own state.
template <class Base> class OfflineDeskFixture : public Base {
protected:
    void configure(QSettings& s) override {
        Base::configure(s);
        s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("yes"));
        // The test's own desk folder, also on a machine where the package made
        // the shared one.
        s.setValue(QStringLiteral("Desk/Folder"), this->dir->file(QStringLiteral("journal")));
    }

    bool waitFor(const std::function<bool()>& done, qint64 limitMs) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < limitMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }
    OfflineMode::Status status() const { return this->desk->core().offlineStatus(); }
    bool hatched() const { return static_cast<Shape*>(this->window->control(QStringLiteral("Shape1")))->hatched(); }
    QString statusLine() const { return statusLineOf(*this->window)->text(); }

    // What a person at the desk notices of one scan: how long until its
    // verdict showed, and the longest the window's thread was away meanwhile.
    struct Timing {
        qint64 tookMs = -1;
        qint64 longestAwayMs = 0;
    };
    // Types the code, releases Enter and runs the window until the verdict
    // shows (a scan the desk gave up for its copy may still be running).
    Timing timedScan(const QString& code) {
        int shown = 0;
        const auto c = QObject::connect(this->desk.get(), &Desk::verdict, [&shown] { ++shown; });
        Timing t;
        codeFieldOf(*this->window)->setText(code);
        QElapsedTimer total, away;
        total.start();
        away.start();
        releaseEnter(*this->window);
        while (shown == 0 && total.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            t.longestAwayMs = std::max(t.longestAwayMs, away.restart());
        }
        if (shown > 0)
            t.tookMs = total.elapsed();
        QObject::disconnect(c);
        QCoreApplication::processEvents();
        return t;
    }

    QString journalText() const {
        QDir folder(this->dir->file(QStringLiteral("journal")));
        QString all;
        for (const QString& name : folder.entryList({QStringLiteral("journal-*.csv")})) {
            QFile f(folder.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }
    QStringList conflictLines() const {
        QFile f(this->dir->file(QStringLiteral("journal/offline-conflicts.csv")));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        if (!lines.isEmpty())
            lines.removeFirst(); // the header
        return lines;
    }
};
