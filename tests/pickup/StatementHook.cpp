/*
 * Statements of every SQLite connection opened after install() are traced: an auto-extension
 * attaches a statement trace to each new connection, and the trace hands that connection and the
 * statement's text to one process-wide callback. A mutex guards the swap of the callback, since
 * tests set it on their own thread while statements run on the station's threads.
 */
#include "pickup/StatementHook.h"

#include <mutex>
#include <sqlite3.h>

namespace {
std::mutex g_mutex;
StatementHook::Callback g_callback;

int onTrace(unsigned type, void*, void* statement, void* text) {
    if (type != SQLITE_TRACE_STMT)
        return 0;
    StatementHook::Callback callback;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied under the lock and run outside it, so a callback that blocks, such as a barrier
        // waiting on another station, never holds the mutex that set() needs.
        callback = g_callback;
    }
    if (callback)
        callback(sqlite3_db_handle(static_cast<sqlite3_stmt*>(statement)),
                 QString::fromUtf8(static_cast<const char*>(text)));
    return 0;
}

int onOpen(sqlite3* db, const char**, const struct sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &onTrace, nullptr);
    return SQLITE_OK;
}
} // namespace

void StatementHook::install() {
    static std::once_flag once;
    // Registered once per process, however many fixtures call install().
    std::call_once(once, [] { sqlite3_auto_extension(reinterpret_cast<void (*)()>(&onOpen)); });
}

void StatementHook::set(Callback callback) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callback = std::move(callback);
}

StatementHookScope::StatementHookScope(StatementHook::Callback callback) {
    StatementHook::install();
    StatementHook::set(std::move(callback));
}

StatementHookScope::~StatementHookScope() {
    StatementHook::set({});
}

bool StatementHook::sameStatement(const QString& traced, const QString& statement) {
    // The SQL driver numbers the '?' placeholders as it prepares: ":0", ":1", ...
    QString numbered;
    int next = 0;
    for (const QChar c : statement) {
        if (c == QLatin1Char('?'))
            numbered += QLatin1Char(':') + QString::number(next++);
        else
            numbered += c;
    }
    // For example "UPDATE t SET a = ? WHERE b = ?" matches a traced "UPDATE t SET a = :0 WHERE b =
    // :1"; an unnumbered trace matches as written.
    return traced == numbered || traced == statement;
}
