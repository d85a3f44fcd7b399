#pragma once

#include <QString>

class Settings;

// The one-line file that remembers which server connected last.
namespace ConnectionChoice {
// <common application data>/Vekta Software/RidgeConn.txt
QString filePath(const Settings& settings);

// The first line of the file, exactly as written (no trimming), or the empty
// text when there is no file or it is empty. Throws AppError when the file
// exists but cannot be read.
QString readFirstLine(const QString& path);

// "2" gives 2, "3" gives 3, anything else 1.
int serverFromLine(const QString& line);

// Replaces the whole file with the choice and CR LF: a new file, mode
// kFileMode, renamed over the old one, so that any operator who may write in
// the folder may replace a choice another operator made. Throws AppError when
// it cannot be written (for example when the folder does not exist: the
// station never creates it).
void write(const QString& path, const QString& choice);
constexpr unsigned kFileMode = 0664;
} // namespace ConnectionChoice
