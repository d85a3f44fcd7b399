#pragma once

#include "demo-data/DemoData.h"
#include "common/TestEnv.h"
#include "values/Value.h"

#include <QColor>
#include <QSettings>
#include <QSqlDatabase>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

class frmMain;
class QLabel;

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
    void createWindow();
    void loadWindow();
    QString commonFolder() const;
    QString choiceFile() const;

    // Types the code into the field (each change clears the panel, as typing
    // does) and releases Enter.
    void scan(const QString& code);
    void pressEnter();

    QLabel* label(const char* name) const;
    QString text(const char* name) const;
    QString tag(const char* name) const;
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

    QStringList sounds; // "OK.wav" / "error.wav" in the order requested
    QString dbPath;
    DemoCodes codes;
    std::unique_ptr<TempDir> dir;
    std::unique_ptr<frmMain> window;
    std::unique_ptr<RecordingReporter::Scope> reporter;

private:
    QSqlDatabase direct() const;
};
