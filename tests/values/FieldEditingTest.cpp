/*
 * Drives EditField, which readies a shown field for typing. For the number kinds it replaces the
 * formatted text with the raw value kept in the Tag, rounded to that kind's places, and selects
 * all of it; other kinds leave the text alone. Tests set the desk with useDesk where the decimal
 * separator matters, and they check the text, the Tag and the selection together.
 */
#include "values/FieldEditing.h"
#include "report/AppError.h"
#include "values/FieldDisplay.h"
#include "values/LocaleCases.h"
#include "values/MaskedEdit.h"
#include "values/Tag.h"

#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {
QString text(const char* utf8) {
    return QString::fromUtf8(utf8);
}

void expectWhollySelected(const QLineEdit& edit, const char* what) {
    EXPECT_EQ(edit.selectionStart(), 0) << what;
    EXPECT_EQ(edit.selectedText(), edit.text()) << what;
}

TEST(EditField, CodeFieldUnderKind3) {
    QLineEdit code;
    code.setText(QStringLiteral("AB12"));
    code.setCursorPosition(2);
    // Kind 3 selects the whole text, 4 characters here, without changing it; an empty box has
    // nothing to select and its Tag stays.
    EditField(&code, 3);
    EXPECT_EQ(code.selectionStart(), 0);
    EXPECT_EQ(code.selectedText().size(), 4);
    EXPECT_EQ(code.text(), QStringLiteral("AB12"));

    QLineEdit empty;
    setTag(&empty, QStringLiteral("keep"));
    EditField(&empty, 3);
    EXPECT_FALSE(empty.hasSelectedText());
    EXPECT_EQ(Tag(&empty), QStringLiteral("keep"));
}

struct TagCase {
    const char* what;
    int kind;
    const char* tag;
    const char* text;     // text afterwards
    const char* tagAfter; // Tag afterwards
};

TEST(EditField, RawValueBackFromTheTag) {
    // Only kind 6 writes the rounded value back into the Tag, 2.5 becoming 2 and 3.5 becoming 4;
    // the others keep the full Tag. Percent multiplies by 100 in single precision, so 0.333333333
    // shows as 33.33334.
    const TagCase en[] = {
        {"number 2 as stored", 2, "1234.5", "1234.5", "1234.5"},
        {"money 2 as stored", 4, "-3", "-3", "-3"},
        {"money 3 rounds", 7, "1234.56789", "1234.568", "1234.56789"},
        {"number 3 half to even", 8, "2.0005", "2", "2.0005"},
        {"money 4 rounds", 10, "1234.56789", "1234.5679", "1234.56789"},
        {"percent", 5, "0.125", "12.5", "0.125"},
        {"percent in single precision", 5, "0.1", "10", "0.1"},
        {"percent of a third, single precision", 5, "0.333333333", "33.33334", "0.333333333"},
        {"whole number 2.5", 6, "2.5", "2", "2"},
        {"whole number 3.5", 6, "3.5", "4", "4"},
    };
    const TagCase pt[] = {
        {"money 3 in the desk's form", 7, "1234,56789", "1234,568", "1234,56789"},
        {"percent", 5, "0,125", "12,5", "0,125"},
        {"whole number", 6, "2,5", "2", "2"},
    };
    for (Desk desk : {Desk::En, Desk::Pt}) {
        auto scope = useDesk(desk);
        // Copies the chosen desk's table into a vector so that one loop serves both desks.
        const auto& cases = desk == Desk::En ? std::vector<TagCase>(std::begin(en), std::end(en))
                                             : std::vector<TagCase>(std::begin(pt), std::end(pt));
        for (const auto& c : cases) {
            QLineEdit box;
            box.setText(QStringLiteral("shown"));
            setTag(&box, text(c.tag));
            EditField(&box, c.kind);
            EXPECT_EQ(box.text(), text(c.text)) << desk << ' ' << c.what;
            EXPECT_EQ(Tag(&box), text(c.tagAfter)) << desk << ' ' << c.what;
            expectWhollySelected(box, c.what);
        }
    }
}

TEST(EditField, ShownMoneyGoesBackToItsPlainValue) {
    auto scope = useDesk(Desk::En);
    QLineEdit box;
    ShowField(&box, Value(1234.5), 4);
    ASSERT_EQ(box.text(), text("€ 1,234.50"));
    // The € and the thousands comma disappear because the text is rebuilt from the Tag, 1234.5.
    EditField(&box, 4);
    EXPECT_EQ(box.text(), QStringLiteral("1234.5"));
    expectWhollySelected(box, "money");
}

TEST(EditField, EmptyTagEmptiesTheText) {
    // The boxes are given no Tag, so each number kind is expected to empty the text and keep an
    // empty Tag.
    for (int kind : {2, 4, 5, 6, 7, 8, 10}) {
        MaskedEdit box;
        box.setText(QStringLiteral("shown"));
        EditField(&box, kind);
        EXPECT_EQ(box.text(), QString()) << kind;
        EXPECT_EQ(Tag(&box), QString()) << kind;
    }
}

TEST(EditField, KindsThatLeaveTheFieldAlone) {
    for (int kind : {0, 9, 11, -1}) {
        QLineEdit box;
        box.setText(QStringLiteral("shown"));
        setTag(&box, QStringLiteral("1"));
        EditField(&box, kind);
        EXPECT_EQ(box.text(), QStringLiteral("shown")) << kind;
        EXPECT_FALSE(box.hasSelectedText()) << kind;
    }
    QLineEdit date;
    date.setText(QStringLiteral("07-03-2018"));
    // Kind 1 keeps a date's text but selects it; on a label kind 1 does nothing, while kind 3
    // throws AppError.
    EditField(&date, 1);
    expectWhollySelected(date, "date");

    QLabel label(QStringLiteral("07-03-2018"));
    EXPECT_NO_THROW(EditField(&label, 1));
    EXPECT_EQ(label.text(), QStringLiteral("07-03-2018"));
    EXPECT_THROW(EditField(&label, 3), AppError); // a label has no text to select
}

TEST(EditField, TagThatIsNoNumber) {
    auto scope = useDesk(Desk::En);
    const struct {
        int kind;
        const char* tag;
        int number;
    } cases[] = {
        {5, "abc", ErrNo::TypeMismatch}, {6, "abc", ErrNo::TypeMismatch},    {7, "abc", ErrNo::TypeMismatch},
        {8, "abc", ErrNo::TypeMismatch}, {10, "abc", ErrNo::TypeMismatch},   {5, "1e39", ErrNo::Overflow},
        {5, "3e37", ErrNo::Overflow},    {6, "3000000000", ErrNo::Overflow},
    };
    // 3e37 under percent overflows because times 100 it is 3e39, past single precision's largest
    // value of about 3.4e38. After any error the Tag is still what was set.
    for (const auto& c : cases) {
        QLineEdit box;
        box.setText(QStringLiteral("shown"));
        setTag(&box, text(c.tag));
        try {
            EditField(&box, c.kind);
            ADD_FAILURE() << c.kind << ' ' << c.tag << " edited";
        } catch (const AppError& e) {
            EXPECT_EQ(e.number(), c.number) << c.kind << ' ' << c.tag;
        }
        EXPECT_EQ(Tag(&box), text(c.tag)) << c.kind << ' ' << c.tag;
    }
}
} // namespace
