/*
 * Shows the recorded runs in a table, with the selected run's details below and a button that
 * hands its id to the restore callback. reload() fills runs_ from the journal and builds one table
 * row per entry in the same order, so a row number doubles as an index into runs_. A selection
 * change leads to showSelected(), which sets the button's state and composes the details. A
 * restore runs inside the click handler: messages reach the dialog through tell() while it works,
 * and the list is read again when it returns.
 */
#include "app/HistoryDialog.h"

#include "commands/UnifiedDiff.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace hvdlk {

namespace {

const char* const DIALOG_STYLE =
    "QDialog {background-color: #242F46; color: white;}"
    "QTableWidget, QPlainTextEdit {background-color: #18243C; color: white; border: 1px solid rgba(255,255,255,0.2);"
    " font-family: 'Roboto'; font-size: 12px;}"
    "QHeaderView::section {background-color: #242F46; color: rgba(255,255,255,0.65); border: none; padding: 4px;}"
    "QLabel {color: rgba(255,255,255,0.65); border: none;}"
    "QPushButton {color: #7BB0FF; border: 1px solid rgba(123,176,255,1); font-family: 'Roboto'; border-radius: 5px;"
    " padding: 5px 12px; font-size: 12px; font-weight: bold; background-color: #242F46;}"
    "QPushButton:hover {background-color: #394358;}"
    "QPushButton:disabled {color: rgba(255,255,255,0.3); border-color: rgba(255,255,255,0.3);}";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A state outside the enum's named values would also leave the switch and read as Interrupted.
QString resultOf(const journal::RunRecord& run) {
    switch (run.state()) {
    case journal::RunState::Succeeded:
        return QStringLiteral("Succeeded");
    case journal::RunState::Failed:
        return QStringLiteral("Failed");
    case journal::RunState::Interrupted:
        break;
    }
    return QStringLiteral("Interrupted");
}

// What the run was; a restore names the run it took back.
QString commandOf(const journal::RunRecord& run) {
    QString text = q(run.command + " (" + run.frontEnd + ")");
    if (run.restores)
        text += QStringLiteral(" of run ") + q(*run.restores);
    return text;
}

// The time as the technician reads it, in the computer's own time with its offset: "2026-12-18 02:44:52 +01:00".
// The journal's own text where it cannot be read as a time.
QString timeOf(const std::string& utc, const QTimeZone& zone) {
    QDateTime time = QDateTime::fromString(q(utc), Qt::ISODateWithMs);
    if (!time.isValid())
        return q(utc);
    time = time.toTimeZone(zone);
    // The offset is in seconds, east of UTC positive. The sign is written separately from the
    // digits because a whole-hour division would lose it for offsets such as -1800. For example,
    // -12600 gives 210 minutes, which splits into 3 and 30 and reads "-03:30".
    const int offset = time.offsetFromUtc();
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    return time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
           QStringLiteral("%1:%2")
               .arg(minutes / 60, 2, 10, QLatin1Char('0'))
               .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Keeps a reference to machine, which must outlive the dialog, while the zone is copied. The
// widgets are children of the dialog, which deletes them.
HistoryDialog::HistoryDialog(QWidget* parent, Platform& machine, std::function<void(const std::string&)> restore,
                             const QTimeZone& zone)
    : QDialog(parent), machine_(machine), restore_(std::move(restore)), zone_(zone) {
    setWindowTitle(QStringLiteral("History"));
    setStyleSheet(DIALOG_STYLE);
    resize(720, 480);
    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("historyRuns"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Command"), QStringLiteral("Account"), QStringLiteral("Result")});
    // The last column takes the width the others leave, however often the list is read again: sizing every column
    // to its contents would give it back its own width.
    QHeaderView* header = table_->horizontalHeader();
    for (int column = 0; column < 3; ++column)
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("historyDetails"));
    details_->setReadOnly(true);
    status_ = new QLabel(this);
    messages_ = new QLabel(this);
    messages_->setObjectName(QStringLiteral("historyMessages"));
    // Messages carry paths and server texts; never let them be read as markup.
    messages_->setTextFormat(Qt::PlainText);
    messages_->setWordWrap(true);
    // The dialog's sheet dims every QLabel; the label's own sheet overrides that, so restore
    // messages stand out in full white.
    messages_->setStyleSheet(QStringLiteral("color: white;"));
    messages_->hide();
    restoreButton_ = new QPushButton(QStringLiteral("Restore files"), this);
    restoreButton_->setObjectName(QStringLiteral("historyRestore"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);

    auto* buttons = new QHBoxLayout;
    // The stretch gives the status text the spare width and keeps both buttons at the right edge.
    buttons->addWidget(status_, 1);
    buttons->addWidget(restoreButton_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 3);
    layout->addWidget(details_, 2);
    layout->addWidget(messages_);
    layout->addLayout(buttons);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::showSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(restoreButton_, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        // With no current row, currentRow() is -1, which must be caught before the cast to an
        // unsigned index.
        if (row < 0 || static_cast<std::size_t>(row) >= runs_.size())
            return;
        messages_->clear();
        messages_->hide();
        // The callback receives a reference to a string inside runs_, so nothing may reload the
        // list until it returns. The old messages are cleared first because tell() appends during
        // this call.
        restore_(runs_[static_cast<std::size_t>(row)].id);
        reload();
    });
    // Comes last, since it uses the widgets and relies on the selection signal being connected.
    reload();
}

// Appends instead of replacing: "a" followed by "b" shows as two lines, and the first message gets
// no blank line before it.
void HistoryDialog::tell(const QString& text) {
    messages_->setText(messages_->text().isEmpty() ? text : messages_->text() + QLatin1Char('\n') + text);
    messages_->show();
}

void HistoryDialog::reload() {
    // Cleared before reading, so a journal that cannot be read leaves an empty table and not rows
    // from the previous reading.
    runs_.clear();
    try {
        const journal::Records records = journal::readJournal(machine_);
        runs_ = journal::readRuns(records);
        QString status;
        for (const std::string& notice : records.takenBack)
            status += q(notice) + QStringLiteral("\n");
        if (!records.damaged.empty())
            status += QStringLiteral("%1 damaged record(s) of the journal passed over.").arg(records.damaged.size());
        // Each notice ends in a line break; trimming drops the last one when no damaged count
        // follows.
        status_->setText(status.trimmed());
    } catch (const std::exception& error) {
        status_->setText(QStringLiteral("The journal of changes could not be read: ") + q(error.what()));
    }
    // The rows must exist before setItem() can place anything in them. The table owns the items
    // and deletes those that are replaced on a later reload.
    table_->setRowCount(static_cast<int>(runs_.size()));
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const journal::RunRecord& run = runs_[i];
        const int row = static_cast<int>(i);
        table_->setItem(row, 0, new QTableWidgetItem(timeOf(run.startTime, zone_)));
        table_->setItem(row, 1, new QTableWidgetItem(commandOf(run)));
        table_->setItem(row, 2, new QTableWidgetItem(q(run.account)));
        table_->setItem(row, 3, new QTableWidgetItem(resultOf(run)));
    }
    if (runs_.empty())
        details_->setPlainText(QStringLiteral("No run has changed anything on this computer yet."));
    else
        table_->selectRow(0);
    // Called directly as well, because selectRow(0) emits no selection change when row 0 was
    // already selected, though the run behind it may be a different one.
    showSelected();
}

void HistoryDialog::showSelected() {
    const int row = table_->currentRow();
    // Checked against runs_ and not the table, because reload() replaces runs_ before it adjusts
    // the rows, and a selection signal may arrive in between.
    const bool chosen = row >= 0 && static_cast<std::size_t>(row) < runs_.size();
    // Only recorded files or parameters can be taken back, so a run holding nothing but requests
    // leaves the button disabled.
    restoreButton_->setEnabled(chosen && (!runs_[static_cast<std::size_t>(row)].files.empty() ||
                                          !runs_[static_cast<std::size_t>(row)].parameters.empty()));
    // Leaves the details untouched, which keeps the text reload() sets for an empty list.
    if (!chosen)
        return;
    const journal::RunRecord& run = runs_[static_cast<std::size_t>(row)];
    // The console's history of one run, with the services it restarted.
    const journal::RunDescription described = journal::describeRun(run);
    QString text = q(described.summary) + QLatin1Char('\n');
    std::string folder;
    // The descriptions are read by the index of run.files, so described.files must have an entry
    // for each file, in the same order.
    for (std::size_t i = 0; i < run.files.size(); ++i) {
        text += q(described.files[i]) + QLatin1Char('\n');
        // Caught per file, so one unreadable copy costs only its own diff and the remaining files
        // are still listed.
        try {
            std::optional<std::string> diff;
            if (machine_.records) {
                // Looked up at the first file that needs it and reused for the others; a run
                // without files never asks for it.
                if (folder.empty())
                    folder = machine_.records->folder();
                diff = commands::recordedDiff(*machine_.records, folder, run.files[i]);
            }
            text += diff ? q(*diff) : QStringLiteral("The copies of this file are no longer kept: no diff.\n");
        } catch (const std::exception& error) {
            text += QStringLiteral("The copies of this file could not be read: ") + q(error.what()) + QLatin1Char('\n');
        }
    }
    for (const std::vector<std::string>* lines : {&described.parameters, &described.restarts, &described.requests})
        for (const std::string& line : *lines)
            text += q(line) + QLatin1Char('\n');
    if (!run.requests.empty())
        text += QStringLiteral("A restore does not take back what the recorder did.\n");
    details_->setPlainText(text);
}

} // namespace hvdlk
