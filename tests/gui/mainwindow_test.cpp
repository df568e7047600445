/*
 * Exercises the tool's main window as a live widget: its first texts and layout, scaling, command
 * menu, snackbars, message boxes, prompts, the wait for the recorder and the history dialog.
 * Dialogs and menus block the call that opens them, so a test first queues an answer with
 * onNextModal, onNextPopup or a ModalScript, then makes the call, and afterwards checks what the
 * answer captured. Most tests use the native platform, with the clock or the executable replaced
 * where a known value is needed. The history tests first record a run in a journal under a
 * temporary root and then read it through the dialog.
 */
#include "app/HistoryDialog.h"
#include "app/MainWindow.h"
#include "discovery/FixedPaths.h"
#include "journal/Journal.h"
#include "tests/gui/GuiTestSupport.h"
#include "tests/support/RecordingSystemInfo.h"
#include "tests/support/StuckJob.h"
#include "tests/support/TempSystemRoot.h"
#include "tests/support/TestPlatform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>

namespace hvdlk {
namespace {

using test::cancelFolderNatively;
using test::chooseFolderNatively;
using test::clickButton;
using test::foldersAreChosenNatively;
using test::onNextModal;
using test::onNextPopup;
using test::pressKey;

// The whole suffix, with its leading blank and dash, since the tests compare complete texts.
const QString HINT = QStringLiteral(" - Please check your username and password and permissions.");

class MainWindowTest : public ::testing::Test {
protected:
    // Declared before the window, so it is built first and destroyed last: the window uses this
    // platform for its whole life.
    NativePlatform native;
    MainWindow window{native.platform(), QStringLiteral(HVDLK_TOOL_PATH)};

    // Gives the labels themselves, for tests that look at geometry, stacking and timers and not
    // just at the texts.
    QList<QLabel*> snackbars() const {
        QList<QLabel*> result;
        for (QLabel* label : window.findChildren<QLabel*>(QStringLiteral("snackbar"), Qt::FindDirectChildrenOnly))
            result.append(label);
        return result;
    }

