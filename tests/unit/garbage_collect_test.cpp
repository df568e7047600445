#include "storage/GarbageCollectWorker.h"
#include "storage/StorageCommands.h"

#include "server/ConnectionUtil.h"
#include "tests/support/ScriptedFeedback.h"
#include "tests/support/StandinFixture.h"
#include "tests/support/TestPlatform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace hvdlk {
namespace {

using test::asShown;
using test::ScriptedFeedback;
using test::Shown;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Kind = Shown::Kind;

const std::string COLLECTION = "/system/5.11/gc/force_collection";
const std::string HINT = " - Please check your username and password and permissions.";

std::string done(const std::string& drive) {
    return "Garbage collection completed. Freed or found space on drive: " + drive;
}
std::string doneAndVerify(const std::string& drive) {
    return done(drive) +
           ", please verify in the Daskel Admin Tool that the drive is set as the primary data storage volume.";
}

// Queued signals need an event loop on this thread; the application lives until the process ends.
void ensureApplication() {
    // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
    // static.
    static int argc = 1;
    static char name[] = "storage_test";
    static char* argv[] = {name, nullptr};
    // A process may hold a single application object, so a second call leaves the first in place.
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);
}

// Serves this thread's events until done() holds. The limit only keeps a broken build from hanging; no
// test relies on time passing.
bool serveEventsUntil(const std::function<bool()>& done) {
    const QDeadlineTimer limit(30000);
    while (!done()) {
        if (limit.hasExpired())
            return false;
        // What other threads posted before the wait below began.
        QCoreApplication::sendPostedEvents();
        // Checked again because the events just sent may have met the condition; without this the
        // wait below could sit until the limit with nothing left to come.
        if (done())
            break;
        QEventLoop loop;
        // The wait has no time limit of its own. The guard's timeout is an event too, so it wakes
        // the loop when the limit runs out, and the next pass returns false.
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(static_cast<int>(limit.remainingTime()));
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// What the main window holds for collections: its pool as a child object, the jobs as a member.
class Window : public QObject {
public:
    // Must be declared before jobs, which takes a reference to the pool. On destruction jobs goes
    // first as a member, then QObject's destructor deletes the pool as its child, and that waits
    // for running tasks.
    QThreadPool* threadpool = new QThreadPool(this);
    storage::GarbageCollectJobs jobs{*threadpool};
};

// The order of the members matters: site needs the port of the started server, and window comes
// last so that it is destroyed first, while the server and the feedback its tasks may use still
// exist.
class GarbageCollection : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureApplication(); }

    // The collection's answer is the drive wrapped in white space, "  E:\n".
    std::unique_ptr<test::Standin> server = test::startStandin();
    test::TestPlatform machine;
    ScriptedFeedback feedback;
    SiteInfo site{"127.0.0.1", std::to_string(server->port()), test::STANDIN_ADMIN, test::STANDIN_ADMIN_PASSWORD};
    std::unique_ptr<Window> window = std::make_unique<Window>();

    // The context ends with this call while the collection goes on, so a job must not hold on to
    // it by reference.
    void start() {
        CommandContext ctx{feedback, machine.platform, site};
        storage::garbageCollect(ctx, window->jobs);
    }
    // Serves events until no collection is left unreported.
    void serveUntilReported() {
        ASSERT_TRUE(serveEventsUntil([&] { return window->jobs.runningCount() == 0; }));
    }

    static Shown confirmation() {
        return {Kind::Confirmation, "Confirm Garbage Collection",
                "This will attempt to unlock all video by removing bookmarks and free up to 10% (minimum of 30GB) of "
                "a volume's disk space for Daskel's primary data storage volume. This may take a while depending on "
                "the size of the drive. Do you want to proceed?\nNOTE: THIS MAY DELETE UP TO 10% OF RECORDED VIDEO"};
    }
};

