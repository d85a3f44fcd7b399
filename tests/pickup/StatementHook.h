#pragma once

#include <QString>
#include <functional>

struct sqlite3;

// A seam the embedded engine offers: a callback run whenever a statement of
// any SQLite connection this process opens from now on starts to run, on the
// thread that runs it, before the statement takes any lock. Tests use it to
// act at a chosen moment of the station's handler (between its lookup and its
// stamp, say) without a hook in the product.
namespace StatementHook {
// The statement's text as prepared (the first line of a trigger's body shows
// as "-- TRIGGER name").
using Callback = std::function<void(sqlite3* connection, const QString& sql)>;

// Registers the hook for connections opened after this call; idempotent.
void install();
// Whether a traced text is the given statement, written with '?' placeholders.
bool sameStatement(const QString& traced, const QString& statement);
// Replaces the callback; an empty function removes it.
void set(Callback callback);
} // namespace StatementHook

// Sets the callback for the scope's life.
class StatementHookScope {
public:
    explicit StatementHookScope(StatementHook::Callback callback);
    ~StatementHookScope();
    StatementHookScope(const StatementHookScope&) = delete;
    StatementHookScope& operator=(const StatementHookScope&) = delete;
};
