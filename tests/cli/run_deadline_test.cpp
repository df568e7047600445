// A console run's time limit, with alarms the test rings: the run's token is cancelled when the limit passes, and
// a run still busy after the grace period is given up, unless its own result came first.

#include "cli/RunDeadline.h"
#include "tests/support/ManualAlarm.h"

#include <gtest/gtest.h>

namespace hvdlk::cli {
namespace {

struct Deadline {
    test::ManualAlarms alarms;
    CancelToken stop;
    int givenUp = 0;
    RunDeadline deadline{std::chrono::seconds(90), stop, [this] { ++givenUp; }, alarms.make(), alarms.make()};
};

TEST(RunDeadline, TheLimitStopsTheRunAndTheGraceGivesItUp) {
    Deadline d;
    ASSERT_TRUE(d.alarms.isSet(0));
    EXPECT_EQ(d.alarms.after(0), std::chrono::seconds(90));
    EXPECT_FALSE(d.alarms.isSet(1)) << "the grace period runs only once the limit has passed";
    EXPECT_FALSE(d.deadline.passed());
    EXPECT_FALSE(d.stop.isCancelled());

    d.alarms.ring(0);
    EXPECT_TRUE(d.deadline.passed());
    EXPECT_TRUE(d.stop.isCancelled());
    ASSERT_TRUE(d.alarms.isSet(1));
    EXPECT_EQ(d.alarms.after(1), RunDeadline::GRACE - RunDeadline::ENDING)
        << "the give-up ends the run's record within the grace period";
    EXPECT_GT(RunDeadline::GRACE - RunDeadline::ENDING, std::chrono::seconds(0));
    EXPECT_EQ(d.givenUp, 0);

    d.alarms.ring(1);
    EXPECT_EQ(d.givenUp, 1);
    EXPECT_FALSE(d.deadline.claimResult()) << "the give-up wrote the result; the run must not write another";
}

TEST(RunDeadline, ARunThatEndsWithinTheGraceWritesItsOwnResult) {
    Deadline d;
    d.alarms.ring(0);
    EXPECT_TRUE(d.deadline.claimResult());
    d.alarms.ring(1);
    EXPECT_EQ(d.givenUp, 0);
    EXPECT_FALSE(d.deadline.claimResult()) << "claimed once";
}

TEST(RunDeadline, ARunThatEndsInTimeIsNeitherStoppedNorGivenUp) {
    test::ManualAlarms alarms;
    CancelToken stop;
    int givenUp = 0;
    {
        RunDeadline deadline{std::chrono::seconds(5), stop, [&] { ++givenUp; }, alarms.make(), alarms.make()};
        EXPECT_TRUE(deadline.claimResult());
    }
    EXPECT_THROW(alarms.ring(1), std::logic_error) << "the grace alarm was never set";
    alarms.ring(0); // the deadline is gone: its alarm no longer rings
    EXPECT_FALSE(stop.isCancelled());
    EXPECT_EQ(givenUp, 0);
}

} // namespace
} // namespace hvdlk::cli
