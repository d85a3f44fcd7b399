#pragma once

#include "report/AppError.h"

#include <QString>

struct sqlite3;
struct sqlite3_stmt;

// A file of the embedded engine on its C interface, for the desk's own files
// (the event copy, the outbox): their flushes and transactions are what their
// durability rests on, so nothing sits between them and the engine. The
// engine's statements for an event database (SqliteStatements) are prepared,
// bound and stepped by the same Statement. Every failure here is an AppError
// naming the file, never a value.
namespace Sqlite {

class Statement;

// The error number of a file the engine finds damaged or not one of its own.
constexpr int kDamaged = ErrNo::BadFileMode;

class Database {
public:
    enum class Mode { ReadOnly, ReadWrite, ReadWriteExisting };
    Database(const QString& path, Mode mode);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void exec(const char* sql);
    sqlite3* handle() const { return m_db; }
    qint64 lastInsertId() const;
    const QString& path() const { return m_path; }
    [[noreturn]] void fail(const char* what) const;

private:
    sqlite3* m_db = nullptr;
    QString m_path;
};

// A prepared statement, reset before each use; binding is 1-based.
class Statement {
public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& reset();
    Statement& bind(int i, qint64 v);
    Statement& bind(int i, const QString& v); // a null QString binds NULL
    Statement& bindNull(int i);
    // True while a row is there; false when done.
    bool step();
    void run(); // steps to the end
    bool isNull(int col) const;
    qint64 integer(int col) const;
    QString text(int col) const; // NULL gives a null QString

private:
    Database& m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// Flushes a file or a folder to the disk; false when the system refused.
bool syncPath(const QString& path, bool folder);

} // namespace Sqlite
