#pragma once

// Driving the real window in tests: a QApplication for the whole binary, and answering modal dialogs
// from the event loop that runs them, without waiting on a clock.

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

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
