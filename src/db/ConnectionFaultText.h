#pragma once

#include "db/OperatorMessages.h"

#include <QDateTime>
#include <QString>

// The status line's words for a server that could not be opened, when the
// cause is one an installer can fix: the line names the server's label and
// host as configured, what is wrong, and what to do. While the desk decides
// from its copy, the same line says that handouts are provisional, and
// since when, so that the cause and the mode never read as two stories: a
// server that answered and refused is named first ("Principal recusou …:
// entregas PROVISÓRIAS desde 17:11 — chame o técnico"); one never reached
// keeps the desk's usual "SEM SERVIDOR desde …", the cause in brackets.
namespace ConnectionFaultText {

struct Situation {
    OperatorMessages::Fault fault = OperatorMessages::Fault::None;
    QString server;     // the entry's label: "Principal"
    QString host;       // the data source as configured: "sql01", "10.0.0.5,1433", "sql01\EVENTO"
    bool fromCopy = false;
    QDateTime since;    // this desk's time it began to decide from the copy
};

// True for the faults the line names: a refused login, nothing listening at
// that host and port, an unknown host, encryption required but not offered,
// a login that timed out.
bool named(OperatorMessages::Fault fault);

// The line's text; empty when the fault is not one the line names.
// localNow: the desk's time, to leave the day out of a moment of today.
QString line(const Situation& situation, const QDateTime& localNow);

// For a host written "name:port": how to write it ("a porta escreve-se com
// vírgula: name,port"); empty for any other host.
QString colonPortHint(const QString& host);

} // namespace ConnectionFaultText
