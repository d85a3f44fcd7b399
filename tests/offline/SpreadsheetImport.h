#pragma once

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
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

// A CSV file as LibreOffice Calc's text import opens it with the options its
// dialog starts with: comma, semicolon and tab as separators, the character
// set its byte order mark names, "Detect special numbers" off (unless asked
// for), nothing evaluated. Calc is driven headless (soffice --convert-to
// fods) with those options spelled out, since a headless conversion without
// options guesses a legacy character set no operator meets. Cells as
// importWithGnumeric gives them; a date and time is its number of days.
inline ImportedSheet importWithCalc(const QString& csv, const QString& scratchFolder, bool detectSpecialNumbers) {
    ImportedSheet sheet;
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) {
        sheet.why = QStringLiteral("soffice (Debian package libreoffice-calc-nogui) is missing; run "
                                   "scripts/install-deps.sh");
        return sheet;
    }
    QDir().mkpath(scratchFolder);
    QProcess convert;
    convert.setProcessChannelMode(QProcess::MergedChannels);
    const QString options = QStringLiteral("CSV:44/59/9,34,76,1,,0,false,%1,true,false,false")
                                .arg(detectSpecialNumbers ? QStringLiteral("true") : QStringLiteral("false"));
    convert.start(soffice, {QStringLiteral("-env:UserInstallation=file://") + scratchFolder + QStringLiteral("/profile"),
                            QStringLiteral("--headless"), QStringLiteral("--infilter=") + options,
                            QStringLiteral("--convert-to"), QStringLiteral("fods"), QStringLiteral("--outdir"),
                            scratchFolder, csv});
    if (!convert.waitForFinished(180000) || convert.exitCode() != 0) {
        sheet.why = QString::fromUtf8(convert.readAll());
        return sheet;
    }
    QFile out(QDir(scratchFolder).filePath(QFileInfo(csv).completeBaseName() + QStringLiteral(".fods")));
    if (!out.open(QIODevice::ReadOnly)) {
        sheet.why = QStringLiteral("no output: ") + QString::fromUtf8(convert.readAll());
        return sheet;
    }
    QXmlStreamReader reader(&out);
    int row = -1;
    int col = 0;
    while (!reader.atEnd()) {
        reader.readNext();
        if (!reader.isStartElement())
            continue;
        if (reader.qualifiedName() == QLatin1String("table:table-row")) {
            ++row;
            col = 0;
        } else if (reader.qualifiedName() == QLatin1String("table:table-cell")) {
            const auto attrs = reader.attributes();
            const int repeated = std::max(1, attrs.value(QLatin1String("table:number-columns-repeated")).toInt());
            const QString type = attrs.value(QLatin1String("office:value-type")).toString();
            QString value;
            if (type == QLatin1String("date")) {
                const QDateTime t =
                    QDateTime::fromString(attrs.value(QLatin1String("office:date-value")).toString(), Qt::ISODate);
                const QDateTime epoch(QDate(1899, 12, 30), QTime(0, 0), t.timeSpec());
                value = QString::number(double(epoch.msecsTo(t)) / 86400000.0, 'f', 9);
            } else if (!type.isEmpty() && type != QLatin1String("string")) {
                value = attrs.value(QLatin1String("office:value")).toString();
            }
            // The cell's paragraphs, without the file's indentation.
            QStringList paragraphs;
            while (reader.readNextStartElement()) {
                if (reader.qualifiedName() == QLatin1String("text:p"))
                    paragraphs << reader.readElementText(QXmlStreamReader::IncludeChildElements);
                else
                    reader.skipCurrentElement();
            }
            const QString text = paragraphs.join(QLatin1Char('\n'));
            if (!type.isEmpty())
                for (int i = 0; i < repeated && i < 64; ++i)
                    sheet.cells[{row, col + i}] = {type == QLatin1String("string") ? 60 : 40,
                                                   type == QLatin1String("string") ? text : value};
            col += repeated;
        }
    }
    if (reader.hasError())
        sheet.why = reader.errorString();
    return sheet;
}

// The spreadsheets a desk lead opens the desk's CSV files in, each with its
// own default import.
struct SpreadsheetCase {
    const char* name;
    // csv, a scratch folder of the test's.
    ImportedSheet (*open)(const QString& csv, const QString& scratch);
    // Whether that import reads "yyyy-MM-dd HH:mm:ss" as a date and time:
    // Calc's dialog does once "Detect special numbers" is ticked.
    bool readsDateTimes;
    // A text cell shows `text`: Gnumeric takes the journal's leading "'"
    // (which keeps a formula from running) as a mark; Calc, which evaluates
    // nothing by default, shows it.
    bool shows(const QString& cell, const QString& text) const {
        return cell == text || (QLatin1String(name).startsWith(QLatin1String("Calc")) &&
                                cell == QLatin1Char('\'') + text);
    }
};

inline const SpreadsheetCase kSpreadsheets[] = {
    {"Gnumeric", [](const QString& csv, const QString& scratch) {
         QDir().mkpath(scratch);
         return importWithGnumeric(csv, scratch + QStringLiteral("/sheet.xml"));
     }, true},
    {"CalcDialogDefaults", [](const QString& csv, const QString& scratch) {
         return importWithCalc(csv, scratch + QStringLiteral("/calc"), false);
     }, false},
    {"CalcSpecialNumbers", [](const QString& csv, const QString& scratch) {
         return importWithCalc(csv, scratch + QStringLiteral("/calc"), true);
     }, true},
};
