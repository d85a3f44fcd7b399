/*
 * Drives the window's verdict panel. Each verdict operation fills the result labels from a row or
 * a group name, paints the verdict colour on the shape and the remark, and then saves or empties
 * each field's copy in its Tag. reshow puts those copies back in green. copies() and
 * restoreCopies() let a caller keep the copies and put them back around a lookup. Each change to
 * what is shown calls the optional changed callback, so the window can refit its texts.
 */
#include "pickup/ResultPanel.h"

#include "pickup/Shape.h"
#include "pickup/VerdictColors.h"
#include "report/ErrorReport.h"
#include "values/FieldDisplay.h"
#include "values/Tag.h"
#include "values/ValueFormat.h"

#include <QLabel>

namespace {
// Shown in the bib field for a group; reshow recognises a group's copies by this text and then
// keeps the person captions hidden.
const QString kGroupBib = QStringLiteral("GRUPO");
} // namespace

ResultPanel::ResultPanel(const PanelControls& controls) : m_c(controls) {}

void ResultPanel::Clear() {
    // The labels and colours are reset but the Tags are not touched, so a later reshow can still
    // bring back the last saved copies.
    try {
        for (QLabel* l : {m_c.FXDorsal_No, m_c.LBobs, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union,
                          m_c.FXdata_nascimento, m_c.FXemail, m_c.FXgrupo})
            l->setText(QString());
        setCaptionsVisible(false);
        m_c.Shape1->setFillColor(VerdictColors::EmptyGrey);
        QPalette p = m_c.LBobs->palette();
        p.setColor(QPalette::WindowText, VerdictColors::RemarkGrey);
        m_c.LBobs->setPalette(p);
        changed();
    } catch (const AppError& e) {
        ReportError(ReportLabels::Window, QStringLiteral("Clear"), e);
    }
}

void ResultPanel::changed() {
    // Does nothing until setChangedCallback has supplied a callback.
    if (m_changed)
        m_changed();
}

void ResultPanel::setCaptionsVisible(bool visible) {
    for (QLabel* l : {m_c.LBnome_union, m_c.LBdata_nascimento, m_c.LBemail, m_c.LBgrupo})
        l->setVisible(visible);
}

void ResultPanel::setVerdictColor(const QColor& color) {
    m_c.Shape1->setFillColor(color);
    QPalette p = m_c.LBobs->palette();
    p.setColor(QPalette::WindowText, color);
    m_c.LBobs->setPalette(p);
}

void ResultPanel::setRemark(const QString& text) {
    m_c.LBobs->setText(text);
    changed();
}

void ResultPanel::showRegistration(const RegistrationRow& row) {
    // Each person field is followed by its caption being shown again, undoing what showGroup or
    // Clear hid.
    ShowField(m_c.FXDorsal_No, row.dorsal_no, DisplayKind::Text);
    ShowField(m_c.FXProva, row.prova, DisplayKind::Text);
    ShowField(m_c.FXProva_Tipo, row.prova_tipo, DisplayKind::Text);
    ShowField(m_c.FXnome_union, row.nome_union, DisplayKind::Text);
    m_c.LBnome_union->setVisible(true);
    ShowField(m_c.FXdata_nascimento, row.data_nascimento, DisplayKind::Text);
    m_c.LBdata_nascimento->setVisible(true);
    ShowField(m_c.FXemail, row.email, DisplayKind::Text);
    m_c.LBemail->setVisible(true);
    ShowField(m_c.FXgrupo, row.grupo, DisplayKind::Text);
    m_c.LBgrupo->setVisible(true);
    changed();
}

void ResultPanel::showGroup(const Value& groupName) {
    // The race field is deliberately left alone: it keeps whatever the
    // clearing that brought the code in left there.
    m_c.FXDorsal_No->setText(kGroupBib);
    // The group's name goes in the race-type field, while the person fields and their captions are
    // emptied and hidden.
    ShowField(m_c.FXProva_Tipo, groupName, DisplayKind::Text);
    m_c.FXnome_union->setText(QString());
    m_c.LBnome_union->setVisible(false);
    m_c.FXdata_nascimento->setText(QString());
    m_c.LBdata_nascimento->setVisible(false);
    m_c.FXemail->setText(QString());
    m_c.LBemail->setVisible(false);
    m_c.FXgrupo->setText(QString());
    m_c.LBgrupo->setVisible(false);
    changed();
}

