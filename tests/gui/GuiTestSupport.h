#pragma once

// Driving the real window in tests: a QApplication for the whole binary, and answering modal dialogs
// from the event loop that runs them, without waiting on a clock.

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

class QMessageBox;
class QWidget;

namespace hvdlk {
class MainWindow;
}

namespace hvdlk::test {

// Runs action on the next modal widget once it is active (polled from zero-time timers, so it runs
// inside the dialog's own event loop).
void onNextModal(std::function<void(QWidget*)> action);
// Runs action on the active popup (the command menu) once it is open.
void onNextPopup(std::function<void(QWidget*)> action);

// Common answers.
void clickButton(QWidget* messageBox, int standardButton);
void pressKey(QWidget* widget, int key);

} // namespace hvdlk::test

namespace hvdlk::test {

// Answers the modal dialogs of a whole command in order: each new modal dialog gets the next step.
// Records every dialog's title and text, and fails the test for a dialog no step was written for.
class ModalScript : public QObject {
public:
    using Step = std::function<void(QWidget*)>;

    ModalScript& then(Step step) {
        steps_.push_back(std::move(step));
        return *this;
    }
    // Common steps.
    static Step click(int standardButton);
    static Step type(const QString& text); // into the prompt field, then Enter

    // Makes the wait for the recorder a dialog of the script; otherwise it is passed over, as it closes by itself.
    ModalScript& watchWaits() {
        watchWaits_ = true;
        return *this;
    }
    // Starts watching; stops when destroyed.
    void start();
    bool finished() const { return steps_.empty(); }
    // "title: text" of each dialog, in order.
    const QStringList& seen() const { return seen_; }

private:
    void poll();

    std::deque<Step> steps_;
    QPointer<QWidget> current_;
    QStringList seen_;
    QTimer timer_;
    bool watchWaits_ = false;
};

// Chooses a command from the window's menu of the Update button.
void chooseMenuItem(QWidget* updateButton, const QString& item);

// The recorder's address, port and administrator typed into the window's fields as a technician types them
// (the password inserted: key clicks carry only ASCII).
void typeSite(MainWindow& window, const QString& ip, const QString& port, const QString& user, const QString& password);
// The texts of the window's snackbars, oldest first.
QStringList snackbars(const QWidget& window);
// The Configuration command's dialogs up to and including "User added successfully": the confirmation, the
// role and user names and the password twice.
ModalScript& answerUserCreation(ModalScript& script, const QString& role, const QString& user, const QString& password);

// On Windows, Qt shows the system's own folder chooser, which is no Qt widget: these answer it through its
// window once it is open. Elsewhere there is no such dialog and they are never needed.
bool foldersAreChosenNatively();
void chooseFolderNatively(const QString& folder);
void cancelFolderNatively();

} // namespace hvdlk::test
