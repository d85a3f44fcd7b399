#include "panel/ResultPanel.h"

#include "panel/Shape.h"
#include "panel/VerdictColors.h"
#include "values/ValueFormat.h"

#include <QGlyphRun>
#include <QLabel>
#include <QTextLayout>

ResultPanel::ResultPanel(const PanelControls& controls) : m_c(controls) {}

bool ResultPanel::isClear() const {
    for (QLabel* l : texts())
        if (!l->text().isEmpty())
            return false;
    return m_c.Shape1->FillColor() == VerdictColors::EmptyGrey && !m_c.Shape1->hatched() &&
           m_c.LBnome_union->isHidden() && m_c.LBsinal->isHidden();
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
    m_c.LBsinal->clear();
    m_c.LBsinal->hide();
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
        if (v.kind == Verdict::Kind::Reshown)
            setRemark(QString());
        else if (v.foundBySearch)
            // No code was scanned: nothing but the document ties the runner at
            // the desk to the registration chosen from the list.
            setRemark(kConfirmIdentityText + (v.remark.isEmpty() ? QString() : QStringLiteral(" · ") + v.remark));
        else
            setRemark(v.remark);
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
    showCue(v);
    changed();
}

namespace {
// Whether every character of the text has a glyph in the font or in one of
// the faces the font machinery falls back to: a missing one is drawn as an
// empty box, which says nothing from across the desk.
bool drawable(const QFont& font, const QString& text) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.isEmpty())
        return false;
    for (const QGlyphRun& run : runs)
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0)
                return false;
    return true;
}
} // namespace

QString VerdictCue::text(bool symbolDrawable) const {
    return symbolDrawable && !symbol.isEmpty() ? symbol + QLatin1Char(' ') + words : words;
}

VerdictCue ResultPanel::cueFor(const Verdict& v) {
    VerdictCue cue;
    switch (v.kind) {
    case Verdict::Kind::Accepted:
    case Verdict::Kind::Reshown:
        cue = {QStringLiteral("\u2714"), QStringLiteral("ENTREGAR"), true}; // ✔
        break;
    case Verdict::Kind::AlreadyCollected:
        cue = {QStringLiteral("\u27F2"), QStringLiteral("JÁ ENTREGUE"), false}; // ⟲
        break;
    case Verdict::Kind::Cancelled:
    case Verdict::Kind::NotFound:
    case Verdict::Kind::InDoubt:
    case Verdict::Kind::Error:
        cue = {QStringLiteral("\u2716"), QStringLiteral("NÃO ENTREGAR"), false}; // ✖
        break;
    case Verdict::Kind::Undone:
        cue = {QStringLiteral("\u21A9"), QStringLiteral("ANULADA: RECOLHA O DORSAL"), false}; // ↩
        break;
    }
    if (v.provisional)
        cue.words += QStringLiteral(" (PROVISÓRIO)");
    return cue;
}

void ResultPanel::showCue(const Verdict& v) {
    const VerdictCue cue = cueFor(v);
    QLabel* l = m_c.LBsinal;
    l->setText(cue.text(drawable(l->font(), cue.symbol)));
    QPalette p = l->palette();
    p.setColor(QPalette::Window, cue.light ? kCueLight : kCueDark);
    p.setColor(QPalette::WindowText, cue.light ? kCueDark : kCueLight);
    l->setPalette(p);
    l->setAutoFillBackground(true);
    // Not raised: it is made above the band already, and a change of the
    // stacking order would have the status lines repainted with every verdict.
    l->show();
}

const QString ResultPanel::kCheckingText = QStringLiteral("A verificar…");
const QString ResultPanel::kProvisionalText = QStringLiteral("PROVISÓRIO: sem servidor");
const QString ResultPanel::kConfirmIdentityText = QStringLiteral("Confirme o documento de identificação");
const QColor ResultPanel::kCueLight{255, 255, 255};
const QColor ResultPanel::kCueDark{0, 0, 0};

QString ResultPanel::collectedRemark(const QDateTime& when) {
    const Value v(when);
    return QStringLiteral("Já foi entregue: ") + FormatValue(v, QStringLiteral("dd-mmm")) +
           QStringLiteral(" às ") + FormatValue(v, QStringLiteral("hh:NN"));
}
