/*
 * Shows a Value in whichever field control is given. ShowField picks a helper by the control's Qt
 * class, and each helper writes the value the way that control holds it. Text boxes and labels of
 * the numeric kinds keep the value's raw text in the control's Tag and show it through a pattern
 * from DisplayFormat. FormatField can therefore redo the shown text from the Tag alone. Combo
 * boxes and lists select the entry whose text or whole-number data matches the value.
 */
#include "values/FieldDisplay.h"

#include "values/ComboBox.h"
#include "values/DateText.h"
#include "values/MaskedEdit.h"
#include "values/NumberText.h"
#include "values/Tag.h"
#include "values/ValueConversion.h"
#include "values/ValueFormat.h"
#include "values/ValueText.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <functional>

namespace {
// The kinds shown through a number pattern. WholeNumber is handled on its own path.
bool isFormattedKind(int kind) {
    switch (kind) {
    case DisplayKind::Number2:
    case DisplayKind::Money2:
    case DisplayKind::Percent:
    case DisplayKind::Money3:
    case DisplayKind::Number3:
    case DisplayKind::Money4:
        return true;
    default:
        return false;
    }
}

// The text property of the controls that show text: Text of a line edit,
// Caption of a label.
void setShownText(QWidget* control, const QString& text) {
    // A control of any other class is left as it is.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setText(text);
    else if (auto* label = qobject_cast<QLabel*>(control))
        label->setText(text);
}

// Text box and label; a label formats straight from the value's text where a
// text box goes through FormatField, which leaves the text alone for an empty
// Tag.
void showText(QWidget* control, const Value& value, int kind, bool label) {
    // Null clears both the shown text and the Tag.
    if (value.isNull()) {
        setShownText(control, QString());
        setTag(control, QString());
        return;
    }
    const QString text = ValueText(value);
    switch (kind) {
    case DisplayKind::Plain:
        // The Tag is written only when the value reads as a number; otherwise it keeps whatever it
        // held before.
        if (ReadsAsNumber(value))
            setTag(control, text);
        setShownText(control, text);
        return;
    case DisplayKind::Date:
    case DisplayKind::DateTime:
        setTag(control, QString());
        setShownText(control, FormatValue(value, DisplayFormat(kind)));
        return;
    case DisplayKind::Text:
        setTag(control, QString());
        setShownText(control, text);
        return;
    case DisplayKind::WholeNumber:
        setTag(control, text);
        // A label shows non-numeric text as it is. Any other case shows ToWholeNumber's result,
        // while the Tag keeps the unrounded text.
        if (label && !ReadsAsNumber(value))
            setShownText(control, text);
        else
            setShownText(control, QString::number(ToWholeNumber(value)));
        return;
    default:
        break;
    }
    // Kinds outside those handled above leave the control untouched.
    if (!isFormattedKind(kind))
        return;
    // The Tag has to be set before FormatField runs, because FormatField reads the text back from
    // it.
    setTag(control, text);
    if (label)
        setShownText(control, FormatValue(Value(text), DisplayFormat(kind)));
    else
        FormatField(control, kind);
}

void showCombo(ComboBox* combo, const Value& value, int kind) {
    const int style = combo->Style();
    // For a simple combo, or a drop-down combo of Text kind, the value is typed into the entry. A
    // matching entry is then selected; with no match, only the typed text changes.
    if (style == ComboBox::SimpleCombo || (style == ComboBox::DropDownCombo && kind == DisplayKind::Text)) {
        if (value.isNull()) {
            combo->setText(QString());
            return;
        }
        const QString text = ValueText(value);
        combo->setText(text);
        // Selecting through setListIndex raises Click, so a match reaches listeners as a user pick
        // would.
        for (int i = 0; i < combo->ListCount(); ++i)
            if (combo->List(i) == text) {
                combo->setListIndex(i);
                return;
            }
        return;
    }
    // Null clears only a drop-down list; a drop-down combo keeps its selection.
    if (value.isNull()) {
        if (style == ComboBox::DropDownList)
            combo->setListIndex(-1);
        return;
    }
    // A numeric value is matched against ItemData. A value of 3 selects the entry whose data is 3,
    // while 3.5 matches none and leaves the selection as it was.
    if (const auto number = NumberOf(value)) {
        for (int i = 0; i < combo->ListCount(); ++i)
            if (double(combo->ItemData(i)) == *number) {
                combo->setListIndex(i);
                return;
            }
        return;
    }
    // A value that is not numeric falls back to matching entry text.
    const QString text = ValueText(value);
    for (int i = 0; i < combo->ListCount(); ++i)
        if (combo->List(i) == text) {
            combo->setListIndex(i);
            return;
        }
}

QDateTime pickerDate(const Value& value) {
    if (const auto date = DateOf(value))
        return *date;
    // Without a date, the pickers show the sentinel 1900-01-01.
    return DateSentinel();
}

// The value is tied to no zone: the editor shows its wall-clock time as it
// is, without converting it to the machine's zone.
void showDateTime(QDateTimeEdit* edit, const Value& value) {
    edit->setTimeSpec(Qt::UTC);
    edit->setDateTime(pickerDate(value));
}

void showMasked(MaskedEdit* box, const Value& value, int kind) {
    const bool dateForm =
        IsDateMask(box->Mask()) &&
        (kind == DisplayKind::Plain || kind == DisplayKind::Date || kind == DisplayKind::DateTime);
    if (!dateForm) {
        showText(box, value, kind, false);
        return;
    }
    if (value.isNull()) {
        const QString empty = box->EmptyMaskText();
        if (box->text() != empty) // leaves cursor, selection and undo alone
            box->setText(empty);
    } else if (const auto date = DateOf(value)) {
        // A date is written through the box's own Format, not a display kind's pattern.
        box->setText(FormatValue(Value(*date), box->Format()));
    } else {
        box->setText(ValueText(value));
    }
}

void showButton(QAbstractButton* button, const Value& value) {
    bool on = false;
    // The button is on only for a number that RoundHalfEven does not map to 0. Null and
    // non-numeric values switch it off.
    if (!value.isNull())
        if (const auto number = NumberOf(value))
            on = RoundHalfEven(*number) != 0;
    // When the state already matches, the group and button exclusivity settings are never touched.
    if (button->isChecked() == on)
        return;
    // An exclusive option button refuses to be switched off on its own; the
    // field still has to show 0.
    QButtonGroup* group = button->group();
    const bool groupExclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    if (!on) {
        if (groupExclusive)
            group->setExclusive(false);
        button->setAutoExclusive(false);
    }
    button->setChecked(on);
    if (!on) {
        // The earlier exclusivity is put back, so the group keeps its one-of behaviour for the
        // user's clicks.
        button->setAutoExclusive(autoExclusive);
        if (groupExclusive)
            group->setExclusive(true);
    }
}

void showList(QListWidget* list, const Value& value) {
    // Null or non-numeric values clear the current row; a number with no matching row leaves the
    // row as it was.
    const auto number = value.isNull() ? std::nullopt : NumberOf(value);
    if (!number) {
        list->setCurrentRow(-1);
        return;
    }
    for (int i = 0; i < list->count(); ++i)
        if (double(list->item(i)->data(Qt::UserRole).toInt()) == *number) {
            list->setCurrentRow(i);
            return;
        }
}
} // namespace

