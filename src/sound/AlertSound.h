#pragma once

#include <QString>

// The desktop's default alert sound, played in place of a sound file that is
// missing or cannot be played: "bell" of the freedesktop sound theme, else its
// "dialog-warning", looked up in the XDG data folders ($XDG_DATA_HOME, then
// $XDG_DATA_DIRS) as the sound theme rules say. Empty when the theme is not
// installed; the caller then uses a beep of its own.
QString DefaultAlertSoundPath();
