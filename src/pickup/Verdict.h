#pragma once

#include <QString>

// What the operator was shown for one Enter in the code field, handed to
// whoever keeps a record of the desk's work (the journal, the progress
// counter) once the panel has been painted and before the sound plays.
struct Verdict {
    enum class Kind {
        Accepted,         // stamped now (registration or whole group)
        Reshown,          // Enter again on the last accepted code: no stamp
        AlreadyCollected, // red, with the earlier pickup's time
        Cancelled,        // refused: the registration is cancelled
        NotFound,         // refused: no valid registration or group has the code
        Error,            // orange "Erro: ..."
    };

    Kind kind = Kind::Error;
    QString code;      // the code as looked up (blanks around it removed)
    bool group = false; // the code is a group's; id is then the group's id
    QString bib;       // the bib shown ("GRUPO" for a group), empty if none
    QString id;        // registration or group id shown, empty if none
    QString errorText; // the description after "Erro: " for errors
};