    // A test body runs outside the event loop, where objects given to deleteLater would linger.
    // Sending the deferred deletes by hand destroys them now, so a following search of the
    // children no longer finds them.
    static void flushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

TEST_F(MainWindowTest, TheIconBesideTheExecutableGivesTheWindowItsSmallImages) {
    QList<QSize> sizes = window.windowIcon().availableSizes();
    // The icon does not promise an order of its sizes, so they are sorted by width before the
    // comparison.
    std::sort(sizes.begin(), sizes.end(), [](QSize a, QSize b) { return a.width() < b.width(); });
    EXPECT_EQ(sizes, (QList<QSize>{{16, 16}, {32, 32}, {48, 48}, {64, 64}}));
    // No icon can lie beside an executable in a folder that does not exist. The window must still
    // be built, just without one.
    MainWindow withoutIcon(native.platform(), QStringLiteral("/nonexistent/hvDlkConfigTool"));
    EXPECT_TRUE(withoutIcon.windowIcon().availableSizes().isEmpty());
}

// Opens the window's feedback operations to the tests.
class Window : public MainWindow {
public:
    using MainWindow::MainWindow;
    using MainWindow::setWaitCursor;
};

TEST_F(MainWindowTest, TitleCarriesTheExecutablesVersion) {
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Ver. " HVDLK_VERSION " HV to DLK Bridge Configuration Tool"));
    MainWindow unversioned(native.platform(), QStringLiteral("/nonexistent/hvDlkConfigTool"));
    EXPECT_EQ(unversioned.windowTitle(), QStringLiteral("Ver. Unknown HV to DLK Bridge Configuration Tool"));
    // The test program itself exists but gives no version. A missing file and a file without a
    // version thus end in the same title.
    MainWindow noResource(native.platform(), QCoreApplication::applicationFilePath());
    EXPECT_EQ(noResource.windowTitle(), QStringLiteral("Ver. Unknown HV to DLK Bridge Configuration Tool"));
}

// An executable that carries the version the test names.
class VersionedExecutable : public Executable {
public:
    // Nothing until a test sets it, which stands for an executable without a version.
    std::optional<FileVersion> version;
    // The path is ignored, so the window can be given any name.
    std::optional<FileVersion> fileVersion(const std::string&) const override { return version; }
    void enableDarkTitleBar(std::uintptr_t) override {}
};

TEST(MainWindowTitle, ShowsEachOfTheFourVersionNumbersInTheirPlaces) {
    NativePlatform native;
    VersionedExecutable executable;
    const Platform& real = native.platform();
    // The real platform with just the executable exchanged. The platform refers to that object, so
    // a version set later, inside the loop, is seen by the window built after it.
    Platform platform{real.files, real.processes, real.services, real.programs, real.system, executable, real.text};
    // A version is two 32-bit halves, each holding two numbers with the upper 16 bits first: (2 <<
    // 16) | 3 and (4 << 16) | 5 read as 2.3.4.5. The second case has 256 and 4096, which would
    // come out as 0 if a part were cut to a byte. The third has the largest value in all four
    // places and would show a sign error as -1.
    struct Case {
        FileVersion version;
        QString text;
    } cases[] = {
        {{(2u << 16) | 3u, (4u << 16) | 5u}, QStringLiteral("2.3.4.5")},
        {{(1u << 16) | 256u, 4096u << 16}, QStringLiteral("1.256.4096.0")},
        {{0xFFFFFFFFu, 0xFFFFFFFFu}, QStringLiteral("65535.65535.65535.65535")},
    };
    for (const auto& c : cases) {
        executable.version = c.version;
        MainWindow window(platform, QStringLiteral("/any/hvDlkConfigTool"));
        EXPECT_EQ(window.windowTitle(), QStringLiteral("Ver. %1 HV to DLK Bridge Configuration Tool").arg(c.text));
    }
}

TEST_F(MainWindowTest, StartsWithItsFieldsAtTheirInitialTexts) {
    // Neither the fixture nor this test calls show(): the window shows itself while it is being
    // constructed.
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.ipEntry->text(), QString());
    EXPECT_EQ(window.portE->text(), QStringLiteral("443"));
    EXPECT_EQ(window.usernameEntry->text(), QString());
    EXPECT_EQ(window.passwordEntry->text(), QString());
    EXPECT_EQ(window.passwordEntry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.ipEntry->echoMode(), QLineEdit::Normal);
    EXPECT_FALSE(window.showPasswordCheckbox->isChecked());
    EXPECT_EQ(window.showPasswordCheckbox->text(), QStringLiteral("Show Password"));
    EXPECT_EQ(window.popup->text(), QStringLiteral("Update    \u25BC"));
    EXPECT_EQ(window.btnReduceMem->text(), QStringLiteral("Reduce Memory\nUsage"));
    EXPECT_EQ(window.btnCleanup->text(), QStringLiteral("Cleanup"));
    EXPECT_EQ(window.TitleLabel->text(), QStringLiteral("Hv to Morvane Daskel Configuration Tool"));
    EXPECT_EQ(window.siteInfoLabel->text(), QStringLiteral("Site info:"));
    EXPECT_EQ(window.sigInLabel->text(), QStringLiteral("Sign in:"));
    EXPECT_TRUE(window.session().bridgeUser.empty());
    EXPECT_TRUE(window.session().bridgePassword.empty());
    ASSERT_NE(window.threadpool, nullptr);
    // The pool is the window's own and its child. A QThreadPool waits for its jobs when it is
    // destroyed, so closing the window waits for the window's jobs and not for those of the global
    // pool.
    EXPECT_NE(window.threadpool, QThreadPool::globalInstance());
    EXPECT_EQ(window.threadpool->parent(), &window);
}

TEST_F(MainWindowTest, SiteInfoIsReadAsTyped) {
    window.ipEntry->setText(QStringLiteral(" 10.0.0.5 "));
    window.portE->setText(QStringLiteral("8443"));
    window.usernameEntry->setText(QStringLiteral("admin"));
    window.passwordEntry->setText(QStringLiteral("pässword "));
    SiteInfo site = window.siteInfo();
    // Nothing is trimmed at this level: the blanks around the address and the one after the
    // password come through, and so does the letter outside ASCII.
    EXPECT_EQ(site.ip, " 10.0.0.5 ");
    EXPECT_EQ(site.port, "8443");
    EXPECT_EQ(site.username, "admin");
    EXPECT_EQ(site.password, "pässword ");
}

TEST_F(MainWindowTest, WidgetTreeHoldsTheSectionsInOrder) {
    QList<QWidget*> order;
    // widget() is null for a spacer or a nested layout, so one that slipped in between the
    // sections would stand in the list as null and fail the comparison.
    for (int i = 0; i < window.mainLayout->count(); ++i)
        order.append(window.mainLayout->itemAt(i)->widget());
    EXPECT_EQ(order, (QList<QWidget*>{window.TitleLabel, window.siteInfoLabel, window.siteInfoGroupBox,
                                      window.sigInLabel, window.signInGroupBox, window.buttonGroupBox}));
    ASSERT_EQ(window.buttonLayout->count(), 4);
    EXPECT_EQ(window.buttonLayout->itemAt(0)->widget(), window.btnReduceMem);
    // The spacer keeps the memory button apart from the two buttons that follow it.
    EXPECT_NE(window.buttonLayout->itemAt(1)->spacerItem(), nullptr);
    EXPECT_EQ(window.buttonLayout->itemAt(2)->widget(), window.popup);
    EXPECT_EQ(window.buttonLayout->itemAt(3)->widget(), window.btnCleanup);
    EXPECT_EQ(window.passwordEntry->parentWidget(), window.signInGroupBox);
    EXPECT_EQ(window.portE->parentWidget(), window.siteInfoGroupBox);
}

TEST_F(MainWindowTest, ShowPasswordShowsAndMasksWithoutChangingTheText) {
    window.passwordEntry->setText(QStringLiteral("s3cret!"));
    // setChecked emits the box's signal at once, so the echo mode has changed by the next line
    // without a turn of the event loop.
    window.showPasswordCheckbox->setChecked(true);
    EXPECT_EQ(window.passwordEntry->echoMode(), QLineEdit::Normal);
    window.showPasswordCheckbox->setChecked(false);
    EXPECT_EQ(window.passwordEntry->echoMode(), QLineEdit::Password);
    EXPECT_EQ(window.passwordEntry->text(), QStringLiteral("s3cret!"));
    // The box must act on the password alone and leave the other fields' echo modes as they are.
    EXPECT_EQ(window.ipEntry->echoMode(), QLineEdit::Normal);
}

TEST_F(MainWindowTest, SizeIsFixed) {
    EXPECT_EQ(window.size(), QSize(800, 600));
    EXPECT_EQ(window.minimumSize(), QSize(800, 600));
    EXPECT_EQ(window.maximumSize(), QSize(800, 600));
    // With minimum and maximum equal, Qt clamps any requested size back to 800 by 600.
    window.resize(1024, 768);
    EXPECT_EQ(window.size(), QSize(800, 600));
}

TEST_F(MainWindowTest, ScalingFollowsTheFrame) {
    // A button gets a sixth of the frame's width and a sixteenth of its height, both rounded down.
    // A frame of 816 by 639 gives 816 / 6 = 136 and 639 / 16 = 39, and 1200 by 1000 gives 200 and
    // 62. The small font follows the frame too, but stays at 9 between the first two cases.
    struct Case {
        QSize frame;
        QSize button;
        int smallFont;
    } cases[] = {
        {{800, 600}, {133, 37}, 9},
        {{816, 639}, {136, 39}, 9},
        {{1200, 1000}, {200, 62}, 15},
    };
    for (const auto& c : cases) {
        // The frame is passed in because the window's own size is fixed: resizing it could not
        // produce these cases.
        window.scaleUiTo(c.frame);
        for (QPushButton* button : {window.popup, window.btnReduceMem, window.btnCleanup}) {
            // The buttons' own style sheets decide the type size they draw with; the frame decides their size.
            EXPECT_EQ(button->size(), c.button) << c.frame.width();
        }
        for (QWidget* small : {static_cast<QWidget*>(window.ipLabel), static_cast<QWidget*>(window.passwordEntry),
                               static_cast<QWidget*>(window.showPasswordCheckbox)})
            EXPECT_EQ(small->font().pointSize(), c.smallFont);
    }
    // Checked after the largest frame, where the small texts have grown to 15 points: the title
    // keeps its size.
    EXPECT_EQ(window.TitleLabel->font().pointSize(), 12);
}

TEST_F(MainWindowTest, ScalingReadsTheFrameRatherThanTheInside) {
    // Lets the window system report its frame before the frame is measured.
    QCoreApplication::processEvents();
    const QSize frame = window.frameGeometry().size();
    // The test means something just when both widths give different sixths. An inside of 800 gives
    // 133 and a frame of 816 gives 136, but a frame of 802 would give 133 again and prove nothing,
    // so such a platform fails here with a reason.
    ASSERT_NE(frame.width() / 6, window.width() / 6) << "this platform gives the window no frame to tell apart";
    window.scaleUi();
    for (QPushButton* button : {window.popup, window.btnReduceMem, window.btnCleanup})
        EXPECT_EQ(button->size(), QSize(frame.width() / 6, frame.height() / 16));
}

TEST_F(MainWindowTest, CommandMenuListsTheFourCommandsAndTheHistoryThreeButtonHeightsAboveTheButton) {
    // Sets the button's height to 600 / 16 = 37, from which the position below is reckoned.
    window.scaleUiTo({800, 600});
    QStringList texts;
    QPoint menuAt;
    int menuHeight = 0;
    // Worked out before the click, in screen coordinates, because the menu is a window of its own
    // and reports its position that way.
    const QPoint expected = window.popup->mapToGlobal(QPoint(0, -3 * window.popup->height()));
    onNextPopup([&](QWidget* popupWidget) {
        auto* menu = qobject_cast<QMenu*>(popupWidget);
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            texts.append(action->text());
        // Position and height are copied while the menu is open, since it may be gone once click()
        // returns.
        menuAt = menu->pos();
        menuHeight = menu->height();
        // Closing the menu is what lets the click() below return.
        pressKey(menu, Qt::Key_Escape);
    });
    window.popup->click();
    EXPECT_EQ(texts, (QStringList{"Configuration", "Prepare Storage Volume", "Storage Target Size",
                                  "Remove Assigned Devices", QStringLiteral("History\u2026")}));
    // Where it was asked to open, unless the screen ends before the menu does: Qt then moves it up, just enough.
    const QRect screen = window.screen()->geometry();
    EXPECT_EQ(menuAt.x(), expected.x());
    // bottom() is the last row inside the screen, so one is added. On a screen of 1080 rows
    // starting at 0, a menu 150 high can open no lower than 930. If the wanted position is 1000 it
    // opens at 930, and if it is 700 it stays there.
    EXPECT_EQ(menuAt.y(), std::min(expected.y(), screen.bottom() + 1 - menuHeight));
    EXPECT_EQ(window.popup->height(), 37);
    // The same distance as a plain number, 3 * 37 = 111, so that a wrong button height cannot hide
    // in both sides of the comparison.
    EXPECT_EQ(expected.y(), window.popup->mapToGlobal(QPoint(0, 0)).y() - 111);
    // Escape ran nothing, and the closed menu is gone.
    flushDeletes();
    EXPECT_TRUE(snackbars().isEmpty());
    EXPECT_TRUE(window.findChildren<QMenu*>().isEmpty());
}

TEST_F(MainWindowTest, EachOpeningBuildsANewMenuAndClosingItRunsNothing) {
    // Compared with null and nothing more once the menu has closed. The object may be deleted by
    // then, and the next menu may even get the same address, so the two pointers are not compared
    // with each other.
    QMenu* first = nullptr;
    onNextPopup([&](QWidget* menu) {
        first = qobject_cast<QMenu*>(menu);
        menu->close();
    });
    window.popup->click();
    QMenu* second = nullptr;
    onNextPopup([&](QWidget* menu) {
        second = qobject_cast<QMenu*>(menu);
        // While the second menu is open it is the window's sole menu, so the first did not stay
        // behind as a hidden child.
        EXPECT_EQ(window.findChildren<QMenu*>().size(), 1);
        menu->close();
    });
    window.popup->click();
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(snackbars().isEmpty());
}

TEST_F(MainWindowTest, SnackbarsLieOverTheTitleNewerOverOlderEachWithItsOwnTimer) {
    window.showSnackbar(Msg::FileUpdated, "first");
    window.showSnackbar(Msg::FileUpdated, "second\nline");
    QList<QLabel*> labels = snackbars();
    ASSERT_EQ(labels.size(), 2);
    for (QLabel* label : labels) {
        // 640 wide with 80 free on either side of the 800 wide window. Both snackbars have the
        // same place, so the newer covers the older.
        EXPECT_EQ(label->geometry(), QRect(80, 10, 640, 50));
        EXPECT_TRUE(label->isVisible());
        EXPECT_FALSE(label->wordWrap());
        EXPECT_EQ(label->alignment(), Qt::AlignCenter);
        auto* timer = label->findChild<QTimer*>(QStringLiteral("snackbarTimer"));
        ASSERT_NE(timer, nullptr);
        EXPECT_TRUE(timer->isSingleShot());
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 10000);
    }
    // The two are told apart by their texts, so the test does not depend on the order in which
    // children are found.
    QLabel* older = labels.at(0)->text() == QStringLiteral("first") ? labels.at(0) : labels.at(1);
    QLabel* newer = older == labels.at(0) ? labels.at(1) : labels.at(0);
    EXPECT_EQ(newer->text(), QStringLiteral("second\nline"));
    // The point lies inside both labels, and childAt gives the topmost widget there: this checks
    // the stacking.
    EXPECT_EQ(window.childAt(400, 30), newer);

