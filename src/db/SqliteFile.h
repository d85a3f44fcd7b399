#pragma once

#include "report/AppError.h"

#include <QByteArray>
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

// A statement prepared on a handle, and finalized with this object: the one
// place where the engine's prepare, bind, step and column calls are made.
// Each call answers the engine's result code; its two users turn a failure
// into their own errors (Statement below for the desk's files, and
// SqliteStatements for an event database, shaped as the Qt driver's).
// Binding and columns are 1-based and 0-based, as in the engine.
class Prepared {
public:
    Prepared() = default;
    ~Prepared();
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;

    // Kept across many runs (the engine's persistent preparation).
    int prepare(sqlite3* db, const QByteArray& sql);
    bool prepared() const { return m_stmt != nullptr; }
    int parameterCount() const;
    bool readOnly() const;

    // Resets the statement for another run (the bound values stay).
    void reset();
    void clearBindings();
    int bindNull(int i);
    int bind(int i, qint64 v);
    int bind(int i, double v);
    // copy: the engine keeps its own copy; else utf8 must stay alive until
    // the next run. Empty text is bound as empty, never as NULL.
    int bindText(int i, const QByteArray& utf8, bool copy);
    // SQLITE_ROW, SQLITE_DONE or a failure.
    int step();

    int columnCount() const;
    QString columnName(int col) const;
    // The column's declared type in its table ("" for an expression).
    QByteArray declaredType(int col) const;
    int columnType(int col) const; // SQLITE_INTEGER, _FLOAT, _TEXT, _BLOB or _NULL
    bool isNull(int col) const;
    qint64 integer(int col) const;
    double number(int col) const;
    QString text(int col) const; // NULL gives a null QString

private:
    sqlite3_stmt* m_stmt = nullptr;
};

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
    // Rows the last INSERT, UPDATE or DELETE changed.
    qint64 changes() const;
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
    Prepared m_stmt;
};

// Flushes a file or a folder to the disk; false when the system refused.
bool syncPath(const QString& path, bool folder);

} // namespace Sqlite
