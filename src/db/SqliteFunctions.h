#pragma once

#include <QByteArray>

struct sqlite3;

// The server functions the station's SQL text uses, made available to the
// embedded engine so the same statements run on both.
namespace SqliteFunctions {

// Registers GETDATE() on the handle. Returns false when the engine refused.
bool registerServerFunctions(sqlite3* handle);

// The local time as 'yyyy-MM-dd HH:mm:ss.zzz', what GETDATE() gives.
QByteArray localTimestamp();

// While one lives on a thread, GETDATE() on that thread gives the moment the
// scope began, so one statement stamps all its rows alike, as the server does.
class StatementClock {
public:
    StatementClock();
    ~StatementClock();
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;
};

} // namespace SqliteFunctions
