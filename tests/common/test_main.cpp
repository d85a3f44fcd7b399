#include "db/JobThread.h"
#include "values/UserLocale.h"

#include <QApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <unistd.h>

// One QApplication per test process: widget tests need it, and the database
// layer's cross-thread calls need an event dispatcher on the main thread.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    // Whatever a test leaves in the user's data folder (a journal, the desk's
    // copy and outbox) stays with this run: nothing reaches the next one or
    // another test program.
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", QFile::encodeName(data.path()));
    // As the station does: before any thread can read it.
    setUpUserLocale();
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    // As the station does: no thread runs on past main. A driver a test gave
    // up on a frozen link may take its own timeouts to come back.
    if (!JobThread::joinAll(std::chrono::seconds(2))) {
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return rc;
}
