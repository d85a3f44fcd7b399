#include "db/ConnectionSeal.h"

#include "db/VolumeSerial.h"
#include "report/AppError.h"
#include "report/ErrorReport.h"

#include <array>
#include <optional>

namespace {
// Room for the longest key a 32-bit serial can give ("-2147483648") and more.
constexpr qsizetype kMaxKeyCodes = 30;

struct Remap {
    int sum;
    int sealed;
};
// Sums that would land on the delete character, on the codes Windows-1252
// leaves unassigned, or on "#" and "$" are moved to the top of the code range.
constexpr std::array<Remap, 8> kRemap{{
    {127, 254},
    {129, 255},
    {35, 253},
    {141, 252},
    {143, 251},
    {144, 250},
    {36, 249},
    {157, 248},
}};

AppError subscriptOutOfRange() {
    return AppError(ErrNo::SubscriptOutOfRange, QStringLiteral("Subscript out of range"));
}

// The key's character codes; throws when there are more than the table holds.
std::array<int, kMaxKeyCodes> keyCodes(const QString& key) {
    if (key.size() > kMaxKeyCodes)
        throw subscriptOutOfRange();
    std::array<int, kMaxKeyCodes> codes{};
    for (qsizetype i = 0; i < key.size(); ++i)
        codes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(key.at(i).toLatin1());
    return codes;
}

// Steps through key positions 1..n, 1..n, ... and hands out their codes. A key
// with no characters has no first position to give.
class KeyCycle {
public:
    KeyCycle(const std::array<int, kMaxKeyCodes>& codes, qsizetype length)
        : m_codes(codes), m_length(length) {}
    int next() {
        if (++m_position > m_length)
            m_position = 1;
        if (m_position > m_length)
            throw subscriptOutOfRange();
        return m_codes[static_cast<std::size_t>(m_position - 1)];
    }

private:
    const std::array<int, kMaxKeyCodes>& m_codes;
    qsizetype m_length;
    qsizetype m_position = 0;
};

// The remap table works both ways: a code that is one of the remapped sums
// stands for the code it was swapped with. As a swap it is its own inverse, so
// every code from 0 to 255 has exactly one sealed form.
int swapped(int code) {
    for (const Remap& r : kRemap) {
        if (r.sum == code)
            return r.sealed;
        if (r.sealed == code)
            return r.sum;
    }
    return code;
}

// Sums past 255 and differences below 0 wrap around the 256 codes. Every sum
// up to 247 seals to the code it always sealed to, and every code of a
// single-byte text seals and unseals under any key.
int sealedCode(int plain, int key) {
    return swapped((plain + key) & 0xFF);
}

int plainCode(int sealed, int key) {
    return (swapped(sealed) - key) & 0xFF;
}
} // namespace

ConnectionSeal::ConnectionSeal(VolumeSerialSource volumes) : m_volumes(std::move(volumes)) {}

ConnectionSeal ConnectionSeal::withKey(const QString& key) {
    ConnectionSeal seal([](const QString&) { return std::optional<quint32>(); });
    seal.m_key = key;
    return seal;
}

ConnectionSeal::ConnectionSeal(ConnectionSeal&& other) noexcept {
    std::lock_guard lock(other.m_mutex);
    m_volumes = std::move(other.m_volumes);
    m_key = std::move(other.m_key);
}

QByteArray ConnectionSeal::seal(const QByteArray& plain) const {
    try {
        const QString key = this->key();
        const auto codes = keyCodes(key);
        KeyCycle cycle(codes, key.size());
        QByteArray sealed(plain.size(), '\0');
        for (qsizetype i = 0; i < plain.size(); ++i) {
            sealed[i] = static_cast<char>(sealedCode(static_cast<unsigned char>(plain.at(i)), cycle.next()));
        }
        return sealed;
    } catch (const AppError& e) {
        ReportError(ReportLabels::Sealing, QStringLiteral("EncriptSerial"), e);
        return {};
    }
}

QByteArray ConnectionSeal::unseal(const QByteArray& sealed) const {
    try {
        const QString key = this->key();
        const auto codes = keyCodes(key);
        KeyCycle cycle(codes, key.size());
        QByteArray plain(sealed.size(), '\0');
        for (qsizetype i = 0; i < sealed.size(); ++i) {
            plain[i] = static_cast<char>(plainCode(static_cast<unsigned char>(sealed.at(i)), cycle.next()));
        }
        return plain;
    } catch (const AppError& e) {
        ReportError(ReportLabels::Sealing, QStringLiteral("DencriptSerial"), e);
        return {};
    }
}

QString ConnectionSeal::key() const {
    std::lock_guard lock(m_mutex);
    return keyLocked();
}

QString ConnectionSeal::keyLocked() const {
    if (m_key.isEmpty()) {
        try {
            QString drive = QStringLiteral("C");
            m_key = volumeKey(drive);
        } catch (const AppError& e) {
            ReportError(ReportLabels::Sealing, QStringLiteral("GetSerialNumber"), e);
        }
    }
    return m_key;
}

QString ConnectionSeal::volumeKey(QString& drive) const {
    try {
        drive = drive.trimmed().left(1) + QStringLiteral(":\\");
        // An unreadable volume is not an error: its serial counts as 0.
        const quint32 serial = m_volumes(drive).value_or(0);
        return QString::number(static_cast<qint32>(serial));
    } catch (const AppError& e) {
        ReportError(ReportLabels::Sealing, QStringLiteral("ObterInfoDrive"), e);
        return {};
    }
}

std::optional<QChar> FirstUnsealableCharacter(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return c;
    return std::nullopt;
}
