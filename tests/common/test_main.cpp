#include <QApplication>
#include <QLoggingCategory>
#include <gtest/gtest.h>

// One QApplication per test process: widget tests need it, and the database
// layer's cross-thread calls need an event dispatcher on the main thread.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
