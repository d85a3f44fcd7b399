#include "layout/ScreenFont.h"
#include "desk/StationFont.h"
#include "db/Connection.h"
#include "layout/RealWindow.h"
#include "layout/RenamedFont.h"
#include "common/TestEnv.h"
#include "db/ConnectionSeal.h"
#include "db/ConnectionCheck.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontDatabase>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <map>
#include <optional>
#include <vector>

namespace {

const QString kCarlitoFile = QStringLiteral("/usr/share/fonts/truetype/crosextra/Carlito-Regular.ttf");

struct Row {
    const char* key;
    std::optional<const char*> value;
    int module = 3;
};

void createConfig(const QString& path, const std::vector<Row>& rows) {
    const QString name = QStringLiteral("layout-font-fixture");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(
            q.exec(QStringLiteral("CREATE TABLE tbConfig (variavel TEXT, valor TEXT, module_id INTEGER)")));
        for (const Row& r : rows) {
            ASSERT_TRUE(q.prepare(
                QStringLiteral("INSERT INTO tbConfig (variavel, valor, module_id) VALUES (?, ?, ?)")));
            q.addBindValue(QString::fromUtf8(r.key));
            q.addBindValue(r.value ? QVariant(QString::fromUtf8(*r.value))
                                   : QVariant(QMetaType(QMetaType::QString)));
            q.addBindValue(r.module);
            ASSERT_TRUE(q.exec());
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// StationWindow's controls plus one of each further kind the loader knows or must
// leave alone, all with distinct designed fonts.
struct FontWindow : RealWindow {
    FontWindow() {
        QWidget* frame = widget("Frame1");
        add(new QRadioButton(frame), "radio");
        add(new QCheckBox(frame), "check");
        add(new QListWidget(frame), "list");
        add(new QPushButton(frame), "button");
        add(new QFrame(frame), "innerFrame");
        for (const DesignFont& f : DesignFonts()) {
            QFont font(QString::fromLatin1(f.family));
            font.setPointSizeF(f.pointSize);
            font.setBold(f.bold);
            widget(f.name)->setFont(font);
        }
        QFont frameFont(QStringLiteral("DejaVu Serif"), 9);
        widget("Frame1")->setFont(frameFont);
    }
    void add(QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        extras.push_back(w);
    }

    // The font of every control by name (inner parts of composite widgets
    // left out), as text so a mismatch reads well.
    std::map<QString, QString> fonts() const {
        std::map<QString, QString> out;
        for (const DesignRect& r : DesignGeometry())
            out[QString::fromLatin1(r.name)] = widget(r.name)->font().toString();
        for (QWidget* w : extras)
            out[w->objectName()] = w->font().toString();
        return out;
    }

    std::vector<QWidget*> extras;
};

// Frames, the shape and every kind the loader does not know keep their font.
bool takesFace(const QString& name) {
    static const QStringList keep{QStringLiteral("Shape1"), QStringLiteral("Frame1"),
                                  QStringLiteral("button"), QStringLiteral("innerFrame")};
    return !keep.contains(name);
}

// Every text-bearing control has the face and its designed size and weight;
// every other control's font is untouched.
void expectFaceApplied(const std::map<QString, QString>& before, const std::map<QString, QString>& after,
                       const QString& face) {
    for (const auto& [name, oldText] : before) {
        const QString& nowText = after.at(name);
        if (takesFace(name)) {
            QFont now, old;
            now.fromString(nowText);
            old.fromString(oldText);
            EXPECT_EQ(now.family(), face) << name.toStdString();
            // Everything but the face is as designed: put the old face back
            // and the fonts must be equal.
            now.setFamilies(old.families());
            EXPECT_EQ(now.toString(), oldText) << name.toStdString();
        } else {
            EXPECT_EQ(nowText, oldText) << name.toStdString();
        }
    }
}

class ScreenFontLoad : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The designed default face, installed under its own name so that
        // the "configured but it is the default" path is really reached.
        const QByteArray msSans = renamedTrueTypeFont(kCarlitoFile, QStringLiteral("MS Sans Serif"));
        ASSERT_FALSE(msSans.isEmpty()) << "Carlito is part of the build dependencies";
        ASSERT_NE(QFontDatabase::addApplicationFontFromData(msSans), -1);
        ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("MS Sans Serif")));
        ASSERT_TRUE(QFontDatabase::families().contains(QStringLiteral("Carlito")));
    }

    void TearDown() override {
        if (cn.State() == adStateOpen)
            cn.Close();
    }

    // As start-up loads it: the face read through the checked connection
    // while none is chosen; given: the connection whose state counts.
    bool load(QWidget* window, const Connection* given = nullptr) {
        const Connection& state = given ? *given : cn;
        return font.load(window, state.State() == adStateOpen, [this] { return ReadConfiguredScreenFace(check); });
    }

    void connectTo(const std::vector<Row>& rows) {
        font = ::ScreenFont();
        const QString path = tmp.file(QStringLiteral("config-%1.db").arg(++databases));
        createConfig(path, rows);
        const QString plain = embeddedConnectionString(path);
        if (cn.State() == adStateOpen)
            cn.Close();
        check.setServer(seal.seal(plain.toLatin1()));
        cn.setConnectionString(plain);
        ASSERT_TRUE(check.run().proceed());
        ASSERT_EQ(cn.State(), adStateOpen);
    }

    RecordingReporter::Scope reporter;
    TempDir tmp;
    int databases = 0;
    ConnectionSeal seal;
    Connection cn;
    ConnectionCheck check{cn, seal};
    ::ScreenFont font;
};

