#include "db/Connection.h"
#include "db/ConnectionCheck.h"
#include "desk/DeskCore.h"
#include "pickup/PickupQueries.h"
#include "pickup/StatementHook.h"
#include "pickup/StationFixture.h"
#include "panel/VerdictColors.h"
#include "station/StationWindow.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <cstdio>
#include <sqlite3.h>

// Hundreds of scans through the real window, with faults injected at random
// moments of the handler. After every verdict:
//   green       <=> the registration or group on the panel is stamped with
//                   this verdict's time (a fresh stamp made during the scan, or
//                   for a re-show the stamp of the accepted verdict it repeats)
//   red, orange <=> nothing was stamped by the station
// and the verdict observer was told once, agreeing with the panel.

namespace {
constexpr int kScans = 400;
constexpr int kLargeCount = 360;
constexpr int kGroups = 20;
constexpr int kGroupMembersFrom = 300; // LargeCode(300..359) belong to the groups
const char* const kMarkerTime = "2001-01-01 00:00:00";

enum class Fault { None, Lock, Refusal, ClosedConnection, FileGone, OtherStation, FileSwap, SideFilesGone };
enum class Point { BeforeScan, FirstStatement, Lookup, Stamp, GroupStamp };

// Points in the order of the enum: 0 before the scan, 1 its first statement,
// 2 the lookup, 3 a stamp, 4 a group's stamp.
const char* faultName(Fault f) {
    switch (f) {
    case Fault::None:
        return "none";
    case Fault::Lock:
        return "lock";
    case Fault::Refusal:
        return "error";
    case Fault::ClosedConnection:
        return "connection closed";
    case Fault::FileGone:
        return "database file gone";
    case Fault::OtherStation:
        return "other station stamps first";
    case Fault::FileSwap:
        return "file swap";
    case Fault::SideFilesGone:
        return "log and index removed";
    }
    return "?";
}

// A raw connection of the test's own, for reading the truth and for changes
// made as another program would.
struct Raw {
    explicit Raw(sqlite3* c) : db(c) {}
    sqlite3* db;

    bool exec(const QString& sql, QString* error = nullptr) const {
        char* message = nullptr;
        const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) == SQLITE_OK;
        if (!ok && error)
            *error = QString::fromUtf8(message ? message : "");
        sqlite3_free(message);
        return ok;
    }

    // Every row of a two-column query, key -> text (NULL as a null QString).
    std::map<qint64, QString> rows(const char* sql) const {
        std::map<qint64, QString> out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sqlite3_errmsg(db);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            out[sqlite3_column_int64(st, 0)] = text ? QString::fromUtf8(text) : QString();
        }
        sqlite3_finalize(st);
        return out;
    }
};

struct Stamps {
    std::map<qint64, QString> registrations, groups;
};

using Panel = std::array<QString, 7>;
const char* const kResultFields[] = {"FXDorsal_No",       "FXProva", "FXProva_Tipo", "FXnome_union",
                                     "FXdata_nascimento", "FXemail", "FXgrupo"};

struct Accepted {
    Panel panel;
    bool group = false;
    qint64 id = 0;
    QString time;
};
} // namespace

class RandomFaults : public StationFixture {
protected:
    int extraRegistrations() const override { return kLargeCount; }
    // The count reads on a connection of its own, now at moments of its own
    // after each verdict: a fault planned for a scan's statement must meet
    // the scan's, and the file swaps must meet the desk's connection alone.
    bool countsProgress() const override { return false; }

    QMetaObject::Connection observed;

    void SetUp() override {
        StationFixture::SetUp();
        openOwnConnections();
        addGroups();
        mapPanelsToRows();
        observed = QObject::connect(desk.get(), &Desk::verdict,
                                    [this](const Verdict& v) { verdicts.push_back(v); });
        StatementHook::set([this](sqlite3* connection, const QString& sql) { onStatement(connection, sql); });
    }

