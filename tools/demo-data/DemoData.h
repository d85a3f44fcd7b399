#pragma once

#include <QString>
#include <QStringList>

// The codes of a demo database, one per verdict the pickup desk can give.
struct DemoCodes {
    QString valid; // valid, uncollected, with bib, race, race type, name, birth date, e-mail and group
    QStringList moreValid; // at least 50 further valid uncollected registration codes (no group)
    QString noBib;         // valid, uncollected, dorsal_no NULL -> shows "N/A"
    QString noRaceNoGroup; // valid, uncollected, prova_id and grupo_id NULL, nome_union/email/data_nascimento
                           // NULL
    QString cancelled;     // anulado 1, uncollected
    QString cancelledCollected; // anulado 1 and already collected
    QString cancelledZero;      // anulado 0 explicitly (counts as valid), uncollected
    QString collected;          // already collected on 5 March (current year) at 09:07:00
    QString expired;            // registration past its validade (and no group with that code)
    QString apostrophe; // registration code holding an apostrophe and blanks inside, e.g. "O'NEIL 12 B"
    QString group;      // valid uncollected group with 3 members: one collected, one not, one past validity
    QString groupCollected;  // group already collected (a known time)
    QString groupExpired;    // group past validity
    QString groupEmpty;      // valid uncollected group without members
    QString groupApostrophe; // group code with an apostrophe and blanks inside
    QString sharedCode;      // a code held by BOTH a valid uncollected registration and a valid group
    QString unknown;         // matches nothing
};
// Creates (replacing) a SQLite demo database at path. largeCount 0: the small
// demo set above; otherwise also that many extra valid registrations with codes
// LargeCode(i) for i in [0, largeCount).
DemoCodes createDemoDatabase(const QString& path, int largeCount = 0);
QString LargeCode(int i);

// When the already-collected demo group was collected, as stored.
QString DemoGroupCollectedAt();