TEST_F(GarbageCollection, TheWorkerEmitsTheShortThenTheLongTextQueuedToTheReceiversThread) {
    struct Emitted {
        std::string signal;
        std::string text;
        bool onReceiverThread;
    };
    const struct {
        std::string password;
        std::vector<std::string> signalsEmitted;
    } cases[] = {
        {test::STANDIN_ADMIN_PASSWORD, {"finished", "message"}},
        {"wrong", {"error"}},
    };
    for (const auto& c : cases) {
        std::vector<Emitted> emitted;
        QObject receiver;
        // A started QRunnable belongs to the pool, which by default deletes it after its run; the
        // signals are therefore connected before start().
        auto* worker = new storage::GarbageCollectWorker(site.ip, site.port,
                                                         ConnectionUtil::TextHeaders(site.username, c.password));
        const auto record = [&](const char* name) {
            return [&emitted, &receiver, name](const QString& text) {
                emitted.push_back({name, text.toStdString(), QThread::currentThread() == receiver.thread()});
            };
        };
        using Signals = storage::GarbageCollectWorkerSignals;
        QObject::connect(worker->workerSignals(), &Signals::finished, &receiver, record("finished"),
                         Qt::QueuedConnection);
        QObject::connect(worker->workerSignals(), &Signals::message, &receiver, record("message"),
                         Qt::QueuedConnection);
        QObject::connect(worker->workerSignals(), &Signals::error, &receiver, record("error"), Qt::QueuedConnection);
        QThreadPool pool;
        pool.start(worker);
        ASSERT_TRUE(serveEventsUntil([&] { return emitted.size() == c.signalsEmitted.size(); }));
        // The wait above ends at the expected count. Letting the worker finish and delivering what
        // it still posted brings in any surplus signal, which the comparison of names then
        // catches.
        pool.waitForDone();
        QCoreApplication::sendPostedEvents();

        std::vector<std::string> names;
        for (const auto& e : emitted) {
            names.push_back(e.signal);
            EXPECT_TRUE(e.onReceiverThread) << e.signal;
        }
        EXPECT_EQ(names, c.signalsEmitted);
    }
    const auto requests = server->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method + " " + requests[0].target,
              "GET " + COLLECTION + "?volume_percentage=5&unlock_bookmarks=true");
    EXPECT_EQ(requests[0].header("Accept"), "text/plain");
}

TEST_F(GarbageCollection, SuccessShowsTheSnackbarThenTheSuccessDialogAfterTheCommandReturned) {
    feedback.answerYes();
    start();
    // The command returns at once; the outcome comes later through the event loop.
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation()));
    serveUntilReported();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), Shown{Kind::Snackbar, "", done("E:")},
                                              Shown{Kind::Success, "Success", doneAndVerify("E:")}));
}

TEST_F(GarbageCollection, ADeclinedConfirmationStartsNothing) {
    feedback.answerNo();
    start();
    EXPECT_THAT(feedback.shown(),
                ElementsAre(confirmation(), Shown{Kind::Snackbar, "", "Operation cancelled by user."}));
    EXPECT_EQ(window->jobs.runningCount(), 0u);
    // Deleting the window waits for its pool, so a request sent by mistake would have reached the
    // server before the list is read.
    window.reset();
    EXPECT_THAT(server->requests(), IsEmpty());
}

TEST_F(GarbageCollection, AFailureShowsTheErrorDialogAlone) {
    const test::RefusingPort refusing;
    const struct {
        std::string port;
        std::string password;
        std::string error; // the start of the dialog's text
    } cases[] = {
        {site.port, "wrong", "Garbage collection failed: Status code: 403: Forbidden" + HINT},
        {refusing.port(), test::STANDIN_ADMIN_PASSWORD,
         "Garbage collection failed: Failed to connect to 127.0.0.1 port " + refusing.port()},
    };
    for (const auto& c : cases) {
        // Starts the record afresh, so that in each case index 0 is the confirmation and index 1
        // the outcome.
        feedback = ScriptedFeedback();
        feedback.answerYes();
        site.port = c.port;
        site.password = c.password;
        start();
        serveUntilReported();
        // Two entries also mean that a failure raises no snackbar; ASSERT protects the indexing
        // below.
        ASSERT_EQ(feedback.shown().size(), 2u) << c.error;
        EXPECT_EQ(feedback.shown()[1].kind, Kind::Error);
        EXPECT_THAT(feedback.shown()[1].text, ::testing::StartsWith(c.error));
        EXPECT_GT(feedback.shown()[1].text.size(), std::string("Garbage collection failed: ").size());
    }
}

TEST_F(GarbageCollection, AnAddressOrPortThatIsNotOneIsRefusedBeforeTheQuestion) {
    const std::string port = site.port;
    // Joined into a URL as typed, an entry with @ would turn the part before it into user
    // information and let the rest name the host; 0x7f.1 is a short form some systems read as
    // 127.0.0.1. Each must be refused as it stands.
    const struct {
        std::string ip;
        std::string port;
        std::string refusal;
    } cases[] = {
        {"127.0.0.1", "1@127.0.0.1:" + port,
         "Invalid port number: 1@127.0.0.1:" + port + " The entry must be an integer value."},
        {"admin@127.0.0.1", port, "The IP address is invalid or malformed:admin@127.0.0.1"},
        {"", port, "The IP address is invalid or malformed:"},
        {"0x7f.1", port, "The IP address is invalid or malformed:0x7f.1"},
    };
    for (const auto& c : cases) {
        feedback = ScriptedFeedback();
        site.ip = c.ip;
        site.port = c.port;
        // No answer is scripted, since the refusal has to come before the question.
        start();
        EXPECT_THAT(feedback.shown(), ElementsAre(Shown{Kind::Snackbar, "", asShown(c.refusal)},
                                                  Shown{Kind::Error, "Error", asShown(c.refusal)}));
        EXPECT_EQ(window->jobs.runningCount(), 0u);
    }
    window.reset();
    EXPECT_THAT(server->requests(), IsEmpty());
}

