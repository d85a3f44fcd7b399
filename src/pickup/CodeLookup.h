#pragma once

#include <QString>
#include <functional>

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

    QString strLastCode;

    static QString trimSpaces(const QString& text);

    // Runs between the lookup and the stamp; tests use it to play another
    // station that stamps the same registration at that moment.
    static inline std::function<void()> beforeStampForTesting;

    static inline const QString kCancelledMessage =
        QStringLiteral("O código está ANULADO! diriga-se às Soluções.");
    static inline const QString kNotFoundMessage =
        QStringLiteral("O código não existe, diriga-se às Soluções.");

private:
    void lookUp(const QString& code);
    void tryGroup(const QString& code);
    void reshowRule();
    // The common end of a verdict: strLastCode, repaint, then the sound.
    void finishRefused();
    void finishAccepted();
    void repaint();

    ResultPanel& m_panel;
    QLineEdit* m_code;
    std::function<void()> m_repaint;
};
