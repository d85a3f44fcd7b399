#include "ReconnectStatus.h"

ReconnectStatus& ReconnectStatus::instance() {
    static ReconnectStatus status;
    return status;
}

QString ReconnectStatus::textFor(State state) {
    switch (state) {
    case Reconnecting:
        return QStringLiteral("A restabelecer a ligação à base de dados…");
    case Restored:
        return QStringLiteral("Ligação à base de dados restabelecida.");
    case Failed:
        return QStringLiteral("Sem ligação à base de dados. Será tentada de novo na próxima leitura.");
    case Idle:
        break;
    }
    return {};
}

void ReconnectStatus::set(State state) {
    m_state = state;
    m_text = textFor(state);
    Q_EMIT changed(m_state, m_text);
}