    // The older one's end removes only the older one.
    QMetaObject::invokeMethod(older->findChild<QTimer*>(QStringLiteral("snackbarTimer")), "timeout");
    // The label's deletion is deferred, so without this it would still be found below.
    flushDeletes();
    ASSERT_EQ(snackbars().size(), 1);
    EXPECT_EQ(snackbars().at(0), newer);
    EXPECT_TRUE(newer->isVisible());
    QMetaObject::invokeMethod(newer->findChild<QTimer*>(QStringLiteral("snackbarTimer")), "timeout");
    flushDeletes();
    EXPECT_TRUE(snackbars().isEmpty());
}

TEST_F(MainWindowTest, SnackbarShowsMarkupAsPlainText) {
    window.showSnackbar(Msg::FileNotFound, "<b>VmsDaemonConfig.cfg</b> file not found!");
    // By default a QLabel guesses whether its text is rich text. A file name or server answer with
    // angle brackets would then lose them or be drawn as markup.
    EXPECT_EQ(snackbars().at(0)->textFormat(), Qt::PlainText);
}

TEST_F(MainWindowTest, PermissionHintOnSnackbarsAndErrorsButNotOnSuccess) {
    const std::string message = "Status code: 403: Forbidden";
    // The message kind is that of a successful update and the hint still appears: on a snackbar
    // the kind does not hold it back.
    window.showSnackbar(Msg::FileUpdated, message);
    EXPECT_EQ(snackbars().at(0)->text(), QString::fromStdString(message) + HINT);

    QString errorText, successText, errorTitle, successTitle;
    onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        errorText = box->text();
        errorTitle = box->windowTitle();
        clickButton(w, QMessageBox::Ok);
    });
    window.showError(Msg::Failed, message);
    // Queued after the error box has closed. Had both answers been queued at the start, both could
    // have found the first box and the second box would have stayed open.
    onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        successText = box->text();
        successTitle = box->windowTitle();
        EXPECT_EQ(box->icon(), QMessageBox::Information);
        clickButton(w, QMessageBox::Ok);
    });
    EXPECT_TRUE(window.showSuccess(Msg::UserCreated, message));
    EXPECT_EQ(errorText, QString::fromStdString(message) + HINT);
    EXPECT_EQ(errorTitle, QStringLiteral("Error"));
    // The same text that got the hint above comes through unchanged in a success box.
    EXPECT_EQ(successText, QString::fromStdString(message));
    EXPECT_EQ(successTitle, QStringLiteral("Success"));
}

