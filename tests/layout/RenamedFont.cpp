/*
 * Returns a copy of a TrueType file whose name table is replaced by a new one naming the given
 * family. It reads the whole file and walks the table directory to find the "name" entry. It
 * appends a newly built table at a 4-byte-aligned end and points that entry's checksum, offset and
 * length at it. An unreadable file, a non-TrueType version, a truncated directory or a missing
 * name table gives an empty array.
 */
#include "layout/RenamedFont.h"

#include <QFile>
#include <QtEndian>

namespace {

// Big-endian reads with no bounds check; callers keep at + 4 within the array.
quint32 u32(const QByteArray& b, int at) {
    return qFromBigEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, int at) {
    return qFromBigEndian<quint16>(b.constData() + at);
}
void put32(QByteArray& b, int at, quint32 v) {
    qToBigEndian(v, b.data() + at);
}
void append16(QByteArray& b, quint16 v) {
    char raw[2];
    qToBigEndian(v, raw);
    b.append(raw, 2);
}

// Zero-pads to whole 4-byte words and sums them as big-endian unsigned values, wrapping modulo
// 2^32.
quint32 tableChecksum(const QByteArray& table) {
    QByteArray padded = table;
    while (padded.size() % 4)
        padded.append('\0');
    quint32 sum = 0;
    for (int i = 0; i < padded.size(); i += 4)
        sum += u32(padded, i);
    return sum;
}

// A format-0 name table with Windows Unicode English records for the family,
// style, full and PostScript names.
QByteArray nameTable(const QString& family) {
    // The PostScript name is the family with spaces removed, for example "My Font" becomes
    // "MyFont".
    QString postScript = family;
    postScript.remove(QLatin1Char(' '));
    const struct {
        quint16 id;
        QString text;
    } records[] = {{1, family}, {2, QStringLiteral("Regular")}, {4, family}, {6, postScript}};
    QByteArray strings;
    QByteArray table;
    append16(table, 0);
    append16(table, 4);
    // The strings start after the 6-byte header and four 12-byte records: 6 + 48 = 54.
    append16(table, quint16(6 + 12 * 4));
    for (const auto& r : records) {
        QByteArray utf16;
        // Each name is stored as big-endian UTF-16 code units.
        for (QChar c : r.text)
            append16(utf16, c.unicode());
        append16(table, 3);      // Windows
        append16(table, 1);      // Unicode BMP
        append16(table, 0x0409); // English
        append16(table, r.id);
        // The length is in bytes, and the offset is relative to the start of the string storage.
        append16(table, quint16(utf16.size()));
        append16(table, quint16(strings.size()));
        strings.append(utf16);
    }
    return table + strings;
}

} // namespace

QByteArray renamedTrueTypeFont(const QString& path, const QString& family) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray font = file.readAll();
    // The version 0x00010000 marks TrueType outlines; any other version is rejected.
    if (font.size() < 12 || u32(font, 0) != 0x00010000)
        return {};
    const int tables = u16(font, 4);
    for (int i = 0; i < tables; ++i) {
        // Directory entries are 16 bytes each and follow the 12-byte offset table.
        const int record = 12 + 16 * i;
        if (record + 16 > font.size())
            return {};
        if (font.mid(record, 4) != "name")
            continue;
        // The new table goes at the end; the old one is simply no longer
        // referenced.
        while (font.size() % 4)
            font.append('\0');
        const QByteArray names = nameTable(family);
        put32(font, record + 4, tableChecksum(names));
        // The offset is the padded end of the file, where the new table is appended next.
        put32(font, record + 8, quint32(font.size()));
        put32(font, record + 12, quint32(names.size()));
        font.append(names);
        return font;
    }
    return {};
}
