#pragma once

class QWidget;

// Puts a shown field into the form the operator edits: for the numeric kinds
// the raw value from the Tag goes back into the text (rounded to 3 or 4
// decimals for kinds 7, 8 and 10, times 100 in single precision for 5, a whole
// number for 6), and the whole text is selected so that typing replaces it.
// Works on text boxes and masked edit boxes (any QLineEdit). Kind 1 leaves
// other controls alone; the other kinds that touch the text raise
// AppError(438) on them. A Tag that is no number raises AppError(TypeMismatch),
// a percentage beyond single precision AppError(Overflow). Nothing is trapped.
void EditField(QWidget* control, int kind);
