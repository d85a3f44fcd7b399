#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <optional>
#include <vector>

// A strict reader of the journal's CSV, written from RFC 4180 with ';' as the
// separator: records end in CRLF, a quoted field may hold anything and
// doubles its quotes, an unquoted field holds no quote, CR or LF. Returns
// nothing when the text is not such a file, so a half line or a stray quote
// is caught, not mended.
struct JournalCsv {
    bool bom = false;
    std::vector<QStringList> records;

    static std::optional<JournalCsv> parse(const QByteArray& bytes) {
        JournalCsv out;
        qsizetype i = 0;
        if (bytes.startsWith("\xEF\xBB\xBF")) {
            out.bom = true;
            i = 3;
        }
        const qsizetype n = bytes.size();
        while (i < n) {
            QStringList record;
            for (;;) {
                QByteArray field;
                if (i < n && bytes[i] == '"') {
                    ++i;
                    for (;;) {
                        if (i >= n)
                            return std::nullopt; // unterminated quote
                        if (bytes[i] == '"') {
                            if (i + 1 < n && bytes[i + 1] == '"') {
                                field += '"';
                                i += 2;
                                continue;
                            }
                            ++i;
                            break;
                        }
                        field += bytes[i++];
                    }
                } else {
                    while (i < n && bytes[i] != ';' && bytes[i] != '\r' && bytes[i] != '\n') {
                        if (bytes[i] == '"')
                            return std::nullopt;
                        field += bytes[i++];
                    }
                }
                QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                              QStringDecoder::Flag::ConvertInitialBom);
                const QString text = utf8.decode(field);
                if (utf8.hasError())
                    return std::nullopt; // not UTF-8
                record.append(text);
                if (i < n && bytes[i] == ';') {
                    ++i;
                    continue;
                }
                if (i + 1 < n && bytes[i] == '\r' && bytes[i + 1] == '\n') {
                    i += 2;
                    break;
                }
                return std::nullopt; // a record not ended by CRLF
            }
            out.records.push_back(record);
        }
        return out;
    }

    static std::optional<JournalCsv> read(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return std::nullopt;
        return parse(f.readAll());
    }
};
