/*
 * Builds the station under test on a fresh copy of the demo database and gives tests ways to drive
 * it and to read the result back. SetUp writes a settings file, reads it, and only then makes the
 * desk and window, after the statement hook is installed, so the station's connections are traced.
 * Scans go through the real code field and Enter and then wait until the desk is idle. Stamps are
 * read from the file through a separate named Qt connection, and WriteLock holds the file's write
 * lock from a third connection.
 */
#include "desk/DeskCore.h"
#include "pickup/StationFixture.h"

#include "desk/Desk.h"
#include "pickup/ProgressCounter.h"
#include "pickup/Journal.h"
#include "panel/Shape.h"
#include "pickup/StatementHook.h"
#include "desk/Settings.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"
#include "values/Tag.h"

#include <QElapsedTimer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QSqlError>
#include <QSqlQuery>

#include <sqlite3.h>

WriteLock::WriteLock(const QString& dbPath) {
    // Opened read-write without the create flag, so a wrong path fails here instead of making an
    // empty file.
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
        SQLITE_OK)
        ADD_FAILURE() << "cannot open " << dbPath.toStdString();
}

WriteLock::~WriteLock() {
    // The rollback needs the connection, so it runs before the close.
    if (m_held)
        release();
    sqlite3_close_v2(m_db);
}

void WriteLock::take() {
    char* error = nullptr;
    // BEGIN IMMEDIATE takes the write lock at once; on failure m_held stays false, so the
    // destructor does not roll back.
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, &error) != SQLITE_OK) {
        ADD_FAILURE() << "cannot take the write lock: " << (error ? error : "");
        sqlite3_free(error);
        return;
    }
    m_held = true;
}

void WriteLock::release() {
    // The result is ignored and m_held is cleared whether or not a transaction was open.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_held = false;
}

void StationFixture::SetUp() {
    // Before the window opens its connection, so that the hook sees it.
    StatementHook::install();
    dir = std::make_unique<TempDir>();
    dbPath = dir->file(QStringLiteral("event.db"));
    codes = createDemoDatabase(dbPath, extraRegistrations());
    QDir().mkpath(dir->file(QStringLiteral("common/Vekta Software")));
    const QString ini = dir->file(QStringLiteral("station.ini"));
    {
        // The QSettings goes out of scope here, so its keys are written to the file before
        // Settings::fromFile reads it.
        QSettings s(ini, Settings::format());
        configure(s);
    }
    settings = Settings::fromFile(ini);
    reporter = std::make_unique<RecordingReporter::Scope>();
    soundOut.onRequest = [this](const QString& f) { sounds.append(f); };
    if (loadInSetUp()) {
        createWindow();
        loadWindow();
    }
}

void StationFixture::configure(QSettings& s) {
    // Principal and backup both name the same temporary file.
    s.setValue(QStringLiteral("Servers/Principal"), QStringLiteral("sqlite:") + dbPath);
    s.setValue(QStringLiteral("Servers/Backup"), QStringLiteral("sqlite:") + dbPath);
    // Nothing listens on the mirror's port on this machine: it is the
    // unreachable server.
    s.setValue(QStringLiteral("Servers/Mirror"), QStringLiteral("127.0.0.1"));
    s.setValue(QStringLiteral("Paths/CommonAppData"), commonFolder());
    // The mirror is a SQL Server entry, which is not tried without a password.
    s.setValue(QStringLiteral("Database/Password"), QStringLiteral("fixture-password"));
    s.setValue(QStringLiteral("Paths/Journal"), dir->file(QStringLiteral("journal")));
    // Most tests are about the live scans: those of the offline mode turn it on.
    s.setValue(QStringLiteral("Offline/Enabled"), QStringLiteral("no"));
}

QString StationFixture::commonFolder() const {
    return dir->file(QStringLiteral("common"));
}

QString StationFixture::choiceFile() const {
    return commonFolder() + QStringLiteral("/Vekta Software/RidgeConn.txt");
}

void StationFixture::createWindow() {
    // One desk at a time works on the event's database.
    window.reset();
    desk.reset();
    desk = std::make_unique<Desk>(*settings, soundOut);
    window = std::make_unique<StationWindow>(*desk);
    desk->counter().setEnabled(countsProgress());
}

void StationFixture::closeStation() {
    if (window)
        window->close();
    window.reset();
    desk.reset();
}

