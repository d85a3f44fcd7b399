/*
 * A forward-only cursor over rows held in memory: EOF_ tells whether the cursor is past the last
 * row, MoveNext advances it, Fields reads a named column of the current row, and Close drops the
 * rows. Every call throws the closed error after Close, and moving or reading past the end throws
 * the no-current-record error.
 */
#include "db/Connection.h"

namespace {
constexpr int kNoCurrentRecord = 3021;

AppError noCurrentRecord() {
    return AppError(kNoCurrentRecord,
                    QStringLiteral("Either BOF or EOF is True, or the current record has been "
                                   "deleted. Requested operation requires a current record."));
}
AppError closed() {
    return AppError(ErrNo::ObjectClosed,
                    QStringLiteral("Operation is not allowed when the object is closed."));
}
} // namespace

Recordset::Recordset(QStringList columns, std::vector<std::vector<Value>> rows)
    : m_columns(std::move(columns)), m_rows(std::move(rows)) {}

bool Recordset::EOF_() const {
    if (!m_open)
        throw closed();
    // The cursor starts at row 0, so an empty recordset is at EOF at once.
    return m_current >= m_rows.size();
}

void Recordset::MoveNext() {
    if (!m_open)
        throw closed();
    // Moving from EOF throws instead of staying put, so a loop must test EOF_ before each
    // MoveNext.
    if (m_current >= m_rows.size())
        throw noCurrentRecord();
    ++m_current;
}

Value Recordset::Fields(const QString& column) const {
    if (!m_open)
        throw closed();
    qsizetype index = -1;
    // The search is linear and case-insensitive, so "ID" finds "id"; with duplicate names the
    // first one wins.
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].compare(column, Qt::CaseInsensitive) == 0) {
            index = i;
            break;
        }
    }
    if (index < 0)
        throw AppError(ErrNo::ItemNotFound,
                       QStringLiteral("Item cannot be found in the collection corresponding "
                                      "to the requested name or ordinal."));
    // The name is checked before the position, so an unknown column is reported even at EOF.
    if (m_current >= m_rows.size())
        throw noCurrentRecord();
    return m_rows[m_current][size_t(index)];
}

void Recordset::Close() {
    // A second Close throws as well.
    if (!m_open)
        throw closed();
    m_open = false;
    m_rows.clear();
}
