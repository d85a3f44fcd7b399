#pragma once

#include <QChar>
#include <QLineEdit>

// The masked edit box: a line edit that knows its input mask ("#" a digit
// place, other characters shown as they stand), the character shown in an
// empty digit place, and the format in which it shows a date. The mask is not
// enforced on typing; the field procedures read and write Text as a whole.
class MaskedEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit MaskedEdit(QWidget* parent = nullptr);

    QString Mask() const { return m_mask; }
    void setMask(const QString& mask) { m_mask = mask; }
    using QWidget::setMask;

    QChar PromptChar() const { return m_promptChar; }
    void setPromptChar(QChar c) { m_promptChar = c; }

    QString Format() const { return m_format; }
    void setFormat(const QString& format) { m_format = format; }

    // The mask with every digit place showing PromptChar.
    QString EmptyMaskText() const;

private:
    QString m_mask;
    QChar m_promptChar = QLatin1Char('_');
    QString m_format;
};
