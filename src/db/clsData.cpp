#include "db/clsData.h"

#include "db/ConnectionWorker.h"

#include <QCoreApplication>
#include <mutex>

namespace {
clsData* g_data = nullptr;
std::mutex g_dataMutex;

// Runs while the application object is being destroyed, so the database
// thread ends while Qt's SQL plugins are still loaded.
void releaseData() {
    std::lock_guard lock(g_dataMutex);
    delete g_data;
    g_data = nullptr;
    // A login let go earlier may still be under way; from here on it must not
    // reach into the SQL plugins the application is about to unload.
    ConnectionWorker::processEnding();
}
} // namespace

clsData::clsData() = default;
clsData::~clsData() = default;

clsData& objData() {
    std::lock_guard lock(g_dataMutex);
    if (!g_data) {
        g_data = new clsData;
        if (QCoreApplication::instance())
            qAddPostRoutine(releaseData);
    }
    return *g_data;
}