// The ways a person can leave a message box, so that a table of cases can name them.
enum class Answer { Ok, Cancel, Escape, Close, Enter };

void answer(QWidget* w, Answer how) {
    switch (how) {
    case Answer::Ok:
        clickButton(w, QMessageBox::Ok);
        break;
    case Answer::Cancel:
        clickButton(w, QMessageBox::Cancel);
        break;
    case Answer::Escape:
        pressKey(w, Qt::Key_Escape);
        break;
    case Answer::Close:
        // Takes the route of the title bar's close button, where no button of the box has been
        // clicked.
        w->close();
        break;
    case Answer::Enter:
        // A key goes to the widget that has the focus, normally a button of the box. The box
        // itself gets it when nothing has the focus.
        pressKey(w->focusWidget() ? w->focusWidget() : w, Qt::Key_Return);
        break;
    }
}

TEST_F(MainWindowTest, ErrorDialogResults) {
    // With OK as the sole button, Qt takes it for Escape and for closing as well, so every way out
    // gives true. Once Cancel is there, Escape and closing count as Cancel and give false, and OK
    // alone gives true.
    struct Case {
        bool withCancel;
        Answer how;
        bool expected;
    } cases[] = {
        {false, Answer::Ok, true},    {false, Answer::Escape, true}, {false, Answer::Close, true},
        {true, Answer::Ok, true},     {true, Answer::Cancel, false}, {true, Answer::Escape, false},
        {true, Answer::Close, false},
    };
    for (const auto& c : cases) {
        // Filled in while the box is open and checked after the call, when the box is gone.
        QMessageBox::StandardButtons buttons;
        QMessageBox::Icon icon{};
        onNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            buttons = box->standardButtons();
            icon = box->icon();
            // No default is set on the box, in contrast to the confirmation, which names Yes.
            EXPECT_EQ(box->defaultButton(), nullptr);
            answer(w, c.how);
        });
        EXPECT_EQ(window.showError(Msg::Failed, "Something failed", c.withCancel), c.expected)
            << c.withCancel << " " << static_cast<int>(c.how);
        EXPECT_EQ(icon, QMessageBox::Critical);
        EXPECT_EQ(buttons, c.withCancel ? (QMessageBox::Ok | QMessageBox::Cancel) : QMessageBox::Ok);
    }
}

