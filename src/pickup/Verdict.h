#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// What the desk decided for one Enter in the code field: everything the panel
// shows, the journal keeps and the log needs, and nothing that needs a widget.
struct Verdict {
    enum class Kind {
        Accepted,         // stamped now (registration or whole group)
        Reshown,          // Enter again on the last accepted code: no stamp
        AlreadyCollected, // red, with the earlier pickup's time
        Cancelled,        // refused: the registration is cancelled
        NotFound,         // refused: no valid registration or group has the code
        InDoubt,          // the stamp was sent and its answer lost: nothing may be handed out yet
        Error,            // orange "Erro: ..."
        Undone,           // this desk's last handout was undone: take the bib back
    };

    Kind kind = Kind::Error;
    QString code;       // the code as looked up (blanks around it removed)
    bool group = false; // the code is a group's; id is then the group's id
    QString bib;        // the bib shown ("GRUPO" for a group), empty if none
    QString id;         // registration or group id shown, empty if none

    // The registration's fields as shown; for a group, raceType holds the
    // group's name and the others are empty.
    QString race, raceType, name, birthDate, email, groupName;

    QDateTime stampedAt; // the earlier pickup's time (AlreadyCollected)
    QString remark;      // the remark line as the operator reads it
    QString errorText;   // Error and InDoubt: the operator's text (after "Erro: " for errors)
    QString detail;      // the driver's or engine's own words, for the log only
    // The stamp's answer was lost and the desk found out afterwards that it
    // had committed.
    bool confirmedAfterFailure = false;
    // Decided from the desk's copy of the event while no server answered:
    // an accepted one waits in the desk's outbox until a server takes it.
    bool provisional = false;
    // Error: no server answered, and nothing was sent that could have stamped
    // (the failure came before the stamp): the desk may decide from its copy.
    bool unreachable = false;
    // Accepted live: the token the committed stamp carries (empty where the
    // database keeps none), so the desk knows the stamp as its own.
    QString stampToken;
    // A group: its members' bibs, where the desk knows them (the journal's).
    QStringList memberBibs;
    // Accepted live group, stamped with a token: each member's stamp as it
    // was before the group's, which an undo gives back.
    struct MemberStamp {
        QString id;
        QDateTime stampedAt; // invalid: uncollected
        QString token;
    };
    QList<MemberStamp> membersBefore;
    // The operator chose the registration from the desk's search instead of
    // scanning its code: the panel asks for the runner's identity document.
    bool foundBySearch = false;
    // Accepted provisional: its entry in the desk's outbox (an undo takes it
    // out before any server has it).
    qint64 handoutSeq = 0;

    bool showsRegistration() const {
        return !group && (kind == Kind::Accepted || kind == Kind::Reshown || kind == Kind::AlreadyCollected ||
                          kind == Kind::Undone);
    }
    bool showsGroup() const {
        return group && (kind == Kind::Accepted || kind == Kind::Reshown || kind == Kind::AlreadyCollected ||
                         kind == Kind::Undone);
    }
};

Q_DECLARE_METATYPE(Verdict)
