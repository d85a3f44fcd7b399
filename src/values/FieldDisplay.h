#pragma once

#include "values/Value.h"

#include <QString>

class QWidget;

// Display kinds: how a value is shown in and edited from a control.
namespace DisplayKind {
constexpr int Plain = 0;
constexpr int Date = 1;
constexpr int Number2 = 2;
constexpr int Text = 3;
constexpr int Money2 = 4;
constexpr int Percent = 5;
constexpr int WholeNumber = 6;
constexpr int Money3 = 7;
constexpr int Number3 = 8;
constexpr int DateTime = 9;
constexpr int Money4 = 10;
} // namespace DisplayKind

// The format string of a kind: "dd-mm-yyyy" for 1, "#,##0.00;- #,##0.00" for
// 2 and so on; the empty text for kinds shown unformatted.
QString DisplayFormat(int kind);

// One of the eight masks under which a masked edit box holds a date.
bool IsDateMask(const QString& mask);

// Writes the value into the control by the control's type, in this order:
// text box (QLineEdit), ComboBox, QDateEdit, MaskedEdit, QDateTimeEdit,
// QRadioButton, QCheckBox, QLabel, QListWidget; any other control is left
// alone. Text boxes, labels and masked edit boxes outside a date mask show the
// value by kind and keep its text in the Tag for the numeric kinds; lists
// select the entry whose ItemData (or, for a ComboBox, whose text) matches,
// which raises the ComboBox's Click. Kind 10 on a label or a masked edit box
// shows the value as on a text box. Nothing is trapped: a failed conversion
// reaches the caller as AppError (type mismatch, overflow).
void ShowField(QWidget* control, const Value& value, int kind);

// Rewrites a text box's (or label's) text from its Tag for the numeric kinds;
// an empty Tag leaves the text alone.
void FormatField(QWidget* control, int kind);
