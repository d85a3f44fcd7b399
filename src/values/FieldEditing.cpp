/*
 * Turns a field shown by kind back into the text the operator edits. EditField decides by kind
 * whether the control is touched at all, reads the raw value the display side left in the
 * control's Tag, rewrites the text through the helpers below, and finally selects it. An empty Tag
 * clears both the Tag and the text instead.
 */
#include "values/FieldEditing.h"

#include "report/AppError.h"
#include "values/DecimalText.h"
#include "values/FieldDisplay.h"
#include "values/NumberText.h"
#include "values/Tag.h"
#include "values/ValueConversion.h"
#include "values/ValueErrors.h"

#include <QLineEdit>
#include <cmath>

namespace {
void selectAll(QLineEdit* edit) {
    edit->setSelection(0, int(edit->text().size()));
}

double tagNumber(const QString& tag) {
    // NumberOf gives no value for a Tag that does not read as a number; that becomes the type
    // mismatch the caller sees.
    const auto number = NumberOf(Value(tag));
    if (!number)
        throw AppError(ErrNo::TypeMismatch, QStringLiteral("Type mismatch"));
    return *number;
}

QString roundedText(double number, int decimals) {
    // Rounds halves to even at the given decimals, rebuilds a "." text that ParseNumberText reads
    // with no grouping, then lets PlainNumberText word it, so trailing zeros go and the user's
    // decimal symbol comes back: 1.23456 at 3 decimals gives digits 1 and 235, then "1.235".
    const DecimalDigits d = RoundToDecimals(number, decimals, HalfRounding::ToEven);
    const QString plain =
        (d.negative ? QStringLiteral("-") : QString()) + d.integer + QLatin1Char('.') + d.fraction;
    return PlainNumberText(ParseNumberText(plain, u".", u"")->value);
}

QString percentText(double number) {
    // The product is taken in single precision, so 0.125 gives 12.5f, worded with at most 7
    // significant digits; a product beyond float range is infinite and raises Overflow.
    const float product = ToSingle(number) * 100.0f;
    if (!std::isfinite(product))
        throw AppError(ErrNo::Overflow, QStringLiteral("Overflow"));
    return SingleNumberText(product);
}
} // namespace

void EditField(QWidget* control, int kind) {
    auto* edit = qobject_cast<QLineEdit*>(control);
    // Date only selects the text; Plain, DateTime and unknown kinds return without touching the
    // control.
    switch (kind) {
    case DisplayKind::Date:
        if (edit)
            selectAll(edit);
        return;
    case DisplayKind::Text:
    case DisplayKind::Number2:
    case DisplayKind::Money2:
    case DisplayKind::Percent:
    case DisplayKind::WholeNumber:
    case DisplayKind::Money3:
    case DisplayKind::Number3:
    case DisplayKind::Money4:
        break;
    default:
        return;
    }
    // The kinds that rewrite or select text need a QLineEdit; any other control raises the
    // no-such-property error.
    if (!edit)
        throw AppError(ValueErrNo::NoSuchProperty,
                       QStringLiteral("Object doesn't support this property or method"));

    if (kind == DisplayKind::Text) {
        // A Text field keeps its text and is selected only when it has any.
        if (!edit->text().isEmpty())
            selectAll(edit);
        return;
    }
    const QString tag = Tag(edit);
    // With nothing in the Tag both Tag and text are cleared, so the box starts blank.
    if (tag.isEmpty()) {
        setTag(edit, QString());
        edit->setText(QString());
        return;
    }
    switch (kind) {
    case DisplayKind::Number2:
    case DisplayKind::Money2:
        // Kinds 2 and 4 put the Tag back exactly as stored, unrounded.
        edit->setText(tag);
        break;
    case DisplayKind::Money3:
    case DisplayKind::Number3:
        edit->setText(roundedText(tagNumber(tag), 3));
        break;
    case DisplayKind::Money4:
        edit->setText(roundedText(tagNumber(tag), 4));
        break;
    case DisplayKind::Percent:
        edit->setText(percentText(tagNumber(tag)));
        break;
    case DisplayKind::WholeNumber:
        // The Tag itself is replaced by the whole number, and the text is copied from the new Tag,
        // so both agree afterwards.
        setTag(edit, QString::number(ToWholeNumber(Value(tag))));
        edit->setText(Tag(edit));
        break;
    }
    // Reached by every numeric kind after its rewrite.
    selectAll(edit);
}
