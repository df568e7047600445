#pragma once

// The window's history: the runs recorded in the journal of changes (time, command, account, result), the selected
// run's changes, and a button that takes its files and start parameters back after a confirmation.

#include "journal/History.h"

#include <QDialog>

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
    // is read again after it.
    HistoryDialog(QWidget* parent, Platform& machine, std::function<void(const std::string& run)> restore);

    // The runs shown, newest first.
    const std::vector<journal::RunRecord>& runs() const { return runs_; }
    QTableWidget* table() const { return table_; }
    QPlainTextEdit* details() const { return details_; }
    QPushButton* restoreButton() const { return restoreButton_; }

    // Reads the journal again.
    void reload();

private:
    void showSelected();

    Platform& machine_;
    std::function<void(const std::string&)> restore_;
    std::vector<journal::RunRecord> runs_;
    QTableWidget* table_;
    QPlainTextEdit* details_;
    QLabel* status_;
    QPushButton* restoreButton_;
};

} // namespace hvdlk