TEST_F(MainWindowTest, ConfirmationDefaultsToYesAndEscapeSaysNo) {
    // Enter presses the default button, Yes. Escape and closing press no button, and Qt then takes
    // No as the answer, so leaving the question cannot start the operation.
    struct Case {
        Answer how;
        bool expected;
    } cases[] = {{Answer::Enter, true}, {Answer::Escape, false}, {Answer::Close, false}};
    for (const auto& c : cases) {
        QString title, style;
        QMessageBox::Icon icon{};
        onNextModal([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            title = box->windowTitle();
            style = box->styleSheet();
            icon = box->icon();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Yes));
            answer(w, c.how);
        });
        EXPECT_EQ(window.confirmAction(Question::ChangeTargetSizes, "Confirm Operation", "Do you want to proceed?"),
                  c.expected);
        EXPECT_EQ(title, QStringLiteral("Confirm Operation"));
        EXPECT_EQ(style, QStringLiteral("QMessageBox { background-color: white; }"));
        EXPECT_EQ(icon, QMessageBox::Question);
    }
    // No is clicked outside the table because Answer has no entry for it.
    onNextModal([](QWidget* w) { clickButton(w, QMessageBox::No); });
    EXPECT_FALSE(window.confirmAction(Question::ChangeTargetSizes, "Confirm Operation", "Do you want to proceed?"));
}

// Types into whatever has the prompt's focus, as a technician would, and presses Enter.
void typeAndEnter(QWidget* prompt, const QString& text) {
    // The prompt's own record of its focus, which holds even if the desktop has not given the
    // prompt the keyboard.
    QWidget* focus = prompt->focusWidget();
    ASSERT_NE(focus, nullptr);
    ASSERT_EQ(focus->objectName(), QStringLiteral("promptField")) << "the prompt field lacks the focus";
    QTest::keyClicks(focus, text);
    QTest::keyClick(focus, Qt::Key_Return);
}

TEST_F(MainWindowTest, PromptTakesTypedTextAndReasksWithAFreshFieldWhenTooShort) {
    QStringList errors;
    // Starts with a text, so that an empty second field is told apart from a second prompt that
    // never opened.
    QString secondFieldText = QStringLiteral("unset");
    onNextModal([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        auto* grid = qobject_cast<QGridLayout*>(box->layout());
        auto* field = box->findChild<QLineEdit*>(QStringLiteral("promptField"));
        ASSERT_NE(field, nullptr);
        int row = -1, column = -1, rowSpan = 0, columnSpan = 0;
        // Asks the box's grid where the field was put: it must take the last row, beneath the text
        // and buttons, and span all columns.
        grid->getItemPosition(grid->indexOf(field), &row, &column, &rowSpan, &columnSpan);
        EXPECT_EQ(row, grid->rowCount() - 1);
        EXPECT_EQ(column, 0);
        EXPECT_EQ(columnSpan, grid->columnCount());
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
        EXPECT_EQ(box->windowTitle(), QStringLiteral("Add Role"));
        // An empty text is shorter than the minimum of 1, so the prompt ends in the error box.
        typeAndEnter(w, QString());
        // Enter has already hidden the prompt when this is queued, so the next modal widget found
        // is the error and not the prompt again. The answers nest for that reason: each is queued
        // once the dialog before it has been dealt with.
        onNextModal([&](QWidget* error) {
            errors.append(qobject_cast<QMessageBox*>(error)->text());
            clickButton(error, QMessageBox::Ok);
            onNextModal([&](QWidget* again) {
                auto* field2 = again->findChild<QLineEdit*>(QStringLiteral("promptField"));
                secondFieldText = field2->text();
                typeAndEnter(again, QStringLiteral("Bridge Role"));
            });
        });
    });
    auto result = window.promptUserForInput(Question::Role, "Add Role", "Enter new unique role name:", 1);
    EXPECT_EQ(result, std::optional<std::string>("Bridge Role"));
    EXPECT_EQ(errors, QStringList{"unique must be at least 1 characters long."});
    // The rejected input is not offered again: the technician starts from an empty field.
    EXPECT_EQ(secondFieldText, QString());
}