    void TearDown() override {
        StatementHook::set({});
        QObject::disconnect(observed);
        if (fileMoved)
            QFile::rename(dbPath + QStringLiteral(".away"), dbPath);
        checker.reset();
        checkerLock.reset();
        holder.reset();
        StationFixture::TearDown();
    }

    // The test's own connections never checkpoint: a checkpoint from another
    // connection of this process would look to the station like its file
    // written over from outside.
    void openOwnConnections() {
        holder = std::make_unique<WriteLock>(dbPath);
        checkerLock = std::make_unique<WriteLock>(dbPath);
        checker.emplace(checkerLock->connection());
        sqlite3_wal_autocheckpoint(holder->connection(), 0);
        sqlite3_wal_autocheckpoint(checkerLock->connection(), 0);
    }

    // An administrator restores a complete copy of the file (laid out afresh)
    // by renaming it over the file or by writing it over the file in place,
    // or deletes the write-ahead log and its index. The test's own
    // connections are closed first, so that only the station's connection
    // meets the change.
    void swapFile() {
        checker.reset();
        checkerLock.reset();
        holder.reset();
        swapped = true;
        if (plan == Fault::SideFilesGone) {
            // The last connection to close on the file (the progress
            // counter's, between its counts) removes the log and index
            // itself: remove what is there; with neither, nothing was injected.
            const bool wal = QFile::remove(dbPath + QStringLiteral("-wal"));
            const bool shm = QFile::remove(dbPath + QStringLiteral("-shm"));
            if (!wal && !shm)
                planDone = false;
            return;
        }
        const QString copy = dbPath + QStringLiteral(".restored");
        QFile::remove(copy);
        {
            WriteLock reader(dbPath);
            Raw raw(reader.connection());
            QString error;
            if (!raw.exec(QStringLiteral("VACUUM INTO '") + copy + QStringLiteral("'"), &error))
                ADD_FAILURE() << "no copy: " << error.toStdString();
        }
        if (swapByRename) {
            if (::rename(QFile::encodeName(copy).constData(), QFile::encodeName(dbPath).constData()) != 0)
                ADD_FAILURE() << "rename over failed";
        } else {
            QFile from(copy), to(dbPath);
            if (!from.open(QIODevice::ReadOnly) || !to.open(QIODevice::ReadWrite | QIODevice::Truncate))
                ADD_FAILURE() << "copy over failed";
            to.write(from.readAll());
            to.close();
            QFile::remove(copy);
        }
    }

