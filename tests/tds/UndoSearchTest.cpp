// The desk's two keys the scanner never sends, over either engine: F2 finds
// a runner without a code in the desk's copy and hands out as a scan would;
// F8, twice, undoes this desk's last handout while its row still carries the
// handout's token, and nothing else.
#include "common/StationInput.h"
#include "common/StationParts.h"
#include "desk/DeskCore.h"
#include "offline/OfflineOutbox.h"
#include "panel/VerdictColors.h"
#include "pickup/DeskScan.h"
#include "station/SearchBox.h"
#include "tds/OfflineDeskFixture.h"
#include "tds/TdsStationFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>

namespace {

template <class Base> class DeskKeys : public OfflineDeskFixture<Base> {
protected:
    // The window on screen and active, so that the keyboard goes where its
    // focus is.
    void SetUp() override {
        Base::SetUp();
        this->window->show();
        QApplication::setActiveWindow(this->window.get());
        this->settle();
    }
    // A key as the keyboard sends it to whatever has the focus.
    void key(int k, const QString& text = QString()) {
        QWidget* to = QApplication::focusWidget();
        EXPECT_TRUE(to) << "nothing has the keyboard";
        if (!to)
            to = codeFieldOf(*this->window);
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(to, &press);
        QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier, text);
        QCoreApplication::sendEvent(to, &release);
        this->settle();
    }
    void type(const QString& text) {
        for (const QChar c : text)
            key(0, QString(c));
    }
    QString notice() const { return noticeOf(*this->window)->text(); }
    SearchBox* searchBox() const { return this->window->template findChild<SearchBox*>(); }
    QListWidget* list() const { return this->window->template findChild<QListWidget*>(QStringLiteral("LSProcura")); }
    QString stampText(const Value& v) const { return v.isNull() ? QString() : v.asText().left(16); }

    void waitForCopy() {
        ASSERT_TRUE(this->waitFor([this] { return this->status().copyAge.isValid(); }, 60000)) << "no copy was taken";
    }
    // F2, the text, and the wait for the list.
    void search(const QString& text) {
        key(Qt::Key_F2);
        ASSERT_FALSE(searchBox()->isHidden());
        type(text);
        ASSERT_TRUE(this->waitFor([this] { return searchBox()->current() && list()->count() > 0; }, 5000))
            << "nothing listed";
    }

    void undoesARegistrationAndAGroupAndNothingMore() {
        const auto& codes = this->codes;
        this->scan(codes.valid);
        ASSERT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();

        // F8 asks; any other key gives the undo up.
        key(Qt::Key_F8);
        EXPECT_TRUE(notice().contains(QStringLiteral("F8"))) << notice().toStdString();
        key(Qt::Key_Escape);
        EXPECT_TRUE(notice().isEmpty());
        key(Qt::Key_F8);
        EXPECT_FALSE(this->registrationStamp(codes.valid).isNull());

        key(Qt::Key_F8);
        ASSERT_EQ(this->panelColor(), VerdictColors::UndoneBlue) << this->remark().toStdString();
        EXPECT_TRUE(this->registrationStamp(codes.valid).isNull());
        EXPECT_TRUE(this->journalText().contains(QStringLiteral("entrega anulada")));
        // Only the last handout, once.
        key(Qt::Key_F8);
        EXPECT_TRUE(notice().startsWith(QStringLiteral("Não há entrega"))) << notice().toStdString();
        // The runner can be handed the bib again.
        this->scan(codes.valid);
        EXPECT_EQ(this->panelColor(), VerdictColors::AcceptedGreen);
        EXPECT_FALSE(this->registrationStamp(codes.valid).isNull());

        // A group whose first member was collected on his own code at 11:00:
        // every member gets back what it had.
        const QString hugoBefore = stampText(this->registrationStamp(QStringLiteral("PK-G01")));
        ASSERT_FALSE(hugoBefore.isEmpty());
        this->scan(codes.group);
        ASSERT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
        ASSERT_NE(stampText(this->registrationStamp(QStringLiteral("PK-G01"))), hugoBefore);
        key(Qt::Key_F8);
        key(Qt::Key_F8);
        ASSERT_EQ(this->panelColor(), VerdictColors::UndoneBlue) << this->remark().toStdString();
        EXPECT_TRUE(this->groupStamp(codes.group).isNull());
        EXPECT_EQ(stampText(this->registrationStamp(QStringLiteral("PK-G01"))), hugoBefore);
        EXPECT_TRUE(this->registrationStamp(QStringLiteral("PK-G02")).isNull());
        EXPECT_TRUE(this->registrationStamp(QStringLiteral("PK-G03")).isNull());
        // The registration handed out before the group is no longer the last.
        key(Qt::Key_F8);
        EXPECT_TRUE(notice().startsWith(QStringLiteral("Não há entrega")));
        EXPECT_FALSE(this->registrationStamp(codes.valid).isNull());
    }

