/*
 * Drives ShowField, which puts a Value into a widget according to a kind number, and FormatField,
 * which rebuilds a text box's text from its Tag. The controls covered are line edits, labels,
 * masked edits, the program's combo box, date pickers, buttons and list widgets. Each test first
 * fixes the desk with useDesk, because the expected separators, currency and date order depend on
 * it. The Tag is checked beside the shown text, since ShowField may store the raw value there or
 * leave it alone. Counter connects to Click or textChanged so a test can tell when showing a value
 * raises an event.
 */
#include "values/FieldDisplay.h"
#include "report/AppError.h"
#include "values/ComboBox.h"
#include "values/DateText.h"
#include "values/LocaleCases.h"
#include "values/MaskedEdit.h"
#include "values/Tag.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {
// Counts a signal's emissions.
struct Counter {
    // The lambda captures this and uses the sender as its context, so counting starts at
    // construction and stops when the sender is destroyed.
    template <typename Sender, typename Signal> Counter(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, sender, [this] { ++n; });
    }
    int count() const { return n; }
    void clear() { n = 0; }
    int n = 0;
};

QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Reads a QLineEdit, MaskedEdit included, or else a QLabel; expectShows is only given these.
QString shown(QWidget* w) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        return e->text();
    return qobject_cast<QLabel*>(w)->text();
}

void setShown(QWidget* w, const QString& s) {
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(s);
    else
        qobject_cast<QLabel*>(w)->setText(s);
}

struct ShowCase {
    const char* what;
    Value value;
    int kind;
    const char* text; // text (or caption) afterwards
    const char* tag;  // Tag afterwards
};

// Every text-showing control starts with text "before" and Tag "old".
void expectShows(QWidget* control, const ShowCase* begin, const ShowCase* end, const char* controlName) {
    // Putting "before" and "old" back each time lets a case that expects them prove that ShowField
    // left the text or the Tag untouched.
    for (const ShowCase* c = begin; c != end; ++c) {
        setShown(control, QStringLiteral("before"));
        setTag(control, QStringLiteral("old"));
        ShowField(control, c->value, c->kind);
        EXPECT_EQ(shown(control), text(c->text)) << controlName << ' ' << c->what;
        EXPECT_EQ(Tag(control), text(c->tag)) << controlName << ' ' << c->what;
    }
}

class ShowFieldText : public ::testing::Test {
protected:
    // The En desk gives comma thousands, dot decimals and a leading € for money, as the expected
    // texts show.
    std::unique_ptr<ScopedUserLocale> desk = useDesk(Desk::En);
    QLineEdit box;
    QLabel label;
    MaskedEdit masked; // outside a date mask it behaves as the text box
};

// Cases where text box, label and masked edit box agree.
TEST_F(ShowFieldText, KindsShownAlikeOnEveryTextControl) {
    const QDateTime march7 = CivilDateTime(QDate(2018, 3, 7), QTime(10, 20, 30));
    // One table serves all three controls. Number kinds keep the raw value in the Tag: 1234.5
    // under kind 2 shows "1,234.50" with Tag "1234.5". Date kinds empty the Tag, and kind 0 on
    // text leaves it. Kind 6 rounds half to even, so 2.5 gives 2, and kind 11 changes nothing.
    const ShowCase cases[] = {
        {"null", Value(), 3, "", ""},
        {"null under a numeric kind", Value(), 2, "", ""},
        {"plain number", Value(12.5), 0, "12.5", "12.5"},
        {"plain text keeps the Tag", Value(text("abc")), 0, "abc", "old"},
        {"date", Value(march7), 1, "07-03-2018", ""},
        {"date and time", Value(march7), 9, "07-03-2018 10:20:30", ""},
        {"text", Value(text("ana")), 3, "ana", ""},
        {"date as text", Value(march7), 3, "3/7/2018 10:20:30", ""},
        {"number 2", Value(1234.5), 2, "1,234.50", "1234.5"},
        {"number 2 negative", Value(-3.0), 2, "- 3.00", "-3"},
        {"money 2 negative", Value(-3.0), 4, "€ -3.00", "-3"},
        {"percent", Value(0.125), 5, "12.50 %", "0.125"},
        {"money 3", Value(1234.5678), 7, "€ 1,234.568", "1234.5678"},
        {"number 3", Value(text("1,234.5")), 8, "1,234.500", "1,234.5"},
        {"whole number halves to even", Value(2.5), 6, "2", "2.5"},
        {"money 4", Value(2.5), 10, "€ 2.5000", "2.5"},
        {"unknown kind", Value(2.5), 11, "before", "old"},
    };
    expectShows(&box, std::begin(cases), std::end(cases), "text box");
    expectShows(&label, std::begin(cases), std::end(cases), "label");
    // Five digit places are no date mask, so the masked edit shows values as a plain text box
    // does.
    masked.setMask(QStringLiteral("#####"));
    expectShows(&masked, std::begin(cases), std::end(cases), "masked edit");
}

