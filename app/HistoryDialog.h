#pragma once

// The window's history: the runs recorded in the journal of changes (local time, command, account, result), the
// selected run's changes as the console's history shows them (with each file's diff, passwords masked), and a button
// that takes its files and start parameters back after a confirmation, with the restore's messages shown here.

#include "journal/History.h"

#include <QDialog>
#include <QTimeZone>

#include <functional>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

namespace hvdlk {

class HistoryDialog : public QDialog {
    Q_OBJECT

public:
    // `restore` takes the run of that id back (the window's restore, with its confirmation and messages); the list
    // is read again after it. Times are shown in `zone`: the computer's own, but for tests.
    HistoryDialog(QWidget* parent, Platform& machine, std::function<void(const std::string& run)> restore,
                  const QTimeZone& zone = QTimeZone::systemTimeZone());

    // The runs shown, newest first.
    const std::vector<journal::RunRecord>& runs() const { return runs_; }
    QTableWidget* table() const { return table_; }
    QPlainTextEdit* details() const { return details_; }
    QPushButton* restoreButton() const { return restoreButton_; }
    // What the last restore said, one message a line.
    QLabel* messages() const { return messages_; }

    // A message of the restore under way, shown here: the window's own snackbars are behind this dialog.
    void tell(const QString& text);

    // Reads the journal again.
    void reload();

private:
    void showSelected();

    Platform& machine_;
    std::function<void(const std::string&)> restore_;
    QTimeZone zone_;
    std::vector<journal::RunRecord> runs_;
    QTableWidget* table_;
    QPlainTextEdit* details_;
    QLabel* status_;
    QLabel* messages_;
    QPushButton* restoreButton_;
};

} // namespace hvdlk
