#pragma once

#include "pickup/Verdict.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QLineEdit;
class Recordset;
class ResultPanel;
class Value;

// The road of one scanned code: lookup, the cancelled and already-collected
// refusals, the stamp, the group path and the re-show of the last accepted
// result. Runs on the window's thread inside the code field's key-release event.
class CodeLookup {
public:
    CodeLookup(ResultPanel& panel, QLineEdit* codeField, std::function<void()> repaintWindow);

    void XCodigo_KeyUp(int keyCode, int shift);

    // Told once of every verdict an Enter gave the operator: after the panel
    // has been painted and before the sound. An Enter that gave no verdict
    // (another key, a connection check that stopped the lookup, nothing to
    // re-show) is not told. An empty function removes the observer.
    void setVerdictObserver(std::function<void(const Verdict&)> observer);

    // The code of the last accepted result whose stamp committed; empty after
    // a refusal. A failure leaves it as it was.
    QString strLastCode;

    static inline const QString kCancelledMessage =
        QStringLiteral("O código está ANULADO! diriga-se às Soluções.");
    static inline const QString kNotFoundMessage =
        QStringLiteral("O código não existe, diriga-se às Soluções.");

private:
    void lookUp(const QString& code);
    void tryGroup(const QString& code);
    void reshowRule();
    // The common ends of a verdict: strLastCode, repaint, the observer, then the sound.
    void finishRefused(Verdict::Kind kind);
    void finishAccepted();
    void repaint();
    void failed(const QString& description, const std::optional<QStringList>& committedCopies);
    void tell(const Verdict& verdict);

    ResultPanel& m_panel;
    QLineEdit* m_code;
    std::function<void()> m_repaint;
    std::function<void(const Verdict&)> m_observer;
    Verdict m_verdict;      // what the Enter under way has found so far
    Verdict m_lastAccepted; // what a re-show shows again
    bool m_verdictGiven = false;
};
