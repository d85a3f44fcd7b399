#pragma once

#include "offline/OfflineEventCopy.h"

#include <QFrame>
#include <QList>
#include <QString>

class QLabel;
class QLineEdit;
class QListWidget;

// The desk's search, for a runner without a code: a field where a bib, part
// of a name or an e-mail is typed, and the list of what the desk's copy has
// for it, as it is typed. The arrow keys move in the list, Enter chooses,
// Escape gives up; the window does the rest (see chosen() and closed()).
class SearchBox : public QFrame {
    Q_OBJECT
public:
    explicit SearchBox(QWidget* parent);

    // Opens it over rect, empty, with the keyboard.
    void open(const QRect& rect);
    void close();
    QString text() const;
    // The list shows what was found for the text now in the field.
    bool current() const { return m_listedFor == text(); }
    // How many rows the list shows without scrolling.
    int rowsThatFit() const;
    // What the desk found for text; ignored when the field says something else by now.
    void showFound(const QString& text, const QList<OfflineCopyReader::Found>& hits);
    // One line of the list.
    static QString rowText(const OfflineCopyReader::Found& f);

    static const QString kHint;
    static const QString kNothingFound;

Q_SIGNALS:
    void textEdited(const QString& text);
    void chosen(const QString& code);
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* m_hint = nullptr;
    QLineEdit* m_field = nullptr;
    QListWidget* m_list = nullptr;
    QLabel* m_empty = nullptr;
    // The text the list was found for: an Enter before the list of the
    // latest key has come would choose from an older list.
    QString m_listedFor;
};
