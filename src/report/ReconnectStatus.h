#pragma once

#include <QObject>
#include <QString>

// What the shipped error-report component makes of the reconnect progress
// calls. The window binds a non-modal indicator to it; nothing here needs a
// widget. It lives beside its writer (GeneralErrorReporting) rather than its
// reader, so the report library keeps depending on nothing above it and the
// window only listens.
class ReconnectStatus : public QObject {
    Q_OBJECT
public:
    enum State { Idle, Reconnecting, Restored, Failed };
    Q_ENUM(State)

    static ReconnectStatus& instance();

    State state() const { return m_state; }
    QString text() const { return m_text; }
    void set(State state);

    static QString textFor(State state);

Q_SIGNALS:
    void changed(ReconnectStatus::State state, const QString& text);

private:
    State m_state = Idle;
    QString m_text;
};