// Records the thread on which each outcome is shown.
class ThreadRecordingFeedback : public ScriptedFeedback {
public:
    // One entry for each snackbar, error dialog or success dialog; the confirmation adds none, as
    // its method is not overridden here.
    std::vector<std::thread::id> threads;

protected:
    void presentSnackbar(const Raised& raised, const std::string& text) override {
        threads.push_back(std::this_thread::get_id());
        ScriptedFeedback::presentSnackbar(raised, text);
    }
    bool runErrorDialog(const Raised& raised, const std::string& title, const std::string& text,
                        bool withCancel) override {
        threads.push_back(std::this_thread::get_id());
        return ScriptedFeedback::runErrorDialog(raised, title, text, withCancel);
    }
    void runSuccessDialog(const Raised& raised, const std::string& title, const std::string& text) override {
        threads.push_back(std::this_thread::get_id());
        ScriptedFeedback::runSuccessDialog(raised, title, text);
    }
};

TEST_F(GarbageCollection, OutcomesAreShownOnTheWindowsThread) {
    ThreadRecordingFeedback shown;
    shown.answerYes().answerYes();
    CommandContext ctx{shown, machine.platform, site};
    storage::garbageCollect(ctx, window->jobs);
    // The first collection is already started with the right password, and the change must not
    // reach it: one success gives two outcomes and one failure gives one, three in all, while two
    // failures would give two.
    ctx.site.password = "wrong";
    storage::garbageCollect(ctx, window->jobs);
    serveUntilReported();
    // The success's snackbar and dialog, and the failure's dialog.
    ASSERT_EQ(shown.threads.size(), 3u);
    for (const auto& thread : shown.threads)
        EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(GarbageCollection, AWhiteSpaceAnswerGivesAnEmptyDriveText) {
    standin::AnswerChange blank;
    blank.body = " \r\n\t ";
    server->changeAnswer(COLLECTION, 1, blank);
    feedback.answerYes();
    start();
    serveUntilReported();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation(), Shown{Kind::Snackbar, "", done("")},
                                              Shown{Kind::Success, "Success", doneAndVerify("")}));
    EXPECT_EQ(done(""), "Garbage collection completed. Freed or found space on drive: ");
}

TEST_F(GarbageCollection, TwoCollectionsInARowEachShowTheirOwnResult) {
    feedback.answerYes().answerYes();
    start();
    start();
    // Still two even if a worker is already done, because a collection counts until its outcome is
    // served as an event.
    EXPECT_EQ(window->jobs.runningCount(), 2u);
    serveUntilReported();
    EXPECT_THAT(feedback.texts(Kind::Snackbar), ElementsAre(done("E:"), done("E:")));
    EXPECT_THAT(feedback.texts(Kind::Success), ElementsAre(doneAndVerify("E:"), doneAndVerify("E:")));
    EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(GarbageCollection, ACancelledCollectionEndsItsRequestAndShowsNothing) {
    server->holdRequests(COLLECTION);
    feedback.answerYes();
    start();
    // Makes sure the request is under way, so the cancel meets it in the middle and not before it
    // was sent.
    ASSERT_TRUE(server->waitUntilHeld());
    window->jobs.cancelAll();
    // The stand-in holds the request until it is released, so only the cancel can end it.
    serveUntilReported();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation()));
}

TEST_F(GarbageCollection, ClosingTheWindowMidCollectionNeitherWaitsForTheServerNorReportsToIt) {
    server->holdRequests(COLLECTION);
    feedback.answerYes();
    start();
    ASSERT_TRUE(server->waitUntilHeld());

    // Should closing wait for the held request, the watchdog lets the server answer so the test ends and
    // fails instead of hanging.
    std::promise<void> closed;
    // get_future() runs on this thread before the task starts, so the promise is not used by both
    // at once. The result is false when the window closed within 30 seconds and true when the
    // server had to be released.
    auto watchdog = std::async(std::launch::async, [&, closedYet = closed.get_future()] {
        if (closedYet.wait_for(std::chrono::seconds(30)) == std::future_status::ready)
            return false;
        server->releaseHeld();
        return true;
    });
    window.reset(); // the pool, deleted with the window, waits for its tasks
    // Set after the reset has returned, which ends the watchdog's wait early.
    closed.set_value();
    EXPECT_FALSE(watchdog.get()) << "closing the window waited for the server";

    // Delivers whatever the ended task still posted; an outcome reaching the feedback would show
    // up as a second entry.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_THAT(feedback.shown(), ElementsAre(confirmation()));
}

} // namespace
} // namespace hvdlk
