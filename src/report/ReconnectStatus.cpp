/*
 * Holds one process-wide reconnect state and its operator text. Both are changed only on the
 * thread the instance lives on, and each change is announced through changed().
 */
#include "report/ReconnectStatus.h"

#include <QThread>

ReconnectStatus& ReconnectStatus::instance() {
    // Created on the first call, so it belongs to the thread that first asks for it.
    static ReconnectStatus status;
    return status;
}

QString ReconnectStatus::textFor(State state) {
    switch (state) {
    case Reconnecting:
        return QStringLiteral("A ligar à base de dados…");
    case Restored:
        return QStringLiteral("Ligado à base de dados.");
    case Failed:
        return QStringLiteral("Sem ligação à base de dados. Nova tentativa na próxima leitura.");
    case Idle:
        break;
    }
    return {};
}

void ReconnectStatus::set(State state) {
    // The desk's thread reports its reconnects; the state is kept, and told,
    // on the status object's own thread.
    if (QThread::currentThread() != thread()) {
        // Queued to the object's thread and returns at once, so the state, the text and the signal
        // are touched only there.
        QMetaObject::invokeMethod(this, [this, state] { set(state); }, Qt::QueuedConnection);
        return;
    }
    m_state = state;
    m_text = textFor(state);
    Q_EMIT changed(m_state, m_text);
}

void ReconnectStatus::setProblem(const QString& text) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, text] { setProblem(text); }, Qt::QueuedConnection);
        return;
    }
    m_state = Failed;
    m_text = text;
    Q_EMIT changed(m_state, m_text);
}