TEST_F(MainWindowTest, PasswordPromptMasksAndCancelOnALaterAttemptCancels) {
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    onNextModal([&](QWidget* w) {
        echo = w->findChild<QLineEdit*>(QStringLiteral("promptField"))->echoMode();
        // Seven characters, one short of the minimum of eight.
        typeAndEnter(w, QStringLiteral("1234567"));
        onNextModal([&](QWidget* error) {
            clickButton(error, QMessageBox::Ok);
            // Escape on the repeated prompt ends the whole question. The result is nullopt, which
            // a caller can tell from a typed text.
            onNextModal([&](QWidget* again) { pressKey(again, Qt::Key_Escape); });
        });
    });
    EXPECT_EQ(window.promptUserForInput(Question::BridgePassword, "Add User", "Enter new password:", 8, true),
              std::nullopt);
    EXPECT_EQ(echo, QLineEdit::Password);

    // Exactly eight characters are accepted, so the minimum is inclusive.
    onNextModal([&](QWidget* w) { typeAndEnter(w, QStringLiteral("12345678")); });
    EXPECT_EQ(window.promptUserForInput(Question::BridgePassword, "Add User", "Enter new password:", 8, true),
              std::optional<std::string>("12345678"));
}

TEST_F(MainWindowTest, FolderPromptOffersTheChooserAndHandsBackItsFolder) {
    QTemporaryDir folder;
    QString promptText, caption;
    onNextModal([&](QWidget* w) {
        promptText = qobject_cast<QMessageBox*>(w)->text();
        clickButton(w, QMessageBox::Ok);
        onNextModal([&](QWidget* chooser) {
            auto* dialog = qobject_cast<QFileDialog*>(chooser);
            ASSERT_NE(dialog, nullptr);
            caption = dialog->windowTitle();
            EXPECT_EQ(dialog->parentWidget(), &window);
            // The native chooser is not made of Qt widgets, so setting the folder on the Qt object
            // would not answer it. Its window is driven instead, and the Qt steps below are
            // skipped.
            if (foldersAreChosenNatively()) {
                chooseFolderNatively(folder.path());
                return;
            }
            dialog->setDirectory(folder.path());
            dialog->selectFile(folder.path());
            // QFileDialog makes accept() protected while QDialog has it public. The cast makes the
            // call possible, and being virtual it still runs the file dialog's own version.
            static_cast<QDialog*>(dialog)->accept();
        });
    });
    auto chosen = window.promptDirectory(Question::DaskelFolder, "C:/Program Files/Morvane/VmsDaemonConfig.cfg");
    // The path went in with forward slashes and is shown with backslashes, as Windows writes it.
    EXPECT_EQ(promptText, QStringLiteral("The file C:\\Program Files\\Morvane\\VmsDaemonConfig.cfg was not found. "
                                         "Press OK to manually select the directory."));
    EXPECT_EQ(caption, QStringLiteral("Select Directory"));
    ASSERT_TRUE(chosen);
    // The result is the chosen folder alone, without the name of the file that was looked for.
    EXPECT_EQ(QString::fromStdString(*chosen), folder.path());
}

TEST_F(MainWindowTest, FolderPromptGivesNothingWhenEitherDialogIsCancelled) {
    onNextModal([&](QWidget* w) {
        clickButton(w, QMessageBox::Ok);
        onNextModal([&](QWidget* chooser) {
            if (foldersAreChosenNatively())
                cancelFolderNatively();
            else
                qobject_cast<QDialog*>(chooser)->reject();
        });
    });
    EXPECT_EQ(window.promptDirectory(Question::DaskelFolder, "DataStore.mvlocate"), std::nullopt);
    // Cancelling the first box must not open the chooser. No answer is queued for one, so it would
    // keep the call from returning.
    onNextModal([&](QWidget* w) { clickButton(w, QMessageBox::Cancel); });
    EXPECT_EQ(window.promptDirectory(Question::DaskelFolder, "DataStore.mvlocate"), std::nullopt);
}

