/*
 * Passes each verdict and each replay outcome to the desk's journal and to a progress counter, and
 * shows the counter's figure as a small label at the window's top right. The constructor builds
 * the journal, the counter and the label, filters the window's events to catch resizes, and
 * listens to the reconnect status. verdict writes the journal line first and only then tells the
 * counter; replayEnded records each settled handout and then asks for a fresh read. A journal
 * failure is kept as text for journalNotice and announced through journalNoticeChanged, and the
 * next successful record clears it.
 */
#include "pickup/DeskRecord.h"

#include "db/Connection.h"
#include "report/ReconnectStatus.h"
#include "values/UserLocale.h"

#include <QEvent>
#include <QLabel>
#include <QSysInfo>
#include <QWidget>

namespace {
// The figure sits on the verdict band, whose colours leave no text colour
// readable on all of them (dark on red, light on green): it carries its own
// light backing, as the status line does, and both its colours read at
// 4.5:1 or better on it.
const QColor kBacking{255, 255, 255};
// kCurrent is used while the counter calls its figure current and the database is reachable;
// kStale greys the figure when either is not so.
const QColor kCurrent{40, 40, 40};
const QColor kStale{110, 110, 110};
constexpr int kMargin = 8;
} // namespace

DeskRecord::DeskRecord(QWidget* window, const QString& journalFolder,
                       std::function<QString()> serverEntry, std::function<QString()> connectionString,
                       const QString& deskName)
    : m_window(window) {
    // An empty desk name falls back to the machine's host name.
    m_journal = std::make_unique<Journal>(Journal::defaultFolder(journalFolder),
                                          deskName.isEmpty() ? QSysInfo::machineHostName() : deskName,
                                          std::move(serverEntry));
    m_journal->setTroubleObserver([this](const QString& what) {
        m_journalTrouble = what;
        Q_EMIT journalNoticeChanged();
    });
    m_counter = std::make_unique<ProgressCounter>(std::move(connectionString));
    connect(m_counter.get(), &ProgressCounter::changed, this, [this] { refresh(); });

    // The window parents the label and so owns it; since it ignores the mouse, clicks fall through
    // to the band beneath.
    m_line = new QLabel(window);
    m_line->setObjectName(QStringLiteral("ProgressLine"));
    QFont font(QStringLiteral("Calibri"));
    font.setPointSizeF(11);
    font.setBold(true);
    m_line->setFont(font);
    m_line->setTextFormat(Qt::PlainText);
    m_line->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_line->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_line->setAutoFillBackground(true);
    m_line->setMargin(3);
    QPalette backed = m_line->palette();
    backed.setColor(QPalette::Window, kBacking);
    m_line->setPalette(backed);
    m_line->hide();
    window->installEventFilter(this);
    place();

    // Reconnecting or Failed marks the figure stale; Restored asks for an immediate read, because
    // the figure held may date from before the outage.
    connect(&ReconnectStatus::instance(), &ReconnectStatus::changed, this, [this](ReconnectStatus::State s) {
        m_databaseLost = s == ReconnectStatus::Reconnecting || s == ReconnectStatus::Failed;
        refresh();
        if (s == ReconnectStatus::Restored)
            m_counter->readNow();
    });
}

void DeskRecord::serverChanging() {
    m_counter->serverChanging();
}

void DeskRecord::serverPicked() {
    m_counter->readNow();
}

DeskRecord::~DeskRecord() = default;

void DeskRecord::verdict(const Verdict& verdict) {
    // The line is on disk before the sound; the count waits until after it.
    if (m_journal->record(verdict) && !m_journalTrouble.isEmpty()) {
        m_journalTrouble.clear();
        Q_EMIT journalNoticeChanged();
    }
    m_counter->verdictGiven();
}

void DeskRecord::replayEnded(const QList<OfflineReplay::Outcome>& outcomes) {
    for (const OfflineReplay::Outcome& o : outcomes)
        m_journal->recordSettled(OfflineReplay::handoutVerdict(o), o.confirmed, o.reason);
    m_counter->readNow();
}

void DeskRecord::refresh() {
    QString text;
    QColor colour = kCurrent;
    // With no figure the text stays empty and the label hides. A stale figure passes readAt so the
    // text can tell when it was read; a current one passes a null QDateTime.
    if (m_counter->haveFigure()) {
        const bool current = m_counter->current() && !m_databaseLost;
        text = ProgressCounter::text(m_counter->delivered(), m_counter->valid(), UserGroupingSymbol(),
                                     current ? QDateTime() : m_counter->readAt());
        if (!current)
            colour = kStale;
    }
    QPalette p = m_line->palette();
    p.setColor(QPalette::WindowText, colour);
    m_line->setPalette(p);
    m_line->setText(text);
    m_line->setVisible(!text.isEmpty());
    place();
    m_line->raise();
}

QString DeskRecord::journalNotice() const {
    return m_journalTrouble.isEmpty() ? QString() : QStringLiteral("Diário não gravado: ") + m_journalTrouble;
}

void DeskRecord::place() {
    // Only as wide as its text: the backing must not hide the band.
    const int height = m_line->fontMetrics().height() + 2 * m_line->margin() + 4;
    const int width = m_line->sizeHint().width();
    // Pinned to the top right: a 1024-wide window and a 200-wide label put the label at x 816, y
    // 8.
    m_line->setGeometry(m_window->width() - width - kMargin, kMargin, width, height);
}

bool DeskRecord::eventFilter(QObject* watched, QEvent* event) {
    // The resize is only watched: the base filter's result is returned, so the window still
    // receives the event.
    if (watched == m_window && event->type() == QEvent::Resize)
        place();
    return QObject::eventFilter(watched, event);
}