TEST_F(ScreenFontLoad, ConfiguredFaceIsAppliedOnlyWhenInstalledAndNotTheDefault) {
    struct Case {
        const char* what;
        std::vector<Row> rows;
        bool result;
        const char* chosen; // the face kept afterwards
    };
    const Case cases[] = {
        {"no row", {}, false, ""},
        {"row of another module", {{"FXFontName", "Carlito", 2}}, false, ""},
        {"null value", {{"FXFontName", std::nullopt}}, false, ""},
        {"face not installed", {{"FXFontName", "No Such Face 42"}}, false, ""},
        {"installed face", {{"FXFontName", "Carlito"}}, true, "Carlito"},
        {"letter case differs: spelling kept", {{"FXFontName", "cARLITO"}}, true, "cARLITO"},
        {"the default face", {{"FXFontName", "MS Sans Serif"}}, false, "MS Sans Serif"},
        {"the default face spelled otherwise", {{"FXFontName", "ms sans serif"}}, true, "ms sans serif"},
        {"last row wins", {{"FXFontName", "Carlito"}, {"FXFontName", "No Such Face 42"}}, false, ""},
        {"last row wins, installed",
         {{"FXFontName", "No Such Face 42"}, {"FXFontName", "Carlito"}},
         true,
         "Carlito"},
        {"a later null does not replace",
         {{"FXFontName", "Carlito"}, {"FXFontName", std::nullopt}},
         true,
         "Carlito"},
        {"size row changes no size",
         {{"FXFontSize", "99"}, {"FXFontName", "Carlito"}, {"FXFontSize", "7"}},
         true,
         "Carlito"},
        {"key is case-sensitive", {{"fxfontname", "Carlito"}}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        connectTo(c.rows);
        FontWindow win;
        const auto before = win.fonts();

        EXPECT_EQ(load(&win.window), c.result);

        EXPECT_EQ(font.face(), QString::fromUtf8(c.chosen));
        if (c.result)
            expectFaceApplied(before, win.fonts(), QString::fromUtf8(c.chosen));
        else
            EXPECT_EQ(win.fonts(), before);
    }
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(ScreenFontLoad, SecondCallAppliesTheChosenFaceWithoutReadingTheDatabase) {
    connectTo({{"FXFontName", "Carlito"}});
    FontWindow win;
    const auto before = win.fonts();
    ASSERT_TRUE(load(&win.window));

    cn.Execute(QStringLiteral("DROP TABLE tbConfig"));
    FontWindow second;
    EXPECT_TRUE(load(&second.window));
    expectFaceApplied(before, second.fonts(), QStringLiteral("Carlito"));

    // Without the chosen face the query runs, fails on the missing table, and
    // that failure is silent.
    font = ::ScreenFont();
    FontWindow third;
    const auto untouched = third.fonts();
    EXPECT_FALSE(load(&third.window));
    EXPECT_EQ(third.fonts(), untouched);
    EXPECT_TRUE(font.face().isEmpty());
    EXPECT_TRUE(reporter.reports().isEmpty());
}

TEST_F(ScreenFontLoad, ClosedConnectionOrNoWindowGivesFalse) {
    connectTo({{"FXFontName", "Carlito"}});
    FontWindow win;
    const auto before = win.fonts();

    EXPECT_FALSE(load(nullptr));
    Connection other; // never opened: only the given connection's state counts
    EXPECT_FALSE(load(&win.window, &other));
    EXPECT_EQ(win.fonts(), before);
    EXPECT_TRUE(font.face().isEmpty());

    // A given open connection: the query still runs on the shared one.
    EXPECT_TRUE(load(&win.window, &cn));
    EXPECT_EQ(font.face(), QStringLiteral("Carlito"));

    // The state is checked before the kept face is reused.
    cn.Close();
    FontWindow again;
    const auto againBefore = again.fonts();
    EXPECT_FALSE(load(&again.window));
    EXPECT_EQ(again.fonts(), againBefore);
}

} // namespace
