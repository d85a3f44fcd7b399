#include "panel/ResultPanel.h"

#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "values/ValueFormat.h"

#include <QLabel>

ResultPanel::ResultPanel(const PanelControls& controls) : m_c(controls) {}

bool ResultPanel::isClear() const {
    for (QLabel* l : texts())
        if (!l->text().isEmpty())
            return false;
    return m_c.Shape1->FillColor() == VerdictColors::EmptyGrey && !m_c.Shape1->hatched() &&
           m_c.LBnome_union->isHidden();
}

void ResultPanel::clearAll() {
    for (QLabel* l : texts())
        l->setText(QString());
    setCaptionsVisible(false);
    m_c.Shape1->setFillColor(VerdictColors::EmptyGrey);
    m_c.Shape1->setHatched(false);
    QPalette p = m_c.LBobs->palette();
    p.setColor(QPalette::WindowText, VerdictColors::RemarkGrey);
    m_c.LBobs->setPalette(p);
}

void ResultPanel::Clear() {
    // Every key of a typed code clears the panel: only the first changes it.
    if (isClear())
        return;
    // Blank texts and hidden captions have nothing to fit: the grey band
    // is painted without laying the big labels out again.
    clearAll();
}

void ResultPanel::changed() {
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
    p.setColor(QPalette::WindowText, VerdictColors::RemarkOn(color));
    m_c.LBobs->setPalette(p);
}

void ResultPanel::setRemark(const QString& text) {
    m_c.LBobs->setText(text);
}

void ResultPanel::showRegistration(const Verdict& v) {
    m_c.FXDorsal_No->setText(v.bib);
    m_c.FXProva->setText(v.race);
    m_c.FXProva_Tipo->setText(v.raceType);
    m_c.FXnome_union->setText(v.name);
    m_c.FXdata_nascimento->setText(v.birthDate);
    m_c.FXemail->setText(v.email);
    m_c.FXgrupo->setText(v.groupName);
    setCaptionsVisible(true);
}

void ResultPanel::showGroup(const Verdict& v) {
    // A group shows its name where a registration shows its race type; the
    // registration's rows stay empty.
    m_c.FXDorsal_No->setText(v.bib);
    m_c.FXProva_Tipo->setText(v.raceType);
    for (QLabel* l : {m_c.FXProva, m_c.FXnome_union, m_c.FXdata_nascimento, m_c.FXemail, m_c.FXgrupo})
        l->setText(QString());
    setCaptionsVisible(false);
}

void ResultPanel::showChecking() {
    clearAll();
    setRemark(kCheckingText);
    changed();
}

void ResultPanel::show(const Verdict& v) {
    // One change, so that the window fits the panel once per verdict.
    clearAll();
    if (v.showsRegistration())
        showRegistration(v);
    else if (v.showsGroup())
        showGroup(v);
    switch (v.kind) {
    case Verdict::Kind::Accepted:
    case Verdict::Kind::Reshown:
        setVerdictColor(VerdictColors::AcceptedGreen);
        setRemark(v.kind == Verdict::Kind::Accepted ? v.remark : QString());
        break;
    case Verdict::Kind::AlreadyCollected:
        setVerdictColor(VerdictColors::CollectedRed);
        // A remark says whose the earlier pickup was, when it is not the server's.
        setRemark(collectedRemark(v.stampedAt) + (v.remark.isEmpty() ? QString() : QStringLiteral(" · ") + v.remark));
        break;
    case Verdict::Kind::Cancelled:
    case Verdict::Kind::NotFound:
        setVerdictColor(VerdictColors::RefusalOrange);
        setRemark(v.remark);
        break;
    case Verdict::Kind::InDoubt:
        // The bib is not shown: nothing may be handed out on this panel.
        setVerdictColor(VerdictColors::RefusalOrange);
        setRemark(v.errorText);
        break;
    case Verdict::Kind::Error:
        setVerdictColor(VerdictColors::RefusalOrange);
        setRemark(QStringLiteral("Erro: ") + v.errorText);
        break;
    case Verdict::Kind::Undone:
        setVerdictColor(VerdictColors::UndoneBlue);
        setRemark(v.remark);
        break;
    }
    if (v.provisional) {
        m_c.Shape1->setHatched(true);
        const QString said = m_c.LBobs->text();
        setRemark(kProvisionalText + (said.isEmpty() ? QString() : QStringLiteral(" · ") + said));
    }
    changed();
}

const QString ResultPanel::kCheckingText = QStringLiteral("A verificar…");
const QString ResultPanel::kProvisionalText = QStringLiteral("PROVISÓRIO: sem servidor");

QString ResultPanel::collectedRemark(const QDateTime& when) {
    const Value v(when);
    return QStringLiteral("Já foi entregue: ") + FormatValue(v, QStringLiteral("dd-mmm")) +
           QStringLiteral(" às ") + FormatValue(v, QStringLiteral("hh:NN"));
}