void StationFixture::settle() {
    QElapsedTimer waited;
    waited.start();
    // Polls the event loop in 20 ms slices; after 200 s the assertion fails and returns from
    // settle.
    while (desk && !desk->idle()) {
        ASSERT_LT(waited.elapsed(), 200000) << "the desk never became idle";
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // One more pass delivers what was posted as the desk became idle.
    QCoreApplication::processEvents();
}

void StationFixture::loadWindow() {
    window->Form_Load();
    settle();
    // The load's own sounds and reports are dropped, so tests see only those of their scans.
    sounds.clear();
    reporter->calls().clear();
}

void StationFixture::TearDown() {
    if (window) {
        // Settling before and after the close lets queued scans and the close's own work finish.
        settle();
        window->close();
        settle();
    }
    window.reset();
    desk.reset();
    soundOut.onRequest = {};
    // Cleared before the fixture's members go, since a callback set by a test may capture them.
    StatementHook::set({});
    reporter.reset();
    const QString name = QStringLiteral("fixture-direct");
    // Removed after the desk and window are gone; QSqlDatabase handles from direct() are only
    // temporaries.
    if (QSqlDatabase::contains(name))
        QSqlDatabase::removeDatabase(name);
    settings.reset();
}

void StationFixture::scan(const QString& code) {
    codeFieldOf(*window)->setText(code);
    pressEnter();
}

void StationFixture::pressEnter() {
    releaseEnter(*window);
    settle();
}

QLabel* StationFixture::label(const char* name) const {
    return qobject_cast<QLabel*>(window->control(QString::fromLatin1(name)));
}

QString StationFixture::text(const char* name) const {
    return label(name)->text();
}


bool StationFixture::captionsVisible() const {
    for (const char* n : {"LBnome_union", "LBdata_nascimento", "LBemail", "LBgrupo"})
        if (label(n)->isHidden())
            return false;
    return true;
}

bool StationFixture::captionsHidden() const {
    for (const char* n : {"LBnome_union", "LBdata_nascimento", "LBemail", "LBgrupo"})
        if (!label(n)->isHidden())
            return false;
    return true;
}

QColor StationFixture::panelColor() const {
    // Shape1 is taken to be a Shape; the cast is not checked.
    return static_cast<Shape*>(window->control(QStringLiteral("Shape1")))->FillColor();
}

QColor StationFixture::remarkColor() const {
    return label("LBobs")->palette().color(QPalette::WindowText);
}

QSqlDatabase StationFixture::direct() const {
    const QString name = QStringLiteral("fixture-direct");
    if (QSqlDatabase::contains(name))
        return QSqlDatabase::database(name);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dbPath);
    // A locked file makes the fixture's reads and writes wait up to 5 s instead of failing at
    // once.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    EXPECT_TRUE(db.open()) << db.lastError().text().toStdString();
    return db;
}

static Value stampFor(QSqlDatabase db, const QString& table, const QString& code) {
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT pickup_code_checked FROM ") + table +
              QStringLiteral(" WHERE pickup_code = ?"));
    q.addBindValue(code);
    EXPECT_TRUE(q.exec()) << q.lastError().text().toStdString();
    if (!q.next())
        return Value(QStringLiteral("<no row>"));
    return q.value(0).isNull() ? Value() : Value(q.value(0).toString());
}

Value StationFixture::registrationStamp(const QString& code) const {
    return stampFor(direct(), QStringLiteral("tbMaratonas_Inscricoes"), code);
}

Value StationFixture::groupStamp(const QString& code) const {
    return stampFor(direct(), QStringLiteral("tbMaratonas_Grupos"), code);
}

int StationFixture::stampedRegistrations() const {
    QSqlQuery q(direct());
    EXPECT_TRUE(q.exec(
        QStringLiteral("SELECT COUNT(*) FROM tbMaratonas_Inscricoes WHERE pickup_code_checked IS NOT NULL")));
    // COUNT(*) always yields exactly one row.
    q.next();
    return q.value(0).toInt();
}

void StationFixture::exec(const QString& sql) const {
    QSqlQuery q(direct());
    EXPECT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
}

void StationFixture::shortenBusyTimeout(int milliseconds, sqlite3* spared) {
    // Replaces any callback already set. Each time a statement starts on a traced connection other
    // than spared, that connection's busy timeout is set again; a WriteLock passes its own
    // connection as spared so its lock keeps its own timeout.
    StatementHook::set([milliseconds, spared](sqlite3* connection, const QString&) {
        if (connection != spared)
            sqlite3_busy_timeout(connection, milliseconds);
    });
}
