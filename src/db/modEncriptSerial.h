#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Seals the connection string kept for reconnects with a per-character shift
// keyed by the serial number of the system volume. This is obfuscation, not
// protection: the key is on the same machine, and the plain string also
// lives in the open Connection and in the driver for as long as they are
// connected. It keeps the password out of plain sight in the station's own
// copy, nothing more. Sealed texts are byte strings: every code from 0 to 255
// must survive unchanged.

// The key: the volume serial as signed decimal text; empty until first needed,
// then kept for the life of the process.
extern QString strSerialKey;

QByteArray EncriptSerial(const QByteArray& plain);
QByteArray DencriptSerial(const QByteArray& sealed);
QString GetSerialNumber();
// Uses the first non-blank character of drive as the drive letter and rewrites
// drive to its root path ("C:\").
QString ObterInfoDrive(QString& drive);

// Sealing works on single-byte text (codes 0 to 255). The first character of
// text that lies beyond it, if any: such a text cannot be sealed unchanged.
std::optional<QChar> FirstUnsealableCharacter(const QString& text);
