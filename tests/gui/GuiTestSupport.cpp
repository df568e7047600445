/*
 * Answers dialogs and menus from inside the event loops that they run themselves. A modal call
 * blocks its caller, so the answer has to be queued before the dialog is opened: the one-shot
 * helpers post a zero-time timer again and again until a widget appears, while ModalScript keeps a
 * repeating timer and hands out its queued steps in order. What goes wrong on the way is reported
 * as a Google Test failure.
 */
#include "tests/gui/GuiTestSupport.h"

#include "app/MainWindow.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace hvdlk::test {

namespace {

// Each try is a new turn of the event loop, so a dialog that opens meanwhile runs the later tries
// in its own loop. The two functions are copied into the timer, but what they captured by
// reference must still exist when they run.
void poll(std::function<QWidget*()> find, std::function<void(QWidget*)> action, int triesLeft) {
    QTimer::singleShot(0, [find, action, triesLeft] {
        if (QWidget* widget = find()) {
            action(widget);
        } else if (triesLeft > 0) {
            poll(find, action, triesLeft - 1);
        } else {
            ADD_FAILURE() << "the expected dialog never opened";
        }
    });
}

} // namespace

void onNextModal(std::function<void(QWidget*)> action) {
    // The limit counts turns of the event loop, not time.
    poll([] { return QApplication::activeModalWidget(); }, std::move(action), 100000);
}

void onNextPopup(std::function<void(QWidget*)> action) {
    poll([] { return QApplication::activePopupWidget(); }, std::move(action), 100000);
}

void clickButton(QWidget* messageBox, int standardButton) {
    auto* box = qobject_cast<QMessageBox*>(messageBox);
    ASSERT_NE(box, nullptr) << "not a message box";
    QAbstractButton* button = box->button(static_cast<QMessageBox::StandardButton>(standardButton));
    ASSERT_NE(button, nullptr) << "the message box has no such button";
    button->click();
}

void pressKey(QWidget* widget, int key) {
    QTest::keyClick(widget, static_cast<Qt::Key>(key));
}

} // namespace hvdlk::test

namespace hvdlk::test {

ModalScript::Step ModalScript::click(int standardButton) {
    return [standardButton](QWidget* w) { clickButton(w, standardButton); };
}

ModalScript::Step ModalScript::type(const QString& text) {
    return [text](QWidget* w) {
        auto* field = w->findChild<QLineEdit*>(QStringLiteral("promptField"));
        ASSERT_NE(field, nullptr) << "not a prompt";
        ASSERT_EQ(w->focusWidget(), field) << "the prompt field lacks the focus";
        QTest::keyClicks(field, text);
        QTest::keyClick(field, Qt::Key_Return);
    };
}

void ModalScript::start() {
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, &ModalScript::poll);
    timer_.start();
}

void ModalScript::poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // A dialog that stays open is answered once. When a nested dialog closes, the one beneath it
    // differs from current_ and takes a further step. The QPointer turns null with its widget, so
    // a new dialog at the same address still counts as new.
    if (!modal || modal == current_)
        return;
    // The wait for the recorder closes by itself when the answer comes; only a script that waits for it sees it.
    if (!watchWaits_ && modal->objectName() == QLatin1String("recorderWait"))
        return;
    current_ = modal;
    QString text;
    if (auto* box = qobject_cast<QMessageBox*>(modal))
        text = box->text();
    seen_.append(modal->windowTitle() + QStringLiteral(": ") + text);
    if (steps_.empty()) {
        ADD_FAILURE() << "unexpected dialog: " << seen_.back().toStdString();
        // Closing it lets the blocked caller return, so the test fails instead of hanging.
        modal->close();
        return;
    }
    Step step = std::move(steps_.front());
    // Removed before it runs: finished() says that the steps were handed out, not that they
    // succeeded.
    steps_.pop_front();
    step(modal);
}

void chooseMenuItem(QWidget* updateButton, const QString& item) {
    // Queued before the click, which returns once the menu is closed and the chosen command is
    // over.
    onNextPopup([item](QWidget* popup) {
        auto* menu = qobject_cast<QMenu*>(popup);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions()) {
            if (action->text() == item) {
                menu->setActiveAction(action);
                QTest::keyClick(menu, Qt::Key_Return);
                return;
            }
        }
        ADD_FAILURE() << "no menu item " << item.toStdString();
        menu->close();
    });
    qobject_cast<QPushButton*>(updateButton)->click();
}

void typeSite(MainWindow& window, const QString& ip, const QString& port, const QString& user,
              const QString& password) {
    QTest::keyClicks(window.ipEntry, ip);
    // The field starts at 443, so typing 8443 without clearing would give 4438443.
    window.portE->clear();
    QTest::keyClicks(window.portE, port);
    QTest::keyClicks(window.usernameEntry, user);
    window.passwordEntry->insert(password);
}

QStringList snackbars(const QWidget& window) {
    QStringList texts;
    for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("snackbar"), Qt::FindDirectChildrenOnly))
        texts.append(label->text());
    return texts;
}

ModalScript& answerUserCreation(ModalScript& script, const QString& role, const QString& user,
                                const QString& password) {
    // Six dialogs, so in a fresh script the caller's next one is seen()[6].
    return script.then(ModalScript::click(QMessageBox::Yes))
        .then(ModalScript::type(role))
        .then(ModalScript::type(user))
        .then(ModalScript::type(password))
        .then(ModalScript::type(password))
        .then(ModalScript::click(QMessageBox::Ok));
}

bool foldersAreChosenNatively() {
    // This is the Qt platform plugin in use, not the operating system.
    return QGuiApplication::platformName() == QStringLiteral("windows");
}

} // namespace hvdlk::test