    void addGroups() {
        const auto validade = checker->rows("SELECT 0, validade FROM tbMaratonas_Grupos WHERE grupo_id = 1");
        for (int g = 0; g < kGroups; ++g) {
            const QString id = QString::number(900 + g);
            ASSERT_TRUE(
                checker->exec(QStringLiteral("INSERT INTO tbMaratonas_Grupos (grupo_id, descrit, pickup_code, "
                                             "pickup_code_checked, validade) VALUES (%1, 'Equipa %2', "
                                             "'EQ-%2', NULL, '%3')")
                                  .arg(id, QString::number(g), validade.at(0))));
            for (int m = 0; m < 3; ++m)
                ASSERT_TRUE(
                    checker->exec(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET grupo_id = %1 WHERE "
                                                 "pickup_code = '%2'")
                                      .arg(id, LargeCode(kGroupMembersFrom + g * 3 + m))));
            groupCodes.append(QStringLiteral("EQ-") + QString::number(g));
        }
    }

    // Which row a panel shows: registrations by bib and name, groups by name.
    void mapPanelsToRows() {
        for (const auto& [id, key] :
             checker->rows("SELECT inscricao_id, COALESCE(CAST(dorsal_no AS TEXT), 'N/A') || '|' || "
                           "COALESCE(nome_union, '') FROM tbMaratonas_Inscricoes"))
            registrationByPanel.insert(key, id);
        for (const auto& [id, name] : checker->rows("SELECT grupo_id, descrit FROM tbMaratonas_Grupos"))
            groupByName.insert(name, id);
        for (const auto& [group, member] : checker->rows(
                 "SELECT inscricao_id, grupo_id FROM tbMaratonas_Inscricoes WHERE grupo_id IS NOT NULL"))
            membersOf[member.toLongLong()].push_back(group);
    }

    Stamps stamps() const {
        return {checker->rows("SELECT inscricao_id, pickup_code_checked FROM tbMaratonas_Inscricoes"),
                checker->rows("SELECT grupo_id, pickup_code_checked FROM tbMaratonas_Grupos")};
    }

    Panel shown() const {
        Panel p;
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = text(kResultFields[i]);
        return p;
    }

    // Runs on the station's database thread, at the start of each statement.
    void onStatement(sqlite3* connection, const QString& sql) {
        if ((holder && connection == holder->connection()) || (checker && connection == checker->db))
            return;
        // A locked database fails in milliseconds instead of seconds.
        sqlite3_busy_timeout(connection, 30);
        if (planDone || plan == Fault::None || point == Point::BeforeScan)
            return;
        const bool lookup = StatementHook::sameStatement(sql, PickupQueries::Registration);
        const bool groupStamp = StatementHook::sameStatement(sql, PickupQueries::StampGroupMarked);
        const bool stamp =
            groupStamp || StatementHook::sameStatement(sql, PickupQueries::StampRegistrationMarked);
        const bool here = point == Point::FirstStatement || (point == Point::Lookup && lookup) ||
                          (point == Point::Stamp && stamp) || (point == Point::GroupStamp && groupStamp);
        if (!here)
            return;
        planDone = true;
        switch (plan) {
        case Fault::Lock:
            holder->take();
            break;
        case Fault::FileGone:
            fileMoved = QFile::rename(dbPath, dbPath + QStringLiteral(".away"));
            break;
        case Fault::FileSwap:
        case Fault::SideFilesGone:
            swapFile();
            break;
        case Fault::OtherStation: {
            const QString table =
                groupStamp ? QStringLiteral("tbMaratonas_Grupos") : QStringLiteral("tbMaratonas_Inscricoes");
            QString error;
            if (!checker->exec(QStringLiteral("UPDATE ") + table +
                                   QStringLiteral(" SET pickup_code_checked = '") +
                                   QLatin1String(kMarkerTime) + QStringLiteral("' WHERE pickup_code = '") +
                                   scanned + QStringLiteral("' AND pickup_code_checked IS NULL"),
                               &error))
                ADD_FAILURE() << "the other station's stamp failed: " << error.toStdString();
            break;
        }
        default:
            break;
        }
    }

    QString pickCode(std::mt19937& rng) {
        auto chance = [&rng](int percent) { return int(rng() % 100) < percent; };
        if (chance(8))
            return QString();
        if (chance(10) && !lastEntered.isEmpty())
            return lastEntered;
        if (chance(10) && !used.isEmpty())
            return used.at(int(rng() % used.size()));
        if (chance(12))
            return groupCodes.at(int(rng() % groupCodes.size()));
        if (chance(8))
            return LargeCode(kGroupMembersFrom + int(rng() % (kGroups * 3)));
        if (chance(8)) {
            const QString refusals[] = {codes.unknown,        codes.cancelled, codes.expired, codes.collected,
                                        codes.groupCollected, codes.noBib,     codes.group};
            return refusals[rng() % std::size(refusals)];
        }
        return LargeCode(nextFresh++ % kGroupMembersFrom);
    }

    void planFault(std::mt19937& rng) {
        plan = Fault::None;
        planDone = false;
        if (rng() % 100 >= 45)
            return;
        const Fault kinds[] = {Fault::Lock,         Fault::Refusal,  Fault::ClosedConnection, Fault::FileGone,
                               Fault::OtherStation, Fault::FileSwap, Fault::SideFilesGone};
        plan = kinds[rng() % std::size(kinds)];
        switch (plan) {
        case Fault::Lock: {
            const Point points[] = {Point::BeforeScan, Point::Lookup, Point::Stamp};
            point = points[rng() % std::size(points)];
            if (point == Point::BeforeScan) {
                holder->take();
                planDone = true;
            }
            break;
        }
        case Fault::Refusal: {
            // On a registration's own stamp, on a group's, or on the members'
            // after the group's own stamp succeeded.
            const char* const triggers[] = {
                "CREATE TRIGGER fault BEFORE UPDATE ON tbMaratonas_Inscricoes WHEN NEW.grupo_id IS NULL "
                "BEGIN SELECT RAISE(ABORT, 'injected fault'); END",
                "CREATE TRIGGER fault BEFORE UPDATE ON tbMaratonas_Grupos "
                "BEGIN SELECT RAISE(ABORT, 'injected fault'); END",
                "CREATE TRIGGER fault BEFORE UPDATE ON tbMaratonas_Inscricoes WHEN NEW.grupo_id IS NOT NULL "
                "BEGIN SELECT RAISE(ABORT, 'injected fault'); END",
            };
            QString error;
            ASSERT_TRUE(checker->exec(QLatin1String(triggers[rng() % std::size(triggers)]), &error))
                << error.toStdString();
            point = Point::BeforeScan;
            planDone = true;
            break;
        }
        case Fault::ClosedConnection:
            // Still closed when no lookup has run since the last time.
            desk->core().runOnDesk([this] {
                if (desk->servers().connection().State() == adStateOpen)
                    desk->servers().connection().Close();
            });
            settle();
            point = Point::BeforeScan;
            planDone = true;
            break;
        case Fault::FileGone:
            point = rng() % 2 ? Point::Lookup : Point::GroupStamp;
            break;
        case Fault::OtherStation:
            point = Point::Stamp;
            break;
        case Fault::FileSwap:
        case Fault::SideFilesGone: {
            swapByRename = rng() % 2;
            const Point points[] = {Point::FirstStatement, Point::Lookup, Point::Stamp, Point::GroupStamp};
            point = points[rng() % std::size(points)];
            break;
        }
        case Fault::None:
            break;
        }
    }

    void undoFault() {
        if (swapped) {
            // The check the station makes before every use of the database
            // meets the new file before the test's own readers open it again
            // (a reader opening it first would replay the old log onto it).
            // On the desk's thread, where the connection lives.
            bool checked = false;
            ConnectionCheck* check = &desk->servers().check();
            desk->core().runOnDesk([check] { check->run(); }, [&checked] { checked = true; });
            while (!checked)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            openOwnConnections();
            swapped = false;
        }
        if (holder->held())
            holder->release();
        if (fileMoved) {
            ASSERT_TRUE(QFile::rename(dbPath + QStringLiteral(".away"), dbPath));
            fileMoved = false;
        }
        if (plan == Fault::Refusal) {
            ASSERT_TRUE(checker->exec(QStringLiteral("DROP TRIGGER fault")));
        }
    }

    static QString now() {
        return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    }

    std::unique_ptr<WriteLock> holder;      // holds the write lock when told to
    std::unique_ptr<WriteLock> checkerLock; // owns the checker's connection
    std::optional<Raw> checker;
    QStringList groupCodes;
    QHash<QString, qint64> registrationByPanel; // "bib|name" -> inscricao_id
    QHash<QString, qint64> groupByName;
    std::map<qint64, std::vector<qint64>> membersOf; // grupo_id -> inscricao_ids
    std::vector<Verdict> verdicts;

    std::atomic<Fault> plan{Fault::None};
    std::atomic<Point> point{Point::BeforeScan};
    std::atomic<bool> planDone{false};
    std::atomic<bool> fileMoved{false};
    bool swapByRename = false;
    std::atomic<bool> swapped{false};
    QString scanned;
    QString lastEntered;
    QStringList used;
    int nextFresh = 0;
};

