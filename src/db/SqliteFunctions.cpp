/*
 * Gives the embedded engine GETDATE() as local time text, and lets a thread pin the moment
 * GETDATE() gives for as long as a StatementClock lives on that thread.
 */
#include "db/SqliteFunctions.h"

#include <cstdio>
#include <ctime>
#include <sqlite3.h>

namespace SqliteFunctions {

namespace {
thread_local bool t_haveStatementTime = false;
thread_local timespec t_statementTime{};

// Milliseconds come from nanoseconds by division, so 123456789 ns gives .123. The 23 characters
// and the NUL fit in 32, and the result is snprintf's count, which is the length of the text.
int formatNow(char (&buf)[32]) {
    timespec ts{};
    if (t_haveStatementTime)
        ts = t_statementTime;
    else
        clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    return std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                         local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                         int(ts.tv_nsec / 1000000));
}

// SQLITE_TRANSIENT makes the engine copy the text, since buf is gone once this returns.
void getDate(sqlite3_context* context, int, sqlite3_value**) {
    char buf[32];
    const int n = formatNow(buf);
    sqlite3_result_text(context, buf, n, SQLITE_TRANSIENT);
}
} // namespace

StatementClock::StatementClock() {
    clock_gettime(CLOCK_REALTIME, &t_statementTime);
    t_haveStatementTime = true;
}

StatementClock::~StatementClock() {
    t_haveStatementTime = false;
}

bool registerServerFunctions(sqlite3* handle) {
    // Not deterministic: the engine must call it anew for every statement.
    return sqlite3_create_function_v2(handle, "GETDATE", 0, SQLITE_UTF8, nullptr, &getDate, nullptr, nullptr,
                                      nullptr) == SQLITE_OK;
}

QByteArray localTimestamp() {
    char buf[32];
    const int n = formatNow(buf);
    return QByteArray(buf, n);
}

} // namespace SqliteFunctions