// An empty text under a formatted kind: the text box goes through the Tag,
// which is now empty, so its text stays; a label formats the empty text.
TEST_F(ShowFieldText, EmptyTextUnderKind2) {
    const ShowCase boxCase[] = {{"empty text", Value(QString()), 2, "before", ""}};
    const ShowCase labelCase[] = {{"empty text", Value(QString()), 2, "", ""}};
    expectShows(&box, std::begin(boxCase), std::end(boxCase), "text box");
    expectShows(&label, std::begin(labelCase), std::end(labelCase), "label");
}

TEST_F(ShowFieldText, WholeNumberOfANonNumber) {
    // The label shows the text; the text boxes fail after taking the Tag.
    const ShowCase labelCase[] = {{"abc", Value(text("abc")), 6, "abc", "abc"}};
    expectShows(&label, std::begin(labelCase), std::end(labelCase), "label");
    for (QLineEdit* edit : {&box, static_cast<QLineEdit*>(&masked)}) {
        edit->setText(QStringLiteral("before"));
        try {
            ShowField(edit, Value(text("abc")), 6);
            ADD_FAILURE() << "no error";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), ErrNo::TypeMismatch);
        }
        // The Tag already reads "abc" when the error is raised, while the text still reads
        // "before".
        EXPECT_EQ(Tag(edit), QStringLiteral("abc"));
        EXPECT_EQ(edit->text(), QStringLiteral("before"));
    }
    try {
        // Under kind 6, 3e9 is expected to raise Overflow on a label, where the text "abc" above
        // gave no error at all.
        ShowField(&label, Value(3e9), 6);
        ADD_FAILURE() << "no error";
    } catch (const AppError& e) {
        EXPECT_EQ(e.number(), ErrNo::Overflow);
    }
}

TEST(ShowField, NumbersUnderThePortugueseDesk) {
    // The Pt desk swaps the separators: 1234.5 shows as "1.234,50", and even the Tag is written
    // with a decimal comma.
    auto desk = useDesk(Desk::Pt);
    QLineEdit box;
    ShowField(&box, Value(1234.5), 2);
    EXPECT_EQ(box.text(), QStringLiteral("1.234,50"));
    EXPECT_EQ(Tag(&box), QStringLiteral("1234,5"));
    QLabel label;
    ShowField(&label, Value(CivilDateTime(QDate(2018, 3, 7), QTime(10, 20, 30))), 3);
    EXPECT_EQ(label.text(), QStringLiteral("07-03-2018 10:20:30"));
    ShowField(&label, Value(QDate(2018, 3, 7)), 3);
    EXPECT_EQ(label.text(), QStringLiteral("07-03-2018"));
}

// FormatField reads only the Tag. An empty Tag, and kinds 0, 1, 3 and 9, leave "before". Kind 6
// shows "2.5" unrounded, unlike ShowField. Tag -0.5 under kind 5 becomes "-50.00 %", with no space
// after the sign.
TEST(FormatField, RebuildsTextFromTheTag) {
    auto desk = useDesk(Desk::En);
    QLineEdit box;
    const struct {
        const char* tag;
        int kind;
        const char* text;
    } cases[] = {
        {"", 8, "before"},    {"1234.5", 8, "1,234.500"}, {"2.5", 6, "2.5"},    {"2.5", 3, "before"},
        {"2.5", 0, "before"}, {"2.5", 1, "before"},       {"2.5", 9, "before"}, {"-0.5", 5, "-50.00 %"},
    };
    for (const auto& c : cases) {
        box.setText(QStringLiteral("before"));
        setTag(&box, text(c.tag));
        FormatField(&box, c.kind);
        EXPECT_EQ(box.text(), text(c.text)) << c.tag << " kind " << c.kind;
    }
}

class ShowFieldCombo : public ::testing::Test {
protected:
    void SetUp() override {
        // Item data 1, 2 and 3 sit at indexes 0, 1 and 2, so a matched number selects the index
        // one below it.
        combo.addItems({QStringLiteral("Principal"), QStringLiteral("Espelho"), QStringLiteral("Local")});
        for (int i = 0; i < 3; ++i)
            combo.setItemData(i, i + 1);
    }
    std::unique_ptr<ScopedUserLocale> desk = useDesk(Desk::Pt);
    ComboBox combo;
    Counter clicks{&combo, &ComboBox::Click};
};