    void refusesOnceAnotherDeskTouchedTheRow() {
        const QString code = this->codes.moreValid.value(0);
        this->scan(code);
        ASSERT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
        // Another desk's group handout restamps the row with its own token.
        this->exec(QStringLiteral("UPDATE tbMaratonas_Inscricoes SET pickup_token = 'another-desk' WHERE "
                                  "pickup_code = '") +
                   code + QStringLiteral("'"));
        const Value before = this->registrationStamp(code);
        key(Qt::Key_F8);
        key(Qt::Key_F8);
        EXPECT_EQ(this->panelColor(), VerdictColors::RefusalOrange);
        EXPECT_TRUE(this->remark().contains(DeskScan::kUndoRefusedMessage)) << this->remark().toStdString();
        EXPECT_EQ(this->registrationStamp(code), before);
    }

    void findsARunnerByAPartOfHerNameAndHandsOut() {
        waitForCopy();
        search(QStringLiteral("ines jar"));
        EXPECT_TRUE(list()->item(0)->text().contains(QStringLiteral("Inês Jardim")));
        EXPECT_TRUE(list()->item(0)->text().contains(QStringLiteral("POR ENTREGAR")));
        key(Qt::Key_Return);
        EXPECT_TRUE(searchBox()->isHidden());
        ASSERT_EQ(this->panelColor(), VerdictColors::AcceptedGreen) << this->remark().toStdString();
        EXPECT_EQ(this->text("FXnome_union"), QStringLiteral("Inês Jardim"));
        EXPECT_FALSE(this->registrationStamp(QStringLiteral("PK-G02")).isNull());
        EXPECT_TRUE(this->journalText().contains(QStringLiteral("entregue (procura)")));
        // Escape leaves the search, and the next scan is a scan.
        key(Qt::Key_F2);
        type(QStringLiteral("zz"));
        key(Qt::Key_Escape);
        EXPECT_TRUE(searchBox()->isHidden());
        EXPECT_EQ(QApplication::focusWidget(), codeFieldOf(*this->window));
        this->scan(this->codes.valid);
        EXPECT_EQ(this->panelColor(), VerdictColors::AcceptedGreen);
        EXPECT_EQ(this->text("FXnome_union"), QStringLiteral("Ana Sofia Marques"));
    }
};

using DeskKeysOverEmbedded = DeskKeys<StationFixture>;
using DeskKeysOverTds = DeskKeys<TdsStationFixture>;

} // namespace

TEST_F(DeskKeysOverEmbedded, UndoesARegistrationAndAGroupAndNothingMore) {
    undoesARegistrationAndAGroupAndNothingMore();
}
TEST_F(DeskKeysOverTds, UndoesARegistrationAndAGroupAndNothingMore) {
    undoesARegistrationAndAGroupAndNothingMore();
}
TEST_F(DeskKeysOverEmbedded, RefusesOnceAnotherDeskTouchedTheRow) {
    refusesOnceAnotherDeskTouchedTheRow();
}
TEST_F(DeskKeysOverTds, RefusesOnceAnotherDeskTouchedTheRow) {
    refusesOnceAnotherDeskTouchedTheRow();
}
TEST_F(DeskKeysOverEmbedded, FindsARunnerByAPartOfHerNameAndHandsOut) {
    findsARunnerByAPartOfHerNameAndHandsOut();
}
TEST_F(DeskKeysOverTds, FindsARunnerByAPartOfHerNameAndHandsOut) {
    findsARunnerByAPartOfHerNameAndHandsOut();
}

// No server answers: the search still finds her in the copy, the handout is
// provisional, and undone it never reaches the server.
TEST_F(DeskKeysOverTds, AProvisionalHandoutFoundBySearchAndUndoneNeverReachesTheServer) {
    waitForCopy();
    server->kill();
    search(QStringLiteral("ines"));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitFor([this] { return desk->idle(); }, 30000));
    ASSERT_EQ(panelColor(), VerdictColors::AcceptedGreen) << remark().toStdString();
    EXPECT_TRUE(hatched());
    EXPECT_TRUE(journalText().contains(QStringLiteral("entregue (provisório) (procura)")));
    key(Qt::Key_F8);
    key(Qt::Key_F8);
    ASSERT_TRUE(waitFor([this] { return desk->idle() && panelColor() == VerdictColors::UndoneBlue; }, 10000))
        << remark().toStdString();
    EXPECT_EQ(status().waiting, 0);

    ASSERT_TRUE(server->restart()) << server->why().toStdString();
    ASSERT_TRUE(waitFor([this] { return !status().offline; }, 60000)) << "the desk never went back to the server";
    EXPECT_TRUE(registrationStamp(QStringLiteral("PK-G02")).isNull());
    OfflineOutbox outbox(OfflineOutbox::defaultPath(dir->file(QStringLiteral("journal"))));
    const auto all = outbox.all();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().state, OfflineOutbox::State::Undone);
}