TEST_F(RandomFaults, GreenIfAndOnlyIfStamped) {
    std::random_device device;
    const unsigned seed = qEnvironmentVariableIsSet("PICKUP_FAULT_SEED")
                              ? unsigned(qgetenv("PICKUP_FAULT_SEED").toULong())
                              : device();
    std::cout << "seed " << seed << " (PICKUP_FAULT_SEED=" << seed << " replays this run)\n";
    std::mt19937 rng(seed);

    std::optional<Accepted> lastAccepted;
    std::map<Fault, int> injected, bit;
    int checked = 0, greens = 0, reshows = 0, silent = 0;

    for (int step = 0; step < kScans; ++step) {
        const QString entered = pickCode(rng);
        scanned = entered;
        planFault(rng);
        const Fault fault = plan;
        const Stamps before = stamps();
        verdicts.clear();
        sounds.clear();
        const QString t0 = now();
        scan(entered);
        const QString t1 = now();
        const bool faultHappened = planDone;
        undoFault();
        if (faultHappened)
            ++injected[fault];
        const Stamps after = stamps();
        lastEntered = entered;
        if (!entered.isEmpty())
            used.append(entered);

        const std::string where = "step " + std::to_string(step) + ", code '" + entered.toStdString() +
                                  "', fault " + faultName(fault) + " at point " +
                                  std::to_string(int(point.load())) +
                                  (faultHappened || fault == Fault::None ? "" : " (not reached)");
        SCOPED_TRACE(where);

        // What the station changed; a row the other station stamped is theirs.
        std::map<qint64, QString> changedRegistrations, changedGroups;
        for (const auto& [id, value] : after.registrations)
            if (before.registrations.at(id) != value)
                changedRegistrations[id] = value;
        for (const auto& [id, value] : after.groups)
            if (before.groups.at(id) != value && value != QLatin1String(kMarkerTime))
                changedGroups[id] = value;
        std::erase_if(changedRegistrations,
                      [](const auto& kv) { return kv.second == QLatin1String(kMarkerTime); });
        const bool stampedNow = !changedRegistrations.empty() || !changedGroups.empty();

        const QColor colour = panelColor();
        const Panel panel = shown();
        if (colour == VerdictColors::AcceptedGreen) {
            ASSERT_EQ(verdicts.size(), 1u);
            EXPECT_EQ(sounds, QStringList{QStringLiteral("OK.wav")});
            if (stampedNow) {
                // A fresh stamp, of exactly what the panel shows, at this time.
                Accepted a{panel, false, 0, QString()};
                if (panel[0] == QStringLiteral("GRUPO")) {
                    ASSERT_TRUE(groupByName.contains(panel[2])) << panel[2].toStdString();
                    a.group = true;
                    a.id = groupByName.value(panel[2]);
                    ASSERT_EQ(changedGroups.size(), 1u);
                    ASSERT_EQ(changedGroups.begin()->first, a.id);
                    a.time = changedGroups.begin()->second;
                    // Every member, and nothing else, stamped in this scan by
                    // the one members' statement (its clock reading may lie
                    // a few milliseconds after the group's own).
                    const std::vector<qint64>& members = membersOf[a.id];
                    EXPECT_EQ(changedRegistrations.size(), members.size());
                    for (const auto& [m, value] : changedRegistrations)
                        EXPECT_NE(std::find(members.begin(), members.end(), m), members.end())
                            << "registration " << m << " is not a member";
                    for (qint64 m : members) {
                        const QString& memberTime = after.registrations.at(m);
                        EXPECT_EQ(memberTime, after.registrations.at(members.front())) << "member " << m;
                        EXPECT_GE(memberTime, a.time) << "member " << m;
                        EXPECT_LE(memberTime.left(19), t1) << "member " << m;
                    }
                } else {
                    const QString key = panel[0] + QLatin1Char('|') + panel[3];
                    ASSERT_EQ(registrationByPanel.count(key), 1) << key.toStdString();
                    a.id = registrationByPanel.value(key);
                    EXPECT_TRUE(changedGroups.empty());
                    ASSERT_EQ(changedRegistrations.size(), 1u);
                    ASSERT_EQ(changedRegistrations.begin()->first, a.id);
                    a.time = changedRegistrations.begin()->second;
                    EXPECT_TRUE(before.registrations.at(a.id).isNull());
                }
                EXPECT_GE(a.time, t0.left(19)) << a.time.toStdString();
                EXPECT_LE(a.time.left(19), t1) << a.time.toStdString();
                EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Accepted);
                EXPECT_EQ(verdicts[0].group, a.group);
                EXPECT_EQ(verdicts[0].id, QString::number(a.id));
                lastAccepted = a;
                ++greens;
            } else {
                // A re-show: the last accepted result, still stamped with its time.
                ASSERT_TRUE(lastAccepted.has_value()) << "green with nothing accepted";
                EXPECT_EQ(panel, lastAccepted->panel);
                EXPECT_EQ(lastAccepted->group ? after.groups.at(lastAccepted->id)
                                              : after.registrations.at(lastAccepted->id),
                          lastAccepted->time);
                EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Reshown);
                EXPECT_EQ(verdicts[0].id, QString::number(lastAccepted->id));
                ++reshows;
            }
        } else if (colour == VerdictColors::CollectedRed || colour == VerdictColors::RefusalOrange) {
            EXPECT_FALSE(stampedNow);
            ASSERT_EQ(verdicts.size(), 1u);
            const bool error = remark().startsWith(QStringLiteral("Erro: "));
            if (colour == VerdictColors::CollectedRed)
                EXPECT_EQ(verdicts[0].kind, Verdict::Kind::AlreadyCollected);
            else if (error)
                EXPECT_EQ(verdicts[0].kind, Verdict::Kind::Error);
            else
                EXPECT_TRUE(verdicts[0].kind == Verdict::Kind::Cancelled ||
                            verdicts[0].kind == Verdict::Kind::NotFound);
            EXPECT_EQ(sounds, error ? QStringList() : QStringList{QStringLiteral("error.wav")});
            if (error)
                ++bit[fault];
            else
                lastAccepted.reset(); // a refusal leaves nothing to re-show
        } else {
            // No verdict: only an empty Enter with nothing accepted to show.
            EXPECT_EQ(colour, VerdictColors::EmptyGrey);
            EXPECT_TRUE(entered.trimmed().isEmpty());
            EXPECT_FALSE(lastAccepted.has_value());
            EXPECT_FALSE(stampedNow);
            EXPECT_TRUE(verdicts.empty());
            EXPECT_TRUE(sounds.isEmpty());
            ++silent;
        }
        ++checked;
        if (HasFatalFailure())
            return;
    }

    int injectedTotal = 0, bitTotal = 0;
    std::cout << "verdicts checked: " << checked - silent << " (of " << checked << " Enters; " << greens
              << " fresh stamps, " << reshows << " re-shows, " << silent << " with nothing to show)\n";
    for (Fault f :
         {Fault::Lock, Fault::Refusal, Fault::ClosedConnection, Fault::FileGone, Fault::OtherStation,
          Fault::FileSwap, Fault::SideFilesGone}) {
        std::cout << "  " << faultName(f) << ": injected " << injected[f] << ", ended in an error " << bit[f]
                  << "\n";
        injectedTotal += injected[f];
        bitTotal += bit[f];
        EXPECT_GT(injected[f], 0) << faultName(f);
    }
    std::cout << "faults injected: " << injectedTotal << ", verdicts that were errors: " << bitTotal << "\n";
    const auto integrity = checker->rows("SELECT 0, integrity_check FROM pragma_integrity_check");
    ASSERT_EQ(integrity.size(), 1u);
    EXPECT_EQ(integrity.begin()->second.toStdString(), "ok");
    EXPECT_GT(greens, 0);
    EXPECT_GT(reshows, 0);
    EXPECT_GT(bit[Fault::Lock] + bit[Fault::Refusal] + bit[Fault::FileGone], 0);
}
