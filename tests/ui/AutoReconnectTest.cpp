// The reconnect series on its own, on a timer the test fires by hand: the waits, the count of
// attempts, giving up, and what ends a series.
#include "ui/AutoReconnect.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using TState = TAutoReconnect::TState;

// Records the waits asked for; the test fires the pending one.
class TManualTimer : public TReconnectTimer {
  public:
    explicit TManualTimer(std::vector<int>& waits) : FWaits(waits) {}
    void Start(int waitMS, std::function<void()> onTimeout) override {
        FWaits.push_back(waitMS);
        FPending = std::move(onTimeout);
    }
    void Stop() override { FPending = nullptr; }
    std::function<void()>& Pending() { return FPending; }

  private:
    std::vector<int>& FWaits;
    std::function<void()> FPending;
};

class AutoReconnectTest : public ::testing::Test {
  protected:
    AutoReconnectTest() {
        auto timer = std::make_unique<TManualTimer>(waits);
        pTimer = timer.get();
        reconnect = std::make_unique<TAutoReconnect>(std::move(timer));
        reconnect->OnAttempt = [this](int attempt) {
            attempts.push_back(attempt);
            if (onAttempt) onAttempt();
            return bSucceed;
        };
        reconnect->OnChanged = [this] { ++iChanges; };
    }
    // Fires the pending wait; false when none is pending.
    bool Fire() {
        std::function<void()> pending = std::exchange(pTimer->Pending(), nullptr);
        if (!pending) return false;
        pending();
        return true;
    }

    std::vector<int> waits;
    std::vector<int> attempts;
    TManualTimer* pTimer = nullptr;
    std::unique_ptr<TAutoReconnect> reconnect;
    bool bSucceed = false;
    std::function<void()> onAttempt;
    int iChanges = 0;
};

TEST_F(AutoReconnectTest, WaitsDoubleFromOneSecondToThirtyAndTenFailuresGiveUp) {
    reconnect->ConnectionLost();
    EXPECT_EQ(reconnect->State(), TState::Waiting);
    EXPECT_EQ(reconnect->StatusText(), "Reconnecting (attempt 1 of 10)");
    EXPECT_TRUE(attempts.empty()); // nothing before the first wait is over
    while (Fire()) {
    }
    EXPECT_EQ(waits, (std::vector<int>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000, 30000}));
    EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(reconnect->State(), TState::GaveUp);
    EXPECT_FALSE(reconnect->Running());
    EXPECT_EQ(reconnect->StatusText(), "Reconnect failed");

    // A later loss (after the user connected by hand) starts a new series from the first wait.
    reconnect->ConnectionLost();
    EXPECT_EQ(reconnect->Attempt(), 1);
    EXPECT_EQ(waits.back(), 1000);
}

TEST_F(AutoReconnectTest, AConnectionThatDropsBeforeItWorksCountsAsAFailedAttempt) {
    reconnect->ConnectionLost();
    Fire();
    ASSERT_TRUE(Fire());
    bSucceed = true;
    ASSERT_TRUE(Fire()); // attempt 3 connects...
    EXPECT_EQ(reconnect->State(), TState::Connected);
    EXPECT_EQ(reconnect->StatusText(), "");
    EXPECT_FALSE(Fire());        // ...and nothing more is planned
    reconnect->ConnectionLost(); // ...and drops before an update came: attempt 4 follows
    EXPECT_EQ(reconnect->State(), TState::Waiting);
    EXPECT_EQ(reconnect->Attempt(), 4);
    EXPECT_EQ(waits.back(), 8000);

    // The same server once more, and this time an update arrives: the series is over, and the next
    // loss starts afresh.
    ASSERT_TRUE(Fire());
    reconnect->ConnectionWorks();
    EXPECT_EQ(reconnect->State(), TState::Idle);
    EXPECT_EQ(reconnect->Attempt(), 0);
    reconnect->ConnectionLost();
    EXPECT_EQ(reconnect->Attempt(), 1);
    EXPECT_EQ(waits.back(), 1000);
}

TEST_F(AutoReconnectTest, StopEndsTheSeriesWhileWaitingOrDuringAnAttempt) {
    reconnect->ConnectionLost();
    reconnect->Stop();
    EXPECT_EQ(reconnect->State(), TState::Idle);
    EXPECT_FALSE(Fire()); // the wait was stopped
    EXPECT_TRUE(attempts.empty());

    // Stopped from inside an attempt (a key typed while it connected): no further wait, whatever the
    // attempt's outcome.
    for (const bool bOutcome : {false, true}) {
        bSucceed = bOutcome;
        onAttempt = [this] { reconnect->Stop(); };
        reconnect->ConnectionLost();
        ASSERT_TRUE(Fire());
        EXPECT_EQ(reconnect->State(), TState::Idle) << bOutcome;
        EXPECT_FALSE(Fire()) << bOutcome;
    }
    // Neither is ConnectionWorks anything but a no-op outside a trial connection.
    reconnect->ConnectionWorks();
    EXPECT_EQ(reconnect->State(), TState::Idle);
}

TEST_F(AutoReconnectTest, ALossNoticedTwiceWhileWaitingChangesNothing) {
    reconnect->ConnectionLost();
    const int changes = iChanges;
    reconnect->ConnectionLost();
    EXPECT_EQ(waits, std::vector<int>{1000});
    EXPECT_EQ(reconnect->Attempt(), 1);
    EXPECT_EQ(iChanges, changes);
}

TEST_F(AutoReconnectTest, EveryStepIsReportedForTheCaption) {
    std::vector<QString> shown;
    reconnect->OnChanged = [&] { shown.push_back(reconnect->StatusText()); };
    reconnect->ConnectionLost();
    Fire(); // attempt 1 fails
    EXPECT_EQ(shown, (std::vector<QString>{"Reconnecting (attempt 1 of 10)", "Reconnecting (attempt 1 of 10)",
                                           "Reconnecting (attempt 2 of 10)"}));
    reconnect->Stop();
    EXPECT_EQ(shown.back(), "");
}

} // namespace
