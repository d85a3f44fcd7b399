#pragma once

#include "pickup/Verdict.h"

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <functional>

// The desk's journal: one CSV line per verdict, in a file per local day
// (journal-YYYY-MM-DD.csv), so that after the event a desk lead can tell
// which desk handed out a bib and when, and check a runner's claim against
// what the desk saw.
//
// The file is what a spreadsheet opens as it is: UTF-8 with a byte-order mark
// (without it a pt_PT Excel reads the accents as Latin-1), ';' between fields
// (the list separator of a Portuguese Excel, which splits a double-clicked
// file on it and not on ','), RFC 4180 quoting (a field holding ';', ',', '"',
// CR or LF is quoted, quotes doubled) and CRLF line ends. A field a
// spreadsheet would take for a formula is written as text (see
// asSpreadsheetText). The header line is
// written once, when the file is created.
//
// Each line reaches the file in one write(2) on a descriptor opened with
// O_APPEND, so a crashed station leaves whole lines only; a write the disk cut
// short is cut back to the last whole line. Nothing is ever rewritten.
//
// A journal that cannot write never stops a pickup: the trouble is told once
// (log and the trouble callback) until a line is written again.
class Journal {
public:
    enum class Column { Time, Host, Server, Code, Verdict, Bib, Registration, Group, Error, Members };

    // folder: where the day files go (made if missing). serverEntry: the name
    // of the server entry in use (never a connection string).
    Journal(QString folder, QString hostName, std::function<QString()> serverEntry);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // Appends the verdict's line, stamped with the local time now. Returns
    // whether the whole line reached the file.
    bool record(const Verdict& verdict);
    bool record(const Verdict& verdict, const QDateTime& localTime);
    // How a provisional handout ended at its replay: confirmed on the
    // server, or refused with the conflict's reason (in the error column).
    bool recordSettled(const Verdict& handout, bool confirmed, const QString& reason);
    bool recordSettled(const Verdict& handout, bool confirmed, const QString& reason, const QDateTime& localTime);
    static const QString kConfirmedWord;
    static const QString kRefusedWord;

    // Called once each time the journal starts failing, with what went wrong.
    void setTroubleObserver(std::function<void(const QString&)> observer);
    bool inTrouble() const { return m_inTrouble; }
    QString folder() const { return m_folder; }
    QString fileFor(const QDate& day) const;

    // The folder the journal writes to: the configured one, else the
    // station's data folder.
    static QString defaultFolder(const QString& configured);

    static QString verdictWord(Verdict::Kind kind);
    static QStringList header();
    // The header line. One of its fields is quoted, and not the first: a
    // spreadsheet that guesses the separator from the first quoted field it
    // meets (Gnumeric) then splits the file on ';' as it is opened. No data
    // line starts with a quote (the time comes first), so none is taken
    // for that guess instead.
    static QByteArray headerLine(const QStringList& header);
    // Local civil time, which Calc, Gnumeric and Excel read as a date and time.
    static QString timeText(const QDateTime& localTime);
    static QStringList fields(const Verdict& verdict, const QDateTime& localTime, const QString& hostName,
                              const QString& serverEntry);
    // One CSV line (ending in CRLF) of the given fields, each as
    // asSpreadsheetText writes it.
    static QByteArray csvLine(const QStringList& fields);
    // The field as the file holds it: one "'" before a field that starts
    // with = + - @ tab CR or ', so that no spreadsheet reads it as a formula.
    // The text as given is the field without that one leading "'".
    static QString asSpreadsheetText(const QString& field);
    static constexpr char kSeparator = ';';

private:
    bool write(const QStringList& fields, const QDate& day);
    bool openFor(const QDate& day);
    void closeFile();
    void trouble(const QString& what);

    QString m_folder;
    QString m_host;
    std::function<QString()> m_serverEntry;
    std::function<void(const QString&)> m_troubleObserver;
    int m_fd = -1;
    QDate m_day;
    bool m_inTrouble = false;
};
