#include "app/MainWindow.h"

#include "app/HistoryDialog.h"
#include "commands/Commands.h"
#include "commands/ProgramFolder.h"
#include "commands/Runner.h"
#include "common/SiteInfo.h"
#include "common/VersionText.h"
#include "journal/Journal.h"
#include "storage/GarbageCollectWorker.h"

#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

namespace hvdlk {

namespace {

const char* const WINDOW_STYLE = "QWidget {background-color: #242F46; color: white;}"
                                 "QLineEdit, QLabel, QPushButton {background-color: #242F46; color: white; "
                                 "border: 1px solid black;}"
                                 "QLineEdit {background-color: #18243C; padding: 12px;}"
                                 "QPushButton {color: white; border: none;}"
                                 "QPushButton:hover {background-color: #394358;}"
                                 "QLineEdit:hover {border: 3px solid #FFFFFF; background-color: #303B50;}"
                                 "QCheckBox:hover {background-color: #303B50;}";

const char* const UPDATE_BUTTON_STYLE =
    "QPushButton {background-color: #7BB0FF; color: black; border: 1px solid rgba(123,176,255,1); "
    "padding-left: 5px; font-family: 'Roboto'; border-radius: 5px; padding: 5px; font-size: 12px; "
    "font-weight: bold;}"
    "QPushButton:hover {background-color: #6DA0EC;}";

const char* const BUTTON_STYLE = "color: #7BB0FF; border: 1px solid rgba(123,176,255,1); padding-left: 5px; "
                                 "font-family: 'Roboto'; border-radius: 5px; padding: 5px; font-size: 12px; "
                                 "font-weight: bold;";

const char* const TITLE_STYLE = "height: 30px; width: 672px; color: rgba(255,255,255,1); border: none; padding: 0px;";
const char* const SECTION_STYLE = "color: rgba(255,255,255,1); border: none; padding: 0px; font-weight: bold;";
const char* const CONTAINER_STYLE = "border: 1px solid rgba(255,255,255,0.2); padding: 6px; border-radius: 5px;";
const char* const BUTTON_CONTAINER_STYLE = "border: none; padding: none;";
const char* const LABEL_STYLE = "color: rgba(255,255,255,0.65); border: none; padding: 5px;";

const char* const MENU_STYLE =
    "QMenu {height: 183px; width: 187px; background-color: #18243C; color: white; border: 1px solid #18243C; "
    "border-radius: 5px; font-family: 'Roboto'; font-size: 12px; padding: 8px;}"
    "QMenu::item {height: 33px; background-color: #18243C; color: white; border: none; padding-left: 16px; "
    "padding-right: 16px;}"
    "QMenu::item:selected {background-color: #1a2a3a;}";

const char* const SNACKBAR_STYLE = "background-color: #242F46; color: white; border: 1px solid rgba(255,255,255,0.2); "
                                   "padding: 10px; font-family: 'Roboto';";

const char* const QUESTION_STYLE = "QMessageBox { background-color: white; }";

QString q(const std::string& text) {
    return QString::fromStdString(text);
}
std::string s(const QString& text) {
    return text.toStdString();
}

// What sets one of the window's message boxes apart from the others.
struct BoxKind {
    QMessageBox::Icon icon;
    QMessageBox::StandardButtons buttons;
    // What Escape and closing the box answer.
    QMessageBox::StandardButton escape;
    // What Enter presses; without it the box chooses.
    QMessageBox::StandardButton enter = QMessageBox::NoButton;
    // The boxes that ask something (a confirmation, a prompt) have QUESTION_STYLE.
    const char* style = nullptr;
};

// The setup every message box of the window shares: its kind, its title, and its text as plain text, so that
// markup from a message never renders.
void setUpBox(QMessageBox& box, const BoxKind& kind, const QString& title, const QString& text) {
    if (kind.style)
        box.setStyleSheet(kind.style);
    box.setIcon(kind.icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(kind.buttons);
    if (kind.enter != QMessageBox::NoButton)
        box.setDefaultButton(kind.enter);
    box.setEscapeButton(kind.escape);
}

// The images of the icon file that a window can show: up to 64 pixels, which is 32 at twice the scale. The
// 256-pixel image, there for the file browser, is compressed, and decoding it makes Qt load every image
// format plugin there is, with their libraries. The format is named so that only the icon reader is loaded.
QIcon loadIcon(const QString& path) {
    constexpr int LARGEST = 64;
    QIcon icon;
    QImageReader reader(path, QByteArrayLiteral("ico"));
    do {
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > LARGEST || size.height() > LARGEST))
            continue;
        const QImage image = reader.read();
        if (!image.isNull())
            icon.addPixmap(QPixmap::fromImage(image));
    } while (reader.jumpToNextImage());
    return icon;
}

} // namespace

