#pragma once

#include "common/CommandContext.h"
#include "common/Feedback.h"
#include "common/Session.h"
#include "common/SiteInfo.h"
#include "platform/Platform.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QThreadPool;
class QVBoxLayout;

namespace hvdlk {

class HistoryDialog;

namespace journal {
class RunJournal;
}

namespace storage {
class GarbageCollectJobs;
}
namespace commands {
struct Command;
enum class Id;
} // namespace commands

// The tool's one window: the four site fields, the command buttons and menu, and the Qt presentation of
// every message and question (the rules behind them live in Feedback).
class MainWindow : public QWidget, public Feedback {
    Q_OBJECT

public:
    // executablePath names the tool's own file (the entry point passes Qt's applicationFilePath): its version goes
    // into the title and icon.ico beside it becomes the window icon.
    MainWindow(Platform& platform, const QString& executablePath);
    ~MainWindow() override;

    // The four fields as they stand now, as typed.
    SiteInfo siteInfo() const;

    // Fonts and button sizes for a given frame size; scaleUi uses the current frame.
    void scaleUiTo(const QSize& frame);

    QLabel* ipLabel = nullptr;
    QLineEdit* ipEntry = nullptr;
    QLabel* portLabel = nullptr;
    QLineEdit* portE = nullptr;
    QLabel* usernameLabel = nullptr;
    QLineEdit* usernameEntry = nullptr;
    QLabel* passwordLabel = nullptr;
    QLineEdit* passwordEntry = nullptr;
    QCheckBox* showPasswordCheckbox = nullptr;
    QPushButton* popup = nullptr;
    QPushButton* btnReduceMem = nullptr;
    QPushButton* btnCleanup = nullptr;
    QLabel* TitleLabel = nullptr;
    QLabel* siteInfoLabel = nullptr;
    QLabel* sigInLabel = nullptr;
    QWidget* siteInfoGroupBox = nullptr;
    QWidget* signInGroupBox = nullptr;
    QWidget* buttonGroupBox = nullptr;
    QVBoxLayout* mainLayout = nullptr;
    QVBoxLayout* siteInfoLayout = nullptr;
    QVBoxLayout* signInLayout = nullptr;
    QHBoxLayout* buttonLayout = nullptr;

    // What outlives one command: the bridge user made by the Configuration command, kept for the configuration
    // file update, and the running collections.
    const Session& session() const { return *session_; }

    QThreadPool* threadpool = nullptr;

    // How far above the Update button the command menu opens, in button heights.
    static constexpr int menu_height_ratio = 3;
    static constexpr int SNACKBAR_MS = 10000;
    // How long the tool waits for the recorder before it shows that it does, and how often it says how long.
    static constexpr std::chrono::milliseconds WAIT_SHOWN_AFTER{1000};
    static constexpr int WAIT_TICK_MS = 200;

public slots:
    void updateAll();
    void garbageCollect();
    void updateStorageSpaceAndStorageTargetSize();
    void removeRecorderAssignments();
    void tryUpdatingMemUsage();
    void cleanup();
    void popupMenu();
    void togglePasswordVisibility();
    void scaleUi();

protected:
    void resizeEvent(QResizeEvent* event) override;

    // The window shows each text as it comes, the second showing of a failure included.
    void presentSnackbar(const Raised&, const std::string& text) override;
    bool runErrorDialog(const Raised&, const std::string& title, const std::string& text, bool withCancel) override;
    void runSuccessDialog(const Raised&, const std::string& title, const std::string& text) override;
    // The window asks every question by its text; the key is for presentations that answer on their own.
    bool runConfirmation(Question, const std::string& title, const std::string& text) override;
    std::optional<std::string> runInputDialog(Question, const std::string& title, const std::string& text,
                                              bool isPassword) override;
    std::optional<std::string> runFolderChooser(Question, const std::string& caption) override;
    void setWaitCursor(bool waiting) override;
    bool runWait(const std::string& doing, PendingJob& job) override;

    std::optional<std::string> givenAnswer(Question question) const override;

    // The history dialog while it is open (tests drive it), or none.
    HistoryDialog* historyDialog() const { return history_; }

private:
    void initUI();
    // The history of the runs recorded on this computer, with their restore.
    void showHistory();
    // Runs the command a menu item or button names, by its entry in the list.
    void start(commands::Id id);
    // Runs a command of the list with the fields as they stand.
    void run(const commands::Command& command);

    Platform& platform_;
    std::string version_;
    std::optional<std::string> restoring_;
    HistoryDialog* history_ = nullptr;
    std::shared_ptr<Session> session_ = std::make_shared<Session>();
    std::unique_ptr<storage::GarbageCollectJobs> collections_;
};

} // namespace hvdlk
