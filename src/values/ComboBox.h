#pragma once

#include <QComboBox>

// A combo box with the list properties the field procedures work with. Each
// entry carries a whole number (ItemData, kept under Qt::UserRole). Click is
// raised whenever an entry becomes selected: picked by the user, even the
// entry already shown, or set through setListIndex. Clearing the selection
// raises nothing.
class ComboBox : public QComboBox {
    Q_OBJECT
public:
    // 0 drop-down combo (editable), 1 simple combo (editable), 2 drop-down list.
    enum { DropDownCombo = 0, SimpleCombo = 1, DropDownList = 2 };

    explicit ComboBox(QWidget* parent = nullptr);

    int Style() const { return m_style; }
    // Any style other than 0, 1 or 2 raises AppError(InvalidPropertyValue).
    void setStyle(int style);
    using QWidget::setStyle;

    int ListCount() const { return count(); }
    QString List(int index) const;
    // An index outside the list raises AppError(381, "Invalid property array index").
    int ItemData(int index) const;
    void setItemData(int index, int data);
    using QComboBox::setItemData;

    int ListIndex() const { return currentIndex(); }
    // -1 clears the selection; an index outside -1..ListCount-1 raises
    // AppError(InvalidPropertyValue).
    void setListIndex(int index);

    QString Text() const { return currentText(); }
    // Only the editable styles have a text of their own; a drop-down list
    // ignores it.
    void setText(const QString& text);

Q_SIGNALS:
    void Click();

private:
    void checkIndex(int index) const;

    int m_style = DropDownCombo;
};
