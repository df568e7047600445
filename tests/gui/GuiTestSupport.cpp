#include "tests/gui/GuiTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace hvdlk::test {

namespace {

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

void pressKey(QWidget* widget, int key) { QTest::keyClick(widget, static_cast<Qt::Key>(key)); }

} // namespace hvdlk::test
