#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"
#include "common/StationInput.h"

#include <QFile>
#include <QStringList>
#include <sqlite3.h>

#include <cstdio>
#include <functional>

// The database file, or the log and index beside it, changed under a running
// station as an administrator might change them: a copy restored over it by
// rename or by writing over it in place, the side files deleted. Whatever the
// station showed in green must be in the file for the next reader, and the
// file must stay sound.

namespace {

// A connection of the test's own, opened for one question and closed again,
// so that it never shares a log or index that a later change takes away.
class FreshReader {
public:
    explicit FreshReader(const QString& path) {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr) !=
            SQLITE_OK)
            ADD_FAILURE() << "cannot open " << path.toStdString();
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~FreshReader() { sqlite3_close_v2(m_db); }
    FreshReader(const FreshReader&) = delete;
    FreshReader& operator=(const FreshReader&) = delete;

    // The first column of the first row, or "<error: ...>".
    QString one(const QString& sql, const QString& parameter = QString()) const {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.toUtf8().constData(), -1, &st, nullptr) != SQLITE_OK)
            return QStringLiteral("<error: ") + QString::fromUtf8(sqlite3_errmsg(m_db)) + QLatin1Char('>');
        const QByteArray bound = parameter.toUtf8();
        if (!parameter.isNull())
            sqlite3_bind_text(st, 1, bound.constData(), int(bound.size()), SQLITE_TRANSIENT);
        QString out;
        const int rc = sqlite3_step(st);
        if (rc == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out = text ? QString::fromUtf8(text) : QStringLiteral("<null>");
        } else if (rc == SQLITE_DONE) {
            out = QStringLiteral("<no row>");
        } else {
            out = QStringLiteral("<error: ") + QString::fromUtf8(sqlite3_errmsg(m_db)) + QLatin1Char('>');
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

struct SwapCase {
    const char* name;
    std::function<void(const QString& dbPath)> change;
};

// A complete copy of the file as it is now, laid out afresh (its pages do not
// sit where the file's own pages do).
QString freshCopy(const QString& dbPath) {
    const QString copy = dbPath + QStringLiteral(".restored");
    QFile::remove(copy);
    FreshReader reader(dbPath);
    const QString done = reader.one(QStringLiteral("VACUUM INTO ?"), copy);
    EXPECT_EQ(done.toStdString(), "<no row>");
    return copy;
}

void renameOver(const QString& dbPath) {
    const QString copy = freshCopy(dbPath);
    ASSERT_EQ(::rename(QFile::encodeName(copy).constData(), QFile::encodeName(dbPath).constData()), 0);
}

void copyOver(const QString& dbPath) {
    const QString copy = freshCopy(dbPath);
    QFile from(copy);
    ASSERT_TRUE(from.open(QIODevice::ReadOnly));
    const QByteArray bytes = from.readAll();
    QFile to(dbPath);
    // Written in place: the same file, new contents.
    ASSERT_TRUE(to.open(QIODevice::ReadWrite | QIODevice::Truncate));
    ASSERT_EQ(to.write(bytes), bytes.size());
    to.close();
    QFile::remove(copy);
}

void sideFilesRemoved(const QString& dbPath) {
    ASSERT_TRUE(QFile::remove(dbPath + QStringLiteral("-wal")));
    ASSERT_TRUE(QFile::remove(dbPath + QStringLiteral("-shm")));
}

} // namespace

class EmbeddedFileSwap : public StationFixture, public ::testing::WithParamInterface<SwapCase> {
protected:
    int extraRegistrations() const override { return 12; }

    // Scans the code and keeps it when the station showed it in green.
    void scanAndNote(const QString& code) {
        scan(code);
        const QColor colour = panelColor();
        if (colour == VerdictColors::AcceptedGreen) {
            greens.append(code);
        } else {
            // Anything but green must be the station refusing, not a verdict on the code.
            EXPECT_EQ(colour, VerdictColors::RefusalOrange) << code.toStdString();
            EXPECT_TRUE(remark().startsWith(QStringLiteral("Erro: "))) << remark().toStdString();
            ++refusals;
        }
    }

    void expectEveryGreenInTheFile(const char* when) {
        SCOPED_TRACE(when);
        FreshReader reader(dbPath);
        EXPECT_EQ(reader.one(QStringLiteral("PRAGMA integrity_check")).toStdString(), "ok");
        for (const QString& code : greens) {
            const QString stamp = reader.one(
                QStringLiteral("SELECT pickup_code_checked FROM tbMaratonas_Inscricoes WHERE pickup_code = ?"),
                code);
            EXPECT_FALSE(stamp.startsWith(QLatin1Char('<'))) << code.toStdString() << ": " << stamp.toStdString();
        }
    }

    QStringList greens;
    int refusals = 0;
};

TEST_P(EmbeddedFileSwap, EveryGreenIsInTheFileAndTheFileIsSound) {
    for (int i = 0; i < 3; ++i)
        scanAndNote(LargeCode(i));
    ASSERT_EQ(greens.size(), 3) << "before any change";

    GetParam().change(dbPath);
    for (int i = 3; i < 8; ++i)
        scanAndNote(LargeCode(i));
    // At most the first scan after the change is refused; then the station
    // works on the file as it now is.
    EXPECT_LE(refusals, 1);
    EXPECT_GE(greens.size(), 7);
    expectEveryGreenInTheFile("while the station runs");

    // A second change of the same kind, with commits only the log holds.
    GetParam().change(dbPath);
    for (int i = 8; i < 12; ++i)
        scanAndNote(LargeCode(i));
    EXPECT_GE(greens.size(), 10);
    expectEveryGreenInTheFile("after the second change");

    closeStation();
    expectEveryGreenInTheFile("after the station ended");
}

INSTANTIATE_TEST_SUITE_P(Changes, EmbeddedFileSwap,
                         ::testing::Values(SwapCase{"RenamedOver", renameOver}, SwapCase{"CopiedOver", copyOver},
                                           SwapCase{"SideFilesRemoved", sideFilesRemoved}),
                         [](const ::testing::TestParamInfo<SwapCase>& info) { return std::string(info.param.name); });
