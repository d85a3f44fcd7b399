#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QXmlStreamReader>
#include <map>
#include <optional>
#include <utility>

// A CSV file as Gnumeric's default import opens it (ssconvert with no
// import options, as a double-click does): the cells by (row, column), each
// with its value type (60 text, 40 number: a date is a number) and its text.
struct ImportedSheet {
    std::map<std::pair<int, int>, std::pair<int, QString>> cells;
    QString why; // empty when the file was imported
    int columnsOfRow(int row) const {
        int n = 0;
        for (const auto& [at, cell] : cells)
            if (at.first == row)
                n = std::max(n, at.second + 1);
        return n;
    }
    std::pair<int, QString> at(int row, int column) const {
        const auto it = cells.find({row, column});
        return it == cells.end() ? std::pair<int, QString>{0, QString()} : it->second;
    }
};

inline ImportedSheet importWithGnumeric(const QString& csv, const QString& scratchXml) {
    ImportedSheet sheet;
    const QString ssconvert = QStandardPaths::findExecutable(QStringLiteral("ssconvert"));
    if (ssconvert.isEmpty()) {
        sheet.why = QStringLiteral("ssconvert (Debian package gnumeric) is missing; run scripts/install-deps.sh");
        return sheet;
    }
    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    convert.start(ssconvert, {csv, scratchXml, QStringLiteral("-T"), QStringLiteral("Gnumeric_XmlIO:sax:0")});
    if (!convert.waitForFinished(120000) || convert.exitCode() != 0) {
        sheet.why = QString::fromUtf8(convert.readAll());
        return sheet;
    }
    QFile out(scratchXml);
    if (!out.open(QIODevice::ReadOnly)) {
        sheet.why = QStringLiteral("no output");
        return sheet;
    }
    QXmlStreamReader reader(&out);
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement() && reader.name() == QLatin1String("Cell")) {
            const int row = reader.attributes().value(QLatin1String("Row")).toInt();
            const int col = reader.attributes().value(QLatin1String("Col")).toInt();
            const int type = reader.attributes().value(QLatin1String("ValueType")).toInt();
            sheet.cells[{row, col}] = {type, reader.readElementText()};
        }
    }
    if (reader.hasError())
        sheet.why = reader.errorString();
    return sheet;
}