MainWindow::MainWindow(Platform& platform, const QString& executablePath)
    : QWidget(nullptr), platform_(platform), version_(fileVersionText(platform.executable, s(executablePath))) {
    setWindowTitle(QStringLiteral("Ver. %1 HV to DLK Bridge Configuration Tool").arg(q(version_)));
    setFixedSize(800, 600);
    const QString iconPath = QFileInfo(executablePath).absoluteDir().filePath(QStringLiteral("icon.ico"));
    if (QFileInfo(iconPath).isFile())
        setWindowIcon(loadIcon(iconPath));
    setStyleSheet(WINDOW_STYLE);
    initUI();
    show();
    // Once per start: whoever may write where this program runs from may run code as administrator.
    if (const std::string warning = commands::programFolderWarning(platform_); !warning.empty())
        showSnackbar(Msg::ProgramFolderWritable, warning);
    threadpool = new QThreadPool(this);
    collections_ = std::make_unique<storage::GarbageCollectJobs>(*threadpool);
    session_->collections = collections_.get();
}

// The running collections are cancelled (a member, it goes first) before the pool, a child, waits for
// its tasks: closing the window neither hangs on the server nor reports to a window that is gone. A removal
// whose wait was stopped was cancelled then and touches nothing of the window; the Feedback part waits for its
// end.
MainWindow::~MainWindow() = default;

void MainWindow::initUI() {
    session_->bridgeUser.clear();
    session_->bridgePassword.clear();

    ipLabel = new QLabel(QStringLiteral("IP address"));
    ipEntry = new QLineEdit();
    portLabel = new QLabel(QStringLiteral("Port"));
    portE = new QLineEdit(QStringLiteral("443"));
    usernameLabel = new QLabel(QStringLiteral("Username"));
    usernameEntry = new QLineEdit();
    passwordLabel = new QLabel(QStringLiteral("Password"));
    passwordEntry = new QLineEdit();
    passwordEntry->setEchoMode(QLineEdit::Password);

    showPasswordCheckbox = new QCheckBox(QStringLiteral("Show Password"));
    connect(showPasswordCheckbox, &QCheckBox::stateChanged, this, &MainWindow::togglePasswordVisibility);

    popup = new QPushButton(QStringLiteral("Update    \u25BC"), this);
    popup->setStyleSheet(UPDATE_BUTTON_STYLE);
    connect(popup, &QPushButton::clicked, this, &MainWindow::popupMenu);

    QList<QPushButton*> leftButtons;
    QList<QPushButton*> rightButtons;
    for (const commands::Command& command : commands::all()) {
        if (command.placement != commands::Placement::LeftButton &&
            command.placement != commands::Placement::RightButton)
            continue;
        auto* button = new QPushButton(QString::fromUtf8(command.windowText), this);
        if (command.buttonName)
            button->setObjectName(QLatin1String(command.buttonName));
        connect(button, &QPushButton::clicked, this, [this, id = command.id] { start(id); });
        button->setStyleSheet(BUTTON_STYLE);
        (command.placement == commands::Placement::LeftButton ? leftButtons : rightButtons).append(button);
    }
    btnReduceMem = findChild<QPushButton*>(QStringLiteral("btnReduceMem"), Qt::FindDirectChildrenOnly);
    btnCleanup = findChild<QPushButton*>(QStringLiteral("btnCleanup"), Qt::FindDirectChildrenOnly);

    TitleLabel = new QLabel(QStringLiteral("Hv to Morvane Daskel Configuration Tool"));
    TitleLabel->setStyleSheet(TITLE_STYLE);
    // 500 lies outside Qt 5's 0..99 weight scale; it is kept as the window has always used it.
    TitleLabel->setFont(QFont(QStringLiteral("Roboto"), 12, 500));

    siteInfoLabel = new QLabel(QStringLiteral("Site info:"));
    siteInfoLabel->setStyleSheet(SECTION_STYLE);
    sigInLabel = new QLabel(QStringLiteral("Sign in:"));
    sigInLabel->setStyleSheet(SECTION_STYLE);

    siteInfoGroupBox = new QWidget();
    siteInfoGroupBox->setStyleSheet(CONTAINER_STYLE);
    siteInfoLayout = new QVBoxLayout(siteInfoGroupBox);
    siteInfoLayout->addWidget(ipLabel);
    siteInfoLayout->addWidget(ipEntry);
    siteInfoLayout->addWidget(portLabel);
    siteInfoLayout->addWidget(portE);

    signInGroupBox = new QWidget();
    signInGroupBox->setStyleSheet(CONTAINER_STYLE);
    signInLayout = new QVBoxLayout(signInGroupBox);
    signInLayout->addWidget(usernameLabel);
    signInLayout->addWidget(usernameEntry);
    signInLayout->addWidget(passwordLabel);
    signInLayout->addWidget(passwordEntry);
    signInLayout->addWidget(showPasswordCheckbox);

    buttonGroupBox = new QWidget();
    buttonGroupBox->setStyleSheet(BUTTON_CONTAINER_STYLE);
    buttonLayout = new QHBoxLayout(buttonGroupBox);
    for (QPushButton* button : leftButtons)
        buttonLayout->addWidget(button);
    buttonLayout->addStretch();
    buttonLayout->addWidget(popup);
    for (QPushButton* button : rightButtons)
        buttonLayout->addWidget(button);

    mainLayout = new QVBoxLayout();
    mainLayout->addWidget(TitleLabel);
    mainLayout->addWidget(siteInfoLabel);
    mainLayout->addWidget(siteInfoGroupBox);
    mainLayout->addWidget(sigInLabel);
    mainLayout->addWidget(signInGroupBox);
    mainLayout->addWidget(buttonGroupBox);
    setLayout(mainLayout);

    // Object names let tests and tools find the widgets the way the members name them.
    const std::pair<QObject*, const char*> names[] = {
        {ipLabel, "ipLabel"},
        {ipEntry, "ipEntry"},
        {portLabel, "portLabel"},
        {portE, "portE"},
        {usernameLabel, "usernameLabel"},
        {usernameEntry, "usernameEntry"},
        {passwordLabel, "passwordLabel"},
        {passwordEntry, "passwordEntry"},
        {showPasswordCheckbox, "showPasswordCheckbox"},
        {popup, "popup"},
        {TitleLabel, "TitleLabel"},
        {siteInfoLabel, "siteInfoLabel"},
        {sigInLabel, "sigInLabel"},
        {siteInfoGroupBox, "siteInfoGroupBox"},
        {signInGroupBox, "signInGroupBox"},
        {buttonGroupBox, "buttonGroupBox"},
    };
    for (const auto& [object, name] : names)
        object->setObjectName(QLatin1String(name));

    scaleUi();
}