TEST(MainWindowCursor, WaitCursorHoldsForItsScope) {
    NativePlatform native;
    Window window(native.platform(), QStringLiteral(HVDLK_TOOL_PATH));
    {
        // Sets the cursor when built and restores it at the end of the block, however the block is
        // left.
        Feedback::WaitCursor wait(window);
        EXPECT_EQ(window.cursor().shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
}

// Cancel on the wait for the recorder gives the window back at once, even while the job is stuck where the cancel
// does not reach it (a handshake in progress): the dialog closes, the wait says it was stopped, and the job ends
// in the background. Closing the window then awaits that end, and nothing of the job reaches the window.
TEST(MainWindowWait, CancelGivesTheWindowBackWhileTheJobStillEnds) {
    NativePlatform native;
    // The wait measures its delay on this clock, so the test decides when the dialog appears.
    test::RecordingSystemInfo clock;
    Platform& machine = native.platform();
    Platform platform{machine.files, machine.processes,  machine.services, machine.programs,
                      clock,         machine.executable, machine.text};
    // Held by pointer so that the test can destroy the window at a chosen moment and look at the
    // job afterwards.
    auto window = std::make_unique<MainWindow>(platform, QStringLiteral(HVDLK_TOOL_PATH));

    // Shared between the test and the running job, because the job goes on after the wait has
    // returned.
    auto job = std::make_shared<test::StuckJob>();
    test::ModalScript script;
    // Without watchWaits() the script would pass over this dialog, and no one would press Cancel.
    script.watchWaits().then(test::ModalScript::click(QMessageBox::Cancel));
    script.start();
    // The wait is shown once it has lasted a moment on the window's clock.
    QTimer::singleShot(0, [&] { clock.advance(MainWindow::WAIT_SHOWN_AFTER); });
    // Runs an event loop until the wait is over. Inside it the timer above moves the clock, the
    // dialog appears and the script cancels it. The result false says that the wait was stopped.
    const bool finished = window->waitForRecorder("The recorder works.", test::StuckJob::run(job));

    EXPECT_FALSE(finished);
    // The job is still held by its release, so it cannot have ended by chance: a wait that
    // returned has not waited for it.
    EXPECT_FALSE(job->ended) << "the window waited for the job's end";
    EXPECT_TRUE(script.finished());
    ASSERT_EQ(script.seen().size(), 1);
    // Compares the beginning, so the dialog may say more after the caller's sentence.
    EXPECT_TRUE(script.seen()[0].startsWith(QStringLiteral("Waiting for the recorder: The recorder works.")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // Must come before the window is destroyed. Destruction waits for the job, and a job still
    // held would keep it waiting for good.
    job->release.set_value();
    window.reset();
    // Nothing waits between the reset and this line, so a job that has ended shows that the
    // window's destructor waited for it.
    EXPECT_TRUE(job->ended);
    EXPECT_TRUE(job->sawCancel);
    // The test's pointer is the last one: the copies that the job and the window held have been
    // destroyed.
    EXPECT_EQ(job.use_count(), 1) << "the job's copies outlived it";
}

// ---- The history ----

// The window on a machine of the test's own, whose journal holds what the test records in it: a run of the window
// that gave Daskel's configuration another recorder and another bridge password.
class HistoryTest : public ::testing::Test {
protected:
    const std::string CONFIG = VMS_DAEMON_CONFIG_PATH;
    // Differs from AFTER in one plain value and one password, so that a single diff shows both a
    // visible change and a masked one.
    const std::string BEFORE = "<Config>\n<Hv>\n<ConfigItem name=\"HvHosts\" value=\"10.0.0.5\"/>\n"
                               "<ConfigItem name=\"HvPasswords\" value=\"old-s3cret\"/>\n</Hv>\n</Config>\n";
    const std::string AFTER = "<Config>\n<Hv>\n<ConfigItem name=\"HvHosts\" value=\"10.0.0.6\"/>\n"
                              "<ConfigItem name=\"HvPasswords\" value=\"new-s3cret\"/>\n</Hv>\n</Config>\n";
    // 2026-12-18T01:44:52.123Z
    const std::chrono::system_clock::time_point START =
        std::chrono::system_clock::from_time_t(1797558292) + std::chrono::milliseconds(123);

    // All members are built before this body runs, so root can be used although it is declared
    // further down. The file starts with the content that a restore has to bring back.
    HistoryTest() {
        root.makeFolder("C:\\ProgramData");
        root.writeFile(CONFIG, BEFORE);
    }

    // The configuration run, recorded as the window records it; gives its id.
    std::string configure() {
        // A local copy, so the clock below holds the time itself and not the fixture. The fixed
        // time makes the displayed start predictable.
        const auto start = START;
        journal::RunJournal run(platform, {"window", "configure", "1.0.0.25", std::nullopt, std::nullopt},
                                [start] { return start; });
        // The order matters: the journal is told of the replacement with the old and the new
        // content, then the file is changed, then the success is recorded. The old content handed
        // over here is what a restore can give back.
        run.fileReplacing(CONFIG, BEFORE, AFTER);
        machine.files.replaceFile(CONFIG, AFTER);
        run.fileReplaced(CONFIG, true);
        EXPECT_TRUE(run.end({std::nullopt, true}).empty());
        return run.id();
    }

    // The last column reaches the table's right edge.
    static bool lastColumnFills(const HistoryDialog& dialog) {
        QHeaderView* header = dialog.table()->horizontalHeader();
        // Section 3 is the last of four. Its left edge plus its width must equal the visible
        // width: an edge at 450 and a width of 250 fill 700. A gap would give less, and a column
        // running past the edge more.
        return header->sectionViewportPosition(3) + header->sectionSize(3) == header->viewport()->width();
    }

    // The order of these members counts: the record store is made from the root, and the platform
    // refers to the machine and holds a plain pointer to the store. Being last, the platform is
    // destroyed first.
    test::TempSystemRoot root;
    test::TestPlatform machine;
    std::unique_ptr<RecordStore> records = test::machineRecordStore(root.root());
    Platform platform{machine.files,  machine.processes,  machine.services, machine.programs,
                      machine.system, machine.executable, machine.text,     records.get()};
};

TEST_F(HistoryTest, ARestoreFromTheHistoryIsToldInItAndListedByTheRunItTookBack) {
    // Recorded before the history is opened, so the dialog has a run to list.
    const std::string id = configure();
    MainWindow window(platform, QStringLiteral(HVDLK_TOOL_PATH));
    bool filledBefore = false;
    bool filledAfter = false;
    bool messagesShown = false;
    QString messages;
    QString restoreRow;
    test::ModalScript history;
    history
        .then([&](QWidget* shown) {
            auto* dialog = qobject_cast<HistoryDialog*>(shown);
            ASSERT_NE(dialog, nullptr);
            // Lets the table finish its layout before its columns are measured.
            QCoreApplication::processEvents();
            filledBefore = lastColumnFills(*dialog);
            // The single run in the journal, and so the one to take back.
            dialog->table()->selectRow(0);
            // Clicked once this step has returned: the confirmation it asks is the script's next dialog.
            QTimer::singleShot(0, dialog, [dialog] { dialog->restoreButton()->click(); });
        })
        .then(test::ModalScript::click(QMessageBox::Yes))
        // The dialog again, once the restore is over.
        .then([&](QWidget* shown) {
            // The script remembers the last dialog it answered. That was the confirmation, so the
            // history dialog beneath it counts as new and gets this third step.
            auto* dialog = qobject_cast<HistoryDialog*>(shown);
            ASSERT_NE(dialog, nullptr);
            QCoreApplication::processEvents();
            filledAfter = lastColumnFills(*dialog);
            messagesShown = dialog->messages()->isVisible();
            messages = dialog->messages()->text();
            // The restore is itself recorded as a run and stands in the first row, above the run
            // it took back. Column 1 tells what was done.
            restoreRow = dialog->table()->item(0, 1)->text();
            // Ends the dialog and with it the menu command, so chooseMenuItem below can return.
            dialog->accept();
        });
    history.start();
    test::chooseMenuItem(window.popup, QStringLiteral("History\u2026"));
    EXPECT_TRUE(history.finished());

    // The file itself is read: the restore must give back the old content byte for byte, not
    // merely report it.
    EXPECT_EQ(root.readFile(CONFIG), BEFORE);
    EXPECT_TRUE(filledBefore);
    EXPECT_TRUE(filledAfter) << "the list read again after the restore";
    // Over the window's snackbars, which the dialog covers.
    EXPECT_TRUE(messagesShown);
    const QString restored = QString::fromStdString(CONFIG + " has got back its bytes from before the run.");
    EXPECT_EQ(messages, restored);
    EXPECT_TRUE(test::snackbars(window).contains(restored));
    EXPECT_EQ(restoreRow, QString::fromStdString("restore (window) of run " + id));
}

TEST_F(HistoryTest, ShowsWhenARunStartedInTheComputersTimeWithItsOffset) {
    configure();
    // Offsets in seconds east of UTC: 3600 is one hour, -12600 is three and a half hours back. The
    // run started at 01:44:52 UTC, so the second case crosses midnight: 01:44:52 less 3:30 is
    // 22:14:52 on the day before. The milliseconds are not shown.
    const struct {
        QTimeZone zone;
        QString shown;
    } cases[] = {
        {QTimeZone(3600), QStringLiteral("2026-12-18 02:44:52 +01:00")},
        {QTimeZone(-12600), QStringLiteral("2026-12-17 22:14:52 -03:30")},
        {QTimeZone(0), QStringLiteral("2026-12-18 01:44:52 +00:00")},
    };
    for (const auto& c : cases) {
        HistoryDialog dialog(
            nullptr, platform, [](const std::string&) {}, c.zone);
        // Stops here if the run is missing, because item(0, 0) below would then be null.
        ASSERT_EQ(dialog.table()->rowCount(), 1);
        EXPECT_EQ(dialog.table()->item(0, 0)->text(), c.shown);
    }
}

TEST_F(HistoryTest, ShowsTheSelectedRunAsTheConsoleDoesWithItsFilesDiffPasswordsMasked) {
    const std::string id = configure();
    // Built without a window and not shown. Its details are read at once with nothing selected by
    // the test, so the dialog picks a run by itself.
    HistoryDialog dialog(nullptr, platform, [](const std::string&) {});
    const std::string details = dialog.details()->toPlainText().toStdString();
    // rfind with position 0 looks at the very beginning alone, so this is a test for how the text
    // starts. Here the time is in UTC with its milliseconds, unlike in the table.
    EXPECT_EQ(details.rfind(id + "  2026-12-18T01:44:52.123Z  configure (window)  ", 0), 0u) << details;
    EXPECT_THAT(details, ::testing::HasSubstr("File replaced: " + CONFIG + "\n--- " + CONFIG + "\n+++ " + CONFIG));
    // The changed address shows as a removed and an added line, which proves that the diff is
    // there before the password is looked for.
    EXPECT_THAT(details, ::testing::HasSubstr("\n-<ConfigItem name=\"HvHosts\" value=\"10.0.0.5\"/>\n"
                                              "+<ConfigItem name=\"HvHosts\" value=\"10.0.0.6\"/>\n"));
    // The setting's name stays visible and its value is masked. Both passwords, old-s3cret and
    // new-s3cret, contain s3cret, so the next check covers the old and the new one.
    EXPECT_THAT(details, ::testing::HasSubstr("HvPasswords"));
    EXPECT_THAT(details, ::testing::Not(::testing::HasSubstr("s3cret")));

    // Without its kept copies the run is still shown, and says why it has no diff.
    for (const std::string& name : machine.files.listFolder(records->folder()))
        if (journal::isKeptCopyName(name))
            records->removeFile(journal::inFolder(records->folder(), name));
    // Reads the journal again, now that the kept copies have been removed from its folder while
    // the run's own record is still there.
    dialog.reload();
    const QString gone = dialog.details()->toPlainText();
    EXPECT_TRUE(gone.contains(QString::fromStdString("File replaced: " + CONFIG +
                                                     "\nThe copies of this file are no "
                                                     "longer kept: no diff.")))
        << gone.toStdString();
}

} // namespace
} // namespace hvdlk
