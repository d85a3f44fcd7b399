#pragma once

#include "db/VolumeSerial.h"

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>

// Seals the connection string kept for reconnects with a per-character shift
// keyed by the serial number of the system volume. This is obfuscation, not
// protection: the key is on the same machine, and the plain string also
// lives in the open Connection and in the driver for as long as they are
// connected. It keeps the password out of plain sight in the station's own
// copy, nothing more. Sealed texts are byte strings: every code from 0 to 255
// must survive unchanged.
//
// A failure (a key the cycle cannot hold, a volume that cannot be asked) is
// reported under the sealing label and gives an empty text.
class ConnectionSeal {
public:
    // The key is the system volume's serial as signed decimal text, asked of
    // volumes on first need and kept from then on (an unreadable volume counts
    // as serial 0; a query that throws leaves the key to be asked again).
    explicit ConnectionSeal(VolumeSerialSource volumes = VolumeSerialNumber);
    // A seal with this key, whatever the volume says.
    static ConnectionSeal withKey(const QString& key);

    ConnectionSeal(const ConnectionSeal&) = delete;
    ConnectionSeal& operator=(const ConnectionSeal&) = delete;
    ConnectionSeal(ConnectionSeal&& other) noexcept;
    ConnectionSeal& operator=(ConnectionSeal&&) = delete;

    QByteArray seal(const QByteArray& plain) const;
    QByteArray unseal(const QByteArray& sealed) const;

    // The key, asking the volume when it is not known yet; empty when the
    // volume query failed.
    QString key() const;
    // Uses the first non-blank character of drive as the drive letter,
    // rewrites drive to its root path ("C:\") and gives that volume's key.
    QString volumeKey(QString& drive) const;

private:
    QString keyLocked() const;

    VolumeSerialSource m_volumes;
    mutable std::mutex m_mutex;
    mutable QString m_key;
};

// Sealing works on single-byte text (codes 0 to 255). The first character of
// text that lies beyond it, if any: such a text cannot be sealed unchanged.
std::optional<QChar> FirstUnsealableCharacter(const QString& text);