SiteInfo MainWindow::siteInfo() const {
    return SiteInfo{s(ipEntry->text()), s(portE->text()), s(usernameEntry->text()), s(passwordEntry->text())};
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    scaleUi();
}

void MainWindow::scaleUi() {
    scaleUiTo(frameGeometry().size());
}

void MainWindow::scaleUiTo(const QSize& frame) {
    const int fontSize = frame.height() / 50;
    const int fontSizeLabel = static_cast<int>(fontSize * 0.75);
    const int buttonWidth = frame.width() / 6;
    const int buttonHeight = frame.height() / 16;

    QFont font(QStringLiteral("Roboto"), fontSize);
    font.setStyleHint(QFont::SansSerif);
    QFont smallFont(QStringLiteral("Roboto"), fontSizeLabel);
    smallFont.setStyleHint(QFont::SansSerif);

    for (QWidget* widget :
         {static_cast<QWidget*>(ipLabel), static_cast<QWidget*>(portLabel), static_cast<QWidget*>(usernameLabel),
          static_cast<QWidget*>(passwordLabel), static_cast<QWidget*>(ipEntry), static_cast<QWidget*>(portE),
          static_cast<QWidget*>(usernameEntry), static_cast<QWidget*>(passwordEntry),
          static_cast<QWidget*>(showPasswordCheckbox)})
        widget->setFont(smallFont);
    for (QWidget* widget :
         {static_cast<QWidget*>(showPasswordCheckbox), static_cast<QWidget*>(ipLabel), static_cast<QWidget*>(portLabel),
          static_cast<QWidget*>(usernameLabel), static_cast<QWidget*>(passwordLabel)})
        widget->setStyleSheet(LABEL_STYLE);
    // The Update button and every command's own button.
    for (QPushButton* button : buttonGroupBox->findChildren<QPushButton*>(QString(), Qt::FindDirectChildrenOnly)) {
        button->setFixedSize(buttonWidth, buttonHeight);
        button->setFont(font);
    }
}

