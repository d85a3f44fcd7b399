#pragma once

#include "pickup/Journal.h"
#include "pickup/OfflineReplay.h"
#include "pickup/ProgressCounter.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QWidget;

// What the desk lead sees and keeps of the desk's work: the progress figure
// on the window's status line and the journal of every verdict. It listens
// to the desk's verdicts; neither part can stop or slow a pickup. It must go
// before the window it was given.
class DeskRecord : public QObject {
    Q_OBJECT
public:
    // journalFolder: the configured folder, empty for the station's data
    // folder. serverEntry: the name of the server entry in use.
    // connectionString: the plain string of the server in use, empty while
    // none is chosen; the figure is read on a connection of its own to it.
    // deskName: the desk in the journal's lines; empty: the host name.
    DeskRecord(QWidget* window, const QString& journalFolder, std::function<QString()> serverEntry,
               std::function<QString()> connectionString, const QString& deskName = {});
    ~DeskRecord() override;

    // The server in use is changing: the figure becomes a past one.
    void serverChanging();
    // A server pick has ended (start-up's first among them): the figure is
    // read from the server now in use.
    void serverPicked();

    // What the desk keeps of one verdict: its journal line now, a count soon.
    void verdict(const Verdict& verdict);
    // A replay of provisional handouts ended: a journal line for each
    // handout it settled, and the figure read again now.
    void replayEnded(const QList<OfflineReplay::Outcome>& outcomes);

    QLabel* statusLine() const { return m_line; }
    // "Diário não gravado: …" while the journal cannot write, else empty.
    // It belongs on the window's status line, which the window composes.
    QString journalNotice() const;

Q_SIGNALS:
    void journalNoticeChanged();

public:
    Journal& journal() { return *m_journal; }
    ProgressCounter& counter() { return *m_counter; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void place();

    QWidget* m_window;
    QLabel* m_line = nullptr;
    std::unique_ptr<Journal> m_journal;
    std::unique_ptr<ProgressCounter> m_counter;
    bool m_databaseLost = false;
    QString m_journalTrouble;
};
