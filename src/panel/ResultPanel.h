#pragma once

#include "pickup/Verdict.h"

#include <QColor>
#include <QString>
#include <array>
#include <functional>

class QLabel;
class QWidget;
class Shape;

// The result panel's controls, owned by the window.
struct PanelControls {
    Shape* Shape1 = nullptr;
    QLabel* FXDorsal_No = nullptr;
    QLabel* FXProva = nullptr;
    QLabel* FXProva_Tipo = nullptr;
    QLabel* LBobs = nullptr;
    QLabel* LBnome_union = nullptr;
    QLabel* FXnome_union = nullptr;
    QLabel* LBdata_nascimento = nullptr;
    QLabel* FXdata_nascimento = nullptr;
    QLabel* LBemail = nullptr;
    QLabel* FXemail = nullptr;
    QLabel* LBgrupo = nullptr;
    QLabel* FXgrupo = nullptr;
    // The verdict's cue: a symbol and a word in large type, on a backing of
    // its own, which the operator reads without telling the band's colours
    // apart. Hidden while the panel shows no verdict.
    QLabel* LBsinal = nullptr;
};

// What the cue says for a verdict: each request to the operator (hand the bib
// out; do not; it was handed out already; take it back) has its own symbol
// shape and words, and handing out is the only one in dark type on a light
// backing, so that even a glance at the brightness tells the two apart.
struct VerdictCue {
    QString symbol;
    QString words;
    bool light = false;

    // The symbol and the words; the words alone when the symbol has no glyph
    // in the label's font or in any face it falls back to.
    QString text(bool symbolDrawable = true) const;
};

// The coloured verdict panel: it shows a verdict on the window's labels and
// keeps nothing of its own; what a re-show shows again is the desk's.
class ResultPanel {
public:
    explicit ResultPanel(const PanelControls& controls);

    const PanelControls& controls() const { return m_c; }

    // Called once after every operation below that puts new texts in the
    // panel (not after Clear), so that the window can fit them to its frame.
    void setChangedCallback(std::function<void()> changed) { m_changed = std::move(changed); }

    // Empties the panel; nothing happens when it is empty already.
    void Clear();
    // The neutral state while a scan waits for its verdict.
    void showChecking();
    void show(const Verdict& verdict);

    // The cue for a verdict (a provisional one says so after its words).
    static VerdictCue cueFor(const Verdict& verdict);
    // The cue's backing and type: black on white, white on black.
    static const QColor kCueLight;
    static const QColor kCueDark;

    // "Já foi entregue: dd-mmm às hh:NN"
    static QString collectedRemark(const QDateTime& when);
    static const QString kCheckingText;
    // Before the remark of a verdict given from the desk's copy, with no server.
    static const QString kProvisionalText;
    // Before the remark of a handout to a runner found by the desk's search.
    static const QString kConfirmIdentityText;

private:
    std::array<QLabel*, 8> texts() const {
        return {m_c.FXDorsal_No, m_c.LBobs,   m_c.FXProva, m_c.FXProva_Tipo, m_c.FXnome_union,
                m_c.FXdata_nascimento, m_c.FXemail, m_c.FXgrupo};
    }
    bool isClear() const;
    void clearAll();
    void showRegistration(const Verdict& v);
    void showGroup(const Verdict& v);
    void setVerdictColor(const QColor& color);
    void setRemark(const QString& text);
    void showCue(const Verdict& v);
    void setCaptionsVisible(bool visible);
    void changed();
    PanelControls m_c;
    std::function<void()> m_changed;
};