void MainWindow::popupMenu() {
    // A new menu for every opening, gone again when it closes.
    std::unique_ptr<QMenu> menu(new QMenu(this));
    menu->setStyleSheet(MENU_STYLE);
    std::vector<const commands::Command*> items;
    for (const commands::Command& command : commands::all()) {
        if (command.placement != commands::Placement::Menu)
            continue;
        menu->addAction(QString::fromUtf8(command.windowText));
        items.push_back(&command);
    }

    QAction* history = menu->addAction(QStringLiteral("History\u2026"));

    const QPoint at = popup->mapToGlobal(QPoint(0, -menu_height_ratio * popup->height()));
    QAction* chosen = menu->exec(at);
    const int index = chosen && chosen != history ? menu->actions().indexOf(chosen) : -1;
    menu.reset();
    if (chosen && chosen == history)
        showHistory();
    else if (index >= 0)
        start(items[static_cast<std::size_t>(index)]->id);
}

void MainWindow::showHistory() {
    HistoryDialog dialog(this, platform_, [this](const std::string& run) {
        if (!confirmAction(Question::RunToRestore, "Restore",
                           "Put back the files and start parameters that run " + run +
                               " replaced? A file changed again since is left as it is. What the recorder did is "
                               "not taken back."))
            return;
        restoring_ = run;
        this->run(commands::command(commands::Id::Restore));
        restoring_.reset();
    });
    history_ = &dialog;
    dialog.exec();
    history_ = nullptr;
}

std::optional<std::string> MainWindow::givenAnswer(Question question) const {
    // The history's restore names its run; every other question is asked as it comes.
    if (question == Question::RunToRestore)
        return restoring_;
    return std::nullopt;
}

void MainWindow::togglePasswordVisibility() {
    passwordEntry->setEchoMode(showPasswordCheckbox->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
}

void MainWindow::run(const commands::Command& command) {
    const SiteInfo site = siteInfo();
    commands::RunSettings settings;
    settings.frontEnd = "window";
    settings.toolVersion = version_;
    settings.recorder = site;
    settings.restores = restoring_;
    // Every change the run makes is recorded as it is made; a run that changes nothing leaves no record.
    const std::shared_ptr<commands::CommandRun> commandRun = commands::CommandRun::begin(platform_, command, settings);
    const std::shared_ptr<Outcome> outcome = commandRun->execute(*this, site, session_);
    commandRun->endAfterBackgroundJobs(
        [outcome] {
            return journal::RunEnd{std::nullopt, outcome->completed};
        },
        [this](Msg id, const std::string& text) { showSnackbar(id, text); });
}

// What a menu item or button starts: the window's operation of that name.
void MainWindow::start(commands::Id id) {
    const commands::Command& command = commands::command(id);
    // The console's alone (check, restore) have no item here; the History dialog restores.
    if (command.placement != commands::Placement::ConsoleOnly)
        run(command);
}

// The window's interface: each command by the name it has always had.
void MainWindow::updateAll() {
    run(commands::command(commands::Id::Configuration));
}
void MainWindow::garbageCollect() {
    run(commands::command(commands::Id::PrepareStorageVolume));
}
void MainWindow::updateStorageSpaceAndStorageTargetSize() {
    run(commands::command(commands::Id::StorageTargetSize));
}
void MainWindow::removeRecorderAssignments() {
    run(commands::command(commands::Id::RemoveAssignedDevices));
}
void MainWindow::tryUpdatingMemUsage() {
    run(commands::command(commands::Id::ReduceMemoryUsage));
}
void MainWindow::cleanup() {
    run(commands::command(commands::Id::Cleanup));
}

// ---- presentation of messages and questions ----

void MainWindow::presentSnackbar(const Raised&, const std::string& text) {
    // A restore from the history: its messages go into that dialog too, which covers the window.
    if (history_)
        history_->tell(q(text));
    auto* label = new QLabel(this);
    label->setObjectName(QStringLiteral("snackbar"));
    label->setAttribute(Qt::WA_DeleteOnClose);
    // Messages carry paths and server texts; never let them be read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(q(text));
    label->setStyleSheet(SNACKBAR_STYLE);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    label->setFixedSize(static_cast<int>(0.8 * width()), 50);
    label->move(static_cast<int>(0.1 * width()), 10);
    label->show();
    label->raise();

    // Each snackbar has its own timer, so a newer one neither shortens nor extends an older one.
    auto* timer = new QTimer(label);
    timer->setObjectName(QStringLiteral("snackbarTimer"));
    timer->setSingleShot(true);
    timer->setInterval(SNACKBAR_MS);
    connect(timer, &QTimer::timeout, label, &QLabel::close);
    timer->start();
}

bool MainWindow::runErrorDialog(const Raised&, const std::string& title, const std::string& text, bool withCancel) {
    QMessageBox box;
    setUpBox(box,
             {QMessageBox::Critical, withCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok,
              withCancel ? QMessageBox::Cancel : QMessageBox::Ok},
             q(title), q(text));
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Ok);
}

