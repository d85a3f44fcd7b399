/*
 * Adapts QComboBox to list properties addressed by index, with a whole number stored as each
 * entry's data. Every indexed read or write goes through checkIndex first. Click is the one signal
 * field code listens to, and it comes both from user picks and from setListIndex.
 */
#include "values/ComboBox.h"

#include "report/AppError.h"
#include "values/ValueErrors.h"

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // activated is emitted only for a pick by the user, even one that re-picks the entry already
    // shown. A selection made in code raises Click from setListIndex instead.
    connect(this, &QComboBox::activated, this, [this](int) { Q_EMIT Click(); });
}

void ComboBox::setStyle(int style) {
    if (style != DropDownCombo && style != SimpleCombo && style != DropDownList)
        throw AppError(ErrNo::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    m_style = style;
    setEditable(style != DropDownList);
}

void ComboBox::checkIndex(int index) const {
    if (index < 0 || index >= count())
        throw AppError(ValueErrNo::InvalidPropertyArrayIndex, QStringLiteral("Invalid property array index"));
}

QString ComboBox::List(int index) const {
    checkIndex(index);
    return itemText(index);
}

int ComboBox::ItemData(int index) const {
    checkIndex(index);
    return itemData(index, Qt::UserRole).toInt();
}

void ComboBox::setItemData(int index, int data) {
    checkIndex(index);
    QComboBox::setItemData(index, data, Qt::UserRole);
}

void ComboBox::setListIndex(int index) {
    if (index < -1 || index >= count())
        throw AppError(ErrNo::InvalidPropertyValue, QStringLiteral("Invalid property value"));
    setCurrentIndex(index);
    // A valid index raises Click even when it is already the current one, so setting it in code
    // notifies listeners as a pick would.
    if (index >= 0)
        Q_EMIT Click();
}

void ComboBox::setText(const QString& text) {
    if (isEditable())
        setEditText(text);
}