// Negative numbers take the pattern after the semicolon. Kinds not listed get an empty format.
QString DisplayFormat(int kind) {
    switch (kind) {
    case DisplayKind::Date:
        return QStringLiteral("dd-mm-yyyy");
    case DisplayKind::Number2:
        return QStringLiteral("#,##0.00;- #,##0.00");
    case DisplayKind::Money2:
        return QStringLiteral("€ #,##0.00;€ -#,##0.00");
    case DisplayKind::Percent:
        return QStringLiteral("0.00 %");
    case DisplayKind::Money3:
        return QStringLiteral("€ #,##0.000;€ -#,##0.000");
    case DisplayKind::Number3:
        return QStringLiteral("#,##0.000;- #,##0.000");
    case DisplayKind::DateTime:
        return QStringLiteral("dd-mm-yyyy Hh:Nn:Ss");
    case DisplayKind::Money4:
        return QStringLiteral("€ #,##0.0000;€ -#,##0.0000");
    default:
        return QString();
    }
}

bool IsDateMask(const QString& mask) {
    // Only these exact mask strings count; any other spacing or order is treated as a text mask.
    static const QStringList masks = {
        QStringLiteral("##:##"),
        QStringLiteral("##-##-####"),
        QStringLiteral("##-##-##"),
        QStringLiteral("####-##-##"),
        QStringLiteral("##-##-#### ##:##"),
        QStringLiteral("##-##-#### ##:##:##"),
        QStringLiteral("####-##-## ##:##"),
        QStringLiteral("####-##-## ##:##:##"),
    };
    return masks.contains(mask);
}

void ShowField(QWidget* control, const Value& value, int kind) {
    if (!control)
        return;
    // MaskedEdit is excluded so that it reaches showMasked. QDateEdit is tested before
    // QDateTimeEdit because it is one, and only its date is set. A control of none of these
    // classes is left unchanged.
    if (qobject_cast<QLineEdit*>(control) && !qobject_cast<MaskedEdit*>(control))
        showText(control, value, kind, false);
    else if (auto* combo = qobject_cast<ComboBox*>(control))
        showCombo(combo, value, kind);
    else if (auto* dateEdit = qobject_cast<QDateEdit*>(control))
        dateEdit->setDate(pickerDate(value).date());
    else if (auto* masked = qobject_cast<MaskedEdit*>(control))
        showMasked(masked, value, kind);
    else if (auto* dateTimeEdit = qobject_cast<QDateTimeEdit*>(control))
        showDateTime(dateTimeEdit, value);
    else if (auto* option = qobject_cast<QRadioButton*>(control))
        showButton(option, value);
    else if (auto* check = qobject_cast<QCheckBox*>(control))
        showButton(check, value);
    else if (qobject_cast<QLabel*>(control))
        showText(control, value, kind, true);
    else if (auto* list = qobject_cast<QListWidget*>(control))
        showList(list, value);
}

void FormatField(QWidget* control, int kind) {
    // An empty Tag leaves the shown text as typed. For WholeNumber the Tag itself is shown without
    // a pattern.
    if (!control || (kind != DisplayKind::WholeNumber && !isFormattedKind(kind)))
        return;
    const QString tag = Tag(control);
    if (tag.isEmpty())
        return;
    setShownText(control,
                 kind == DisplayKind::WholeNumber ? tag : FormatValue(Value(tag), DisplayFormat(kind)));
}
