#pragma once

#include "common/RecordingSounds.h"
#include "common/TestEnv.h"
#include "demo-data/DemoData.h"
#include "desk/Desk.h"
#include "desk/ServerSelection.h"
#include "desk/Settings.h"
#include "values/Value.h"

#include <QColor>
#include <QSettings>
#include <QSqlDatabase>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

class StationWindow;
class QLabel;
struct sqlite3;

// A second connection to the station's database file that can hold the write
// lock, as another program would.
class WriteLock {
public:
    explicit WriteLock(const QString& dbPath);
    ~WriteLock();
    WriteLock(const WriteLock&) = delete;
    WriteLock& operator=(const WriteLock&) = delete;
    void take();    // BEGIN IMMEDIATE: every other writer waits, then fails
    void release(); // ROLLBACK
    bool held() const { return m_held; }
    sqlite3* connection() const { return m_db; }

private:
    sqlite3* m_db = nullptr;
    bool m_held = false;
};

// The real window, offscreen, connected to a temporary copy of the demo
// database through the principal server entry.
class StationFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings written before the window loads; tests may add keys.
    virtual void configure(QSettings& settings);
    // Whether SetUp creates and loads the window (tests of start-up do it themselves).
    virtual bool loadInSetUp() const { return true; }
    // Extra valid registrations in the demo database, codes LargeCode(i).
    virtual int extraRegistrations() const { return 0; }
    // Whether the window's progress counter reads (it logs in on a connection of its own).
    virtual bool countsProgress() const { return true; }
    void createWindow();
    void loadWindow();
    // The station closed as the operator closes it: the window, then the desk.
    void closeStation();
    QString commonFolder() const;
    QString choiceFile() const;

    // Types the code into the field (each change clears the panel, as typing
    // does) and releases Enter.
    void scan(const QString& code);
    void pressEnter();
    // Until the desk has no scan or job under way, and their results shown.
    void settle();

    QLabel* label(const char* name) const;
    QString text(const char* name) const;
    bool captionsVisible() const; // all four captions shown
    bool captionsHidden() const;  // all four captions hidden
    QColor panelColor() const;    // Shape1's fill
    QColor remarkColor() const;   // LBobs's text
    QString remark() const { return text("LBobs"); }

    // The stamp of a registration / group by its code, straight from the file.
    Value registrationStamp(const QString& code) const;
    Value groupStamp(const QString& code) const;
    int stampedRegistrations() const;
    void exec(const QString& sql) const;

    // The station's connection gives up on a locked database after this many
    // milliseconds instead of its usual seconds (set through the statement
    // hook whenever one of its statements starts; connections in `spared`
    // keep theirs).
    void shortenBusyTimeout(int milliseconds, sqlite3* spared = nullptr);

    QStringList sounds; // "OK.wav" / "error.wav" in the order requested
    // What the window plays through; its requests go to sounds.
    RecordingSounds soundOut;
    // Read from the fixture's file before the window is made.
    std::optional<Settings> settings;
    // Made with the window, and kept after it closes.
    std::unique_ptr<Desk> desk;
    QString dbPath;
    DemoCodes codes;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<StationWindow> window;
    std::unique_ptr<RecordingReporter::Scope> reporter;

private:
    QSqlDatabase direct() const;
};
