/*
 * The desk's search panel. The constructor builds the hint, field, empty-result label and list,
 * and starts hidden. open shows the panel over a rectangle, cleared. The window answers textEdited
 * by calling showFound for that text. eventFilter on the field moves through the list and emits
 * chosen or closes. m_listedFor ties showFound, open and current() together, so Enter only chooses
 * from the list found for the text now in the field.
 */
#include "station/SearchBox.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

const QString SearchBox::kHint = QStringLiteral(
    "PROCURAR: dorsal, nome ou e-mail  ·  ↑ ↓ escolher  ·  Enter entregar  ·  Esc voltar ao código");
const QString SearchBox::kNothingFound = QStringLiteral("Nada encontrado na cópia do evento.");

namespace {
// Each item carries its code under this role; chosen emits that code, not the visible row text.
enum Role { CodeRole = Qt::UserRole + 1 };
constexpr int kFieldPointSize = 20;
constexpr int kListPointSize = 16;
} // namespace

SearchBox::SearchBox(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("SearchBox"));
    setFrameStyle(QFrame::Box | QFrame::Plain);
    setLineWidth(3);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(250, 250, 250));
    p.setColor(QPalette::WindowText, QColor(20, 20, 20));
    setPalette(p);

    auto* layout = new QVBoxLayout(this);
    m_hint = new QLabel(kHint, this);
    m_hint->setObjectName(QStringLiteral("LBProcura"));
    QFont hintFont = m_hint->font();
    hintFont.setBold(true);
    hintFont.setPointSize(12);
    m_hint->setFont(hintFont);
    m_hint->setWordWrap(true);
    layout->addWidget(m_hint);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("XProcura"));
    QFont fieldFont = m_field->font();
    fieldFont.setPointSize(kFieldPointSize);
    m_field->setFont(fieldFont);
    // The filter takes the navigation keys before the field handles them; see eventFilter.
    m_field->installEventFilter(this);
    layout->addWidget(m_field);

    m_empty = new QLabel(this);
    m_empty->setObjectName(QStringLiteral("LBProcuraVazia"));
    m_empty->setFont(fieldFont);
    m_empty->hide();
    layout->addWidget(m_empty);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("LSProcura"));
    QFont listFont = m_list->font();
    listFont.setPointSize(kListPointSize);
    m_list->setFont(listFont);
    // The keyboard stays in the field: the arrows are passed on from there.
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(true);
    // Stretch 1 gives the list all remaining height, which is what rowsThatFit measures.
    layout->addWidget(m_list, 1);

    // Only user edits are forwarded; QLineEdit does not emit textEdited for clear(), so open()
    // starts no search.
    connect(m_field, &QLineEdit::textEdited, this, &SearchBox::textEdited);
    // A double-click chooses without checking current(), unlike Enter.
    connect(m_list, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        Q_EMIT chosen(item->data(CodeRole).toString());
    });
    hide();
}

void SearchBox::open(const QRect& rect) {
    setGeometry(rect);
    m_field->clear();
    m_list->clear();
    // Emptied so that no Enter chooses anything until the results for the new text arrive.
    m_listedFor.clear();
    m_empty->hide();
    show();
    raise();
    m_field->setFocus(Qt::OtherFocusReason);
}

void SearchBox::close() {
    hide();
    m_list->clear();
    // closed is emitted after hiding, whether the window or Escape asked for it.
    Q_EMIT closed();
}

QString SearchBox::text() const {
    return m_field->text();
}

int SearchBox::rowsThatFit() const {
    // Row height is the font height plus 4 pixels. With a 300-pixel viewport and 24-pixel rows,
    // that is 12 rows; the result is kept within 1 to 40.
    const int row = QFontMetrics(m_list->font()).height() + 4;
    return std::clamp(m_list->viewport()->height() / std::max(row, 1), 1, 40);
}

// The state checks run in order, so a cancelled code shows ANULADA even if it was stamped, and a
// stamped one shows its stamp even if expired. Group rows leave out bib, race and birth date.
QString SearchBox::rowText(const OfflineCopyReader::Found& f) {
    QString state;
    if (f.cancelled)
        state = QStringLiteral("ANULADA");
    else if (f.stampedAt.isValid())
        state = QStringLiteral("JÁ ENTREGUE ") + f.stampedAt.toString(QStringLiteral("dd/MM HH:mm"));
    else if (f.expired)
        state = QStringLiteral("FORA DE PRAZO");
    else
        state = QStringLiteral("POR ENTREGAR");
    QStringList parts;
    if (f.group) {
        parts << QStringLiteral("GRUPO") << f.name;
    } else {
        parts << f.bib << f.name;
        if (!f.race.isEmpty())
            parts << f.race;
        if (!f.birthDate.isEmpty())
            parts << f.birthDate;
    }
    parts << state;
    return parts.join(QStringLiteral("  ·  "));
}

void SearchBox::showFound(const QString& text, const QList<OfflineCopyReader::Found>& hits) {
    // Results for an older text can arrive late, and results may arrive after the panel is hidden;
    // both are dropped.
    if (isHidden() || text != m_field->text())
        return;
    m_listedFor = text;
    // Updates are off while refilling, so the list is painted once, not once per row.
    m_list->setUpdatesEnabled(false);
    m_list->clear();
    for (const OfflineCopyReader::Found& f : hits) {
        auto* item = new QListWidgetItem(rowText(f), m_list);
        item->setData(CodeRole, f.code);
        // Rows that can no longer be handed out are greyed but still listed and can still be
        // chosen.
        if (f.cancelled || f.stampedAt.isValid() || f.expired)
            item->setForeground(QColor(110, 110, 110));
    }
    // The first hit is preselected, so an immediate Enter chooses it.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
    m_list->setUpdatesEnabled(true);
    // With an empty or blank field, an empty result shows no "nothing found" message.
    const bool none = hits.isEmpty() && !text.trimmed().isEmpty();
    m_empty->setText(none ? kNothingFound : QString());
    m_empty->setVisible(none);
}

bool SearchBox::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const int row = m_list->currentRow();
        switch (key->key()) {
        case Qt::Key_Down:
            if (row + 1 < m_list->count())
                m_list->setCurrentRow(row + 1);
            // Returning true keeps the field from also acting on the key.
            return true;
        case Qt::Key_Up:
            if (row > 0)
                m_list->setCurrentRow(row - 1);
            return true;
        case Qt::Key_PageDown:
            // With 30 rows, row 25 and 12 rows fitting, the result is min(29, 37) = 29. With an
            // empty list, count - 1 is -1, which leaves no row current.
            m_list->setCurrentRow(std::min(m_list->count() - 1, row + rowsThatFit()));
            return true;
        case Qt::Key_PageUp:
            m_list->setCurrentRow(std::max(0, row - rowsThatFit()));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter chooses only when current() holds; an Enter typed before the latest list
            // arrives does nothing.
            if (QListWidgetItem* item = current() ? m_list->currentItem() : nullptr)
                Q_EMIT chosen(item->data(CodeRole).toString());
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    // Other keys, and all events of other objects, go on as usual.
    return QFrame::eventFilter(watched, event);
}
