#include "app/HistoryDialog.h"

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

// The time as the technician reads it: "2026-12-18 01:44:52 UTC".
QString timeOf(const std::string& utc) {
    QString text = q(utc.substr(0, 19));
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    return text + QStringLiteral(" UTC");
}

} // namespace

HistoryDialog::HistoryDialog(QWidget* parent, Platform& machine, std::function<void(const std::string&)> restore)
    : QDialog(parent), machine_(machine), restore_(std::move(restore)) {
    setWindowTitle(QStringLiteral("History"));
    setStyleSheet(DIALOG_STYLE);
    resize(720, 480);
    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("historyRuns"));
    table_->setHorizontalHeaderLabels(
        {QStringLiteral("Time"), QStringLiteral("Command"), QStringLiteral("Account"), QStringLiteral("Result")});
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("historyDetails"));
    details_->setReadOnly(true);
    status_ = new QLabel(this);
    restoreButton_ = new QPushButton(QStringLiteral("Restore files"), this);
    restoreButton_->setObjectName(QStringLiteral("historyRestore"));
    auto* close = new QPushButton(QStringLiteral("Close"), this);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(status_, 1);
    buttons->addWidget(restoreButton_);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(table_, 3);
    layout->addWidget(details_, 2);
    layout->addLayout(buttons);

    connect(table_, &QTableWidget::itemSelectionChanged, this, &HistoryDialog::showSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    connect(restoreButton_, &QPushButton::clicked, this, [this] {
        const int row = table_->currentRow();
        if (row < 0 || static_cast<std::size_t>(row) >= runs_.size())
            return;
        restore_(runs_[static_cast<std::size_t>(row)].id);
        reload();
    });
    reload();
}

void HistoryDialog::reload() {
    runs_.clear();
    try {
        const journal::Records records = journal::readJournal(machine_);
        runs_ = journal::runsOf(records);
        QString status;
        for (const std::string& notice : records.takenBack)
            status += q(notice) + QStringLiteral("\n");
        if (!records.damaged.empty())
            status += QStringLiteral("%1 damaged record(s) of the journal passed over.").arg(records.damaged.size());
        status_->setText(status.trimmed());
    } catch (const std::exception& error) {
        status_->setText(QStringLiteral("The journal of changes could not be read: ") + q(error.what()));
    }
    table_->setRowCount(static_cast<int>(runs_.size()));
    for (std::size_t i = 0; i < runs_.size(); ++i) {
        const journal::RunRecord& run = runs_[i];
        const int row = static_cast<int>(i);
        table_->setItem(row, 0, new QTableWidgetItem(timeOf(run.startTime)));
        table_->setItem(row, 1, new QTableWidgetItem(q(run.command + " (" + run.frontEnd + ")")));
        table_->setItem(row, 2, new QTableWidgetItem(q(run.account)));
        table_->setItem(row, 3, new QTableWidgetItem(resultOf(run)));
    }
    table_->resizeColumnsToContents();
    if (runs_.empty())
        details_->setPlainText(QStringLiteral("No run has changed anything on this computer yet."));
    else
        table_->selectRow(0);
    showSelected();
}

void HistoryDialog::showSelected() {
    const int row = table_->currentRow();
    const bool chosen = row >= 0 && static_cast<std::size_t>(row) < runs_.size();
    restoreButton_->setEnabled(chosen && (!runs_[static_cast<std::size_t>(row)].files.empty() ||
                                          !runs_[static_cast<std::size_t>(row)].parameters.empty()));
    if (!chosen)
        return;
    const journal::RunRecord& run = runs_[static_cast<std::size_t>(row)];
    QString text =
        QStringLiteral("Run %1: %2 from the %3 by %4 on %5, %6.\n")
            .arg(q(run.id), q(run.command), q(run.frontEnd), q(run.account), q(run.computer), resultOf(run).toLower());
    if (run.restores)
        text += QStringLiteral("It restores run %1.\n").arg(q(*run.restores));
    for (const journal::FileRecord& file : run.files)
        text += QStringLiteral("File replaced: %1%2\n")
                    .arg(q(file.path), file.done ? QString() : QStringLiteral(" (not finished)"));
    for (const journal::ParametersRecord& change : run.parameters)
        text += QStringLiteral("Start parameters of %1: %2\n  became: %3\n")
                    .arg(q(change.service), q(change.before), q(change.after));
    for (const std::string& service : run.restarted)
        text += QStringLiteral("Service restarted: %1\n").arg(q(service));
    for (const journal::RequestRecord& request : run.requests)
        text += QStringLiteral("Recorder: %1 %2 (%3)\n")
                    .arg(q(request.method), q(request.what),
                         request.status ? QString::number(*request.status) : QStringLiteral("no answer"));
    if (!run.requests.empty())
        text += QStringLiteral("A restore does not take back what the recorder did.\n");
    details_->setPlainText(text);
}

} // namespace hvdlk