void MainWindow::runSuccessDialog(const Raised&, const std::string& title, const std::string& text) {
    QMessageBox box;
    setUpBox(box, {QMessageBox::Information, QMessageBox::Ok, QMessageBox::Ok}, q(title), q(text));
    box.exec();
}

bool MainWindow::runConfirmation(Question, const std::string& title, const std::string& text) {
    QMessageBox box;
    setUpBox(
        box,
        {QMessageBox::Question, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::Yes, QUESTION_STYLE},
        q(title), q(text));
    box.exec();
    return box.clickedButton() == box.button(QMessageBox::Yes);
}

std::optional<std::string> MainWindow::runInputDialog(Question, const std::string& title, const std::string& text,
                                                      bool isPassword) {
    QMessageBox box;
    setUpBox(box,
             {QMessageBox::Information, QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel, QMessageBox::Ok,
              QUESTION_STYLE},
             q(title), q(text));

    auto* field = new QLineEdit(&box);
    field->setObjectName(QStringLiteral("promptField"));
    if (isPassword)
        field->setEchoMode(QLineEdit::Password);
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (grid)
        grid->addWidget(field, grid->rowCount(), 0, 1, grid->columnCount());
    // The message box would give the focus to its default button; the technician types at once, and
    // Enter in the field still answers OK.
    field->setFocus();

    box.exec();
    if (box.clickedButton() != box.button(QMessageBox::Ok))
        return std::nullopt;
    return s(field->text());
}

std::optional<std::string> MainWindow::runFolderChooser(Question, const std::string& caption) {
    const QString folder = QFileDialog::getExistingDirectory(this, q(caption));
    if (folder.isEmpty())
        return std::nullopt;
    return s(folder);
}

void MainWindow::setWaitCursor(bool waiting) {
    setCursor(waiting ? Qt::WaitCursor : Qt::ArrowCursor);
}

bool MainWindow::runWait(const std::string& doing, PendingJob& job) {
    SystemInfo& clock = platform_.system;
    const auto started = clock.now();
    const auto waited = [&] { return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started); };

    QMessageBox box;
    box.setObjectName(QStringLiteral("recorderWait"));
    setUpBox(box, {QMessageBox::Information, QMessageBox::Cancel, QMessageBox::Cancel},
             QString::fromLatin1(WAITING_TITLE), q(waitingText(doing, waited())));

    // The job's end is told from its own thread; the event is delivered here, and dropped with `relay`.
    QEventLoop quiet;
    QObject relay;
    job.setListener([&relay, &quiet, &box] {
        QMetaObject::invokeMethod(
            &relay,
            [&quiet, &box] {
                quiet.quit();
                box.done(QMessageBox::Ok);
            },
            Qt::QueuedConnection);
    });
    struct Unlisten {
        PendingJob& job;
        ~Unlisten() { job.clearListener(); }
    } unlisten{job};

    QTimer tick;
    tick.setInterval(WAIT_TICK_MS);
    QObject::connect(&tick, &QTimer::timeout, &box, [&] {
        box.setText(q(waitingText(doing, waited())));
        if (!box.isVisible() && clock.now() - started >= WAIT_SHOWN_AFTER)
            quiet.quit();
    });
    tick.start();

    // Most answers come at once: for the first moment the window goes on painting but takes no input, and
    // shows nothing more. Then the wait is shown, with its Cancel button.
    if (!job.finished())
        quiet.exec(QEventLoop::ExcludeUserInputEvents);
    if (job.finished())
        return true;
    box.exec();
    // An answer that came as the user stopped waiting is still the answer.
    return job.finished();
}

} // namespace hvdlk