TEST_F(ShowFieldCombo, DropDownListSelectsByItemData) {
    combo.setStyle(ComboBox::DropDownList);
    const struct {
        const char* what;
        Value value;
        int start;
        int index;
        int clicks;
    } cases[] = {
        {"matching number", Value(2), 0, 1, 1},
        {"server number at start-up", Value(qint64(3)), -1, 2, 1},
        {"number as text", Value(text("1")), 2, 0, 1},
        {"no match", Value(4), 0, 0, 0},
        {"no whole match", Value(1.5), 0, 0, 0},
        {"text of an entry", Value(text("Local")), 0, 2, 1},
        {"case counts", Value(text("local")), 0, 0, 0},
        {"null clears", Value(), 1, -1, 0},
    };
    // Each case starts from its own index, and Click is expected exactly when an entry is
    // selected. With no match the index is expected to stay at its start of 0 with no Click, and a
    // null sets -1 without a Click.
    for (const auto& c : cases) {
        combo.setCurrentIndex(c.start);
        clicks.clear();
        ShowField(&combo, c.value, 0);
        EXPECT_EQ(combo.ListIndex(), c.index) << c.what;
        EXPECT_EQ(clicks.count(), c.clicks) << c.what;
    }
}

TEST_F(ShowFieldCombo, EditableStylesTakeTheText) {
    combo.setStyle(ComboBox::DropDownCombo);
    combo.setCurrentIndex(0);
    // Under an editable style "Espelho" still selects its entry and clicks, while an unknown text
    // is only written into the edit field.
    ShowField(&combo, Value(text("Espelho")), 3);
    EXPECT_EQ(combo.ListIndex(), 1);
    EXPECT_EQ(clicks.count(), 1);

    ShowField(&combo, Value(text("Outro")), 3);
    EXPECT_EQ(combo.Text(), QStringLiteral("Outro"));
    EXPECT_EQ(clicks.count(), 1);

    // Style 0 with another kind selects as a list, and ignores a null.
    ShowField(&combo, Value(3), 0);
    // Kind 0 with a number selects by data as a list does, so 3 gives index 2; the null after it
    // changes nothing.
    EXPECT_EQ(combo.ListIndex(), 2);
    ShowField(&combo, Value(), 0);
    EXPECT_EQ(combo.ListIndex(), 2);

    combo.setStyle(ComboBox::SimpleCombo);
    // In the simple style the null under kind 0 empties the text and raises the second Click.
    ShowField(&combo, Value(), 0);
    EXPECT_EQ(combo.Text(), QString());
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(ShowFieldCombo, UserChoiceAndListIndexRaiseClick) {
    combo.setStyle(ComboBox::DropDownList);
    // Click follows a user's choice and a setListIndex to a real entry, but not to -1; indexes and
    // styles outside range throw AppError.
    Q_EMIT combo.activated(1);
    EXPECT_EQ(clicks.count(), 1);
    combo.setListIndex(2);
    EXPECT_EQ(clicks.count(), 2);
    combo.setListIndex(-1);
    EXPECT_EQ(clicks.count(), 2);
    EXPECT_THROW(combo.setListIndex(3), AppError);
    EXPECT_THROW(combo.ItemData(3), AppError);
    EXPECT_THROW(combo.setStyle(3), AppError);
}

TEST(ShowField, MaskedEditInDateForm) {
    auto desk = useDesk(Desk::Pt);
    MaskedEdit box;
    box.setMask(QStringLiteral("##-##-####"));
    box.setPromptChar(QLatin1Char('_'));
    box.setFormat(QStringLiteral("dd-mm-yyyy"));
    Counter changes(&box, &QLineEdit::textChanged);
    setTag(&box, QStringLiteral("old"));

    // A null under kind 1 fills the mask with prompt characters and raises one textChanged; the
    // second null finds the box already empty and keeps the selection.
    ShowField(&box, Value(), 1);
    EXPECT_EQ(box.text(), QStringLiteral("__-__-____"));
    EXPECT_EQ(changes.count(), 1);
    box.setSelection(0, 2);
    ShowField(&box, Value(), 0);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(box.selectedText(), QStringLiteral("__")); // already empty: left alone

    // Through the dd-mm-yyyy format a date and time shows only its date; text that is no date is
    // shown as it is and leaves the Tag.
    ShowField(&box, Value(CivilDateTime(QDate(2018, 3, 7), QTime(10, 20))), 9);
    EXPECT_EQ(box.text(), QStringLiteral("07-03-2018"));
    ShowField(&box, Value(text("abc")), 1);
    EXPECT_EQ(box.text(), QStringLiteral("abc"));
    EXPECT_EQ(Tag(&box), QStringLiteral("old"));

    // A date mask under a numeric kind is no date form.
    ShowField(&box, Value(1234.5), 2);
    EXPECT_EQ(box.text(), QStringLiteral("1.234,50"));
    EXPECT_EQ(Tag(&box), QStringLiteral("1234,5"));
}

TEST(ShowField, DatePickersFallBackToTheSentinel) {
    auto desk = useDesk(Desk::Pt);
    QDateEdit dateEdit;
    QDateTimeEdit dateTimeEdit;
    const QDateTime march7 = CivilDateTime(QDate(2018, 3, 7), QTime(10, 20, 30));
    const struct {
        const char* what;
        Value value;
        QDateTime shown;
    } cases[] = {
        {"null", Value(), DateSentinel()},
        {"no date", Value(text("abc")), DateSentinel()},
        {"number", Value(43166.0), DateSentinel()},
        {"date", Value(march7), march7},
        {"date text", Value(text("07-03-2018 10:20:30")), march7},
    };
    // Values with no date, the number 43166.0 among them, are expected to set both pickers to
    // DateSentinel rather than keep 2000-01-01; date text is read in the Pt order.
    for (const auto& c : cases) {
        dateEdit.setDate(QDate(2000, 1, 1));
        dateTimeEdit.setDateTime(CivilDateTime(QDate(2000, 1, 1), QTime(1, 0)));
        ShowField(&dateEdit, c.value, 3);
        ShowField(&dateTimeEdit, c.value, 3);
        EXPECT_EQ(dateEdit.date(), c.shown.date()) << c.what;
        EXPECT_EQ(dateTimeEdit.dateTime(), c.shown) << c.what;
    }
}

TEST(ShowField, OptionAndCheckBoxesTakeZeroOrOne) {
    auto desk = useDesk(Desk::Pt);
    QWidget parent;
    QRadioButton option(&parent);
    QRadioButton other(&parent);
    QButtonGroup group;
    group.addButton(&option);
    group.addButton(&other);
    QCheckBox check;
    const struct {
        const char* what;
        Value value;
        bool on;
    } cases[] = {
        {"2", Value(text("2")), true},      {"0", Value(text("0")), false},
        {"abc", Value(text("abc")), false}, {"null", Value(), false},
        {"true", Value(true), true},        {"0,4 rounds to 0", Value(text("0,4")), false},
        {"-1", Value(qint64(-1)), true},    {"date", Value(QDate(2018, 3, 7)), false},
    };
    for (const auto& c : cases) {
        for (QAbstractButton* b :
             {static_cast<QAbstractButton*>(&option), static_cast<QAbstractButton*>(&check)}) {
            // Starting from the opposite state forces every case to set the button. A nonzero
            // number turns it on, while "0,4" is read with the Pt comma and rounds to 0. A date or
            // a non-number turns it off.
            b->setChecked(!c.on);
            ShowField(b, c.value, 0);
            EXPECT_EQ(b->isChecked(), c.on) << c.what << ' ' << b->metaObject()->className();
        }
    }
    // The group keeps its one-checked rule after ShowField, so checking other clears option.
    EXPECT_TRUE(group.exclusive());
    other.setChecked(true);
    EXPECT_FALSE(option.isChecked());
}

TEST(ShowField, ListBoxSelectsByItemData) {
    auto desk = useDesk(Desk::Pt);
    QListWidget list;
    for (int data : {10, 20}) {
        auto* item = new QListWidgetItem(QString::number(data), &list);
        item->setData(Qt::UserRole, data);
    }
    const struct {
        const char* what;
        Value value;
        int start;
        int row;
    } cases[] = {
        {"match", Value(20), 0, 1},    {"text number", Value(text("10")), 1, 0},
        {"no match", Value(99), 1, 1}, {"not a number", Value(text("abc")), 1, -1},
        {"null", Value(), 0, -1},
    };
    for (const auto& c : cases) {
        // Rows carry Qt::UserRole data 10 and 20. Unlike the combo, a number with no match keeps
        // the current row, but text that is no number clears it to -1.
        list.setCurrentRow(c.start);
        ShowField(&list, c.value, 3);
        EXPECT_EQ(list.currentRow(), c.row) << c.what;
    }
}

TEST(ShowField, OtherControlsAreLeftAlone) {
    QPushButton button(QStringLiteral("OK"));
    setTag(&button, QStringLiteral("old"));
    // A push button is not written to, and a null widget gives no error.
    ShowField(&button, Value(text("x")), 3);
    ShowField(nullptr, Value(text("x")), 3);
    EXPECT_EQ(button.text(), QStringLiteral("OK"));
    EXPECT_EQ(Tag(&button), QStringLiteral("old"));
}
} // namespace