void ResultPanel::saveCopies() {
    for (QLabel* l : {m_c.FXDorsal_No, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union, m_c.FXdata_nascimento,
                      m_c.FXemail, m_c.FXgrupo})
        setTag(l, l->text());
}

void ResultPanel::saveGroupCopies() {
    // Only the bib text and the group name are kept; the other copies are emptied, so a reshow
    // blanks the race field even if it still shows text.
    setTag(m_c.FXDorsal_No, m_c.FXDorsal_No->text());
    setTag(m_c.FXProva_Tipo, m_c.FXProva_Tipo->text());
    for (QLabel* l : {m_c.FXProva, m_c.FXnome_union, m_c.FXdata_nascimento, m_c.FXemail, m_c.FXgrupo})
        setTag(l, QString());
}

void ResultPanel::emptyCopies() {
    for (QLabel* l : {m_c.FXDorsal_No, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union, m_c.FXdata_nascimento,
                      m_c.FXemail, m_c.FXgrupo})
        setTag(l, QString());
}

QStringList ResultPanel::copies() const {
    // Lists the same seven fields in the same order that restoreCopies walks, so a list from here
    // goes back field for field.
    QStringList texts;
    for (QLabel* l : {m_c.FXDorsal_No, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union, m_c.FXdata_nascimento,
                      m_c.FXemail, m_c.FXgrupo})
        texts.append(Tag(l));
    return texts;
}

void ResultPanel::restoreCopies(const QStringList& copies) {
    qsizetype i = 0;
    // copies.value() gives an empty string past the list's end, so a shorter list empties the
    // remaining fields' copies.
    for (QLabel* l : {m_c.FXDorsal_No, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union, m_c.FXdata_nascimento,
                      m_c.FXemail, m_c.FXgrupo})
        setTag(l, copies.value(i++));
}

void ResultPanel::reshow() {
    for (QLabel* l : {m_c.FXDorsal_No, m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union, m_c.FXdata_nascimento,
                      m_c.FXemail, m_c.FXgrupo})
        l->setText(Tag(l));
    // Only a registration's copies bring back the person captions; a group's carry kGroupBib in
    // the bib field.
    if (m_c.FXDorsal_No->text() != kGroupBib)
        setCaptionsVisible(true);
    setVerdictColor(VerdictColors::AcceptedGreen);
    changed();
}

void ResultPanel::acceptRegistration(const RegistrationRow& row) {
    showRegistration(row);
    setVerdictColor(VerdictColors::AcceptedGreen);
    // Copies are taken after the fields are shown, so they hold the text exactly as displayed.
    saveCopies();
}

void ResultPanel::registrationCollected(const RegistrationRow& row, const QDateTime& when) {
    showRegistration(row);
    // A collected registration leaves no copies, so a later reshow shows empty fields.
    emptyCopies();
    setVerdictColor(VerdictColors::CollectedRed);
    setRemark(collectedRemark(when));
}

void ResultPanel::acceptGroup(const Value& groupName) {
    showGroup(groupName);
    setVerdictColor(VerdictColors::AcceptedGreen);
    saveGroupCopies();
}

void ResultPanel::groupCollected(const Value& groupName, const QDateTime& when) {
    showGroup(groupName);
    saveGroupCopies();
    setVerdictColor(VerdictColors::CollectedRed);
    setRemark(collectedRemark(when));
}

void ResultPanel::refuse(const QString& message) {
    // Fields and saved copies stay as they were; only the colour and the remark change.
    setVerdictColor(VerdictColors::RefusalOrange);
    setRemark(message);
}

void ResultPanel::showError(const QString& description) {
    setVerdictColor(VerdictColors::RefusalOrange);
    setRemark(QStringLiteral("Erro: ") + description);
}

QString ResultPanel::collectedRemark(const QDateTime& when) {
    const Value v(when);
    return QStringLiteral("Já foi entregue: ") + FormatValue(v, QStringLiteral("dd-mmm")) +
           QStringLiteral(" às ") + FormatValue(v, QStringLiteral("hh:NN"));
}
