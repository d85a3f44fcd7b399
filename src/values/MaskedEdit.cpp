/*
 * Blank mask text: each "#" place shows the prompt character.
 */
#include "values/MaskedEdit.h"

MaskedEdit::MaskedEdit(QWidget* parent) : QLineEdit(parent) {}

QString MaskedEdit::EmptyMaskText() const {
    QString text = m_mask;
    text.replace(QLatin1Char('#'), m_promptChar);
    return text;
}
