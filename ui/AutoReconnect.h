// Reconnecting after a dropped connection: the waits between attempts and when to give up.
//
// The connection dropped (not by the user): the first attempt comes after 1 s, each failed one doubles
// the wait up to 30 s, and after the tenth failure it gives up. An attempt that connects ends the
// series once the connection has proved itself (ConnectionWorks); one that drops before that counts as
// failed, so a server that accepts and drops at once is not retried forever. Stop ends the series at
// any point (a key, Disconnect, a connect of the user's).
//
// The wait runs on an injectable timer; the attempt itself is the window's (OnAttempt), which connects
// synchronously and says whether it succeeded.
#pragma once

#include <QString>

#include <functional>
#include <memory>

// Calls back once after a wait; Start replaces a wait that is running.
class TReconnectTimer {
  public:
    virtual ~TReconnectTimer() = default;
    virtual void Start(int waitMS, std::function<void()> onTimeout) = 0;
    virtual void Stop() = 0;
};

// The timer of the running program: a single-shot QTimer.
std::unique_ptr<TReconnectTimer> MakeQtReconnectTimer();

class TAutoReconnect {
  public:
    static constexpr int MaxAttempts = 10;
    static constexpr int FirstWaitMS = 1000;
    static constexpr int MaxWaitMS = 30000;
    // The wait before attempt `attempt` (1 to MaxAttempts): 1, 2, 4, 8, 16, then 30 s.
    static int WaitBeforeAttemptMS(int attempt);

    enum class TState {
        Idle,       // no series running
        Waiting,    // the wait before attempt Attempt() runs
        Connecting, // attempt Attempt() is under way
        Connected,  // attempt Attempt() connected; the connection has not proved itself yet
        GaveUp,     // MaxAttempts attempts failed
    };

    explicit TAutoReconnect(std::unique_ptr<TReconnectTimer> timer);

    // Makes one attempt: true when it connected.
    std::function<bool(int attempt)> OnAttempt;
    // After every change of State() or Attempt(), for a caption.
    std::function<void()> OnChanged;

    // The connection dropped without the user asking: starts a series, or, after an attempt that
    // connected and dropped before it worked, counts that attempt as failed.
    void ConnectionLost();
    // The connection of the last attempt works (an update arrived): the series is over.
    void ConnectionWorks();
    // Ends the series and the wait; the attempt under way, if any, is still the caller's to undo.
    void Stop();

    TState State() const { return FState; }
    // The attempt waited for, under way or last made (1-based); 0 when idle.
    int Attempt() const { return iAttempt; }
    // Waiting for an attempt or making one.
    bool Running() const { return FState == TState::Waiting || FState == TState::Connecting; }
    // In words for the caption: "Reconnecting (attempt 3 of 10)", "Reconnect failed"; empty when idle.
    QString StatusText() const;

  private:
    void SetState(TState state, int attempt);
    // The wait before the next attempt, or giving up after the last.
    void AfterFailure();
    void TimerFired();

    std::unique_ptr<TReconnectTimer> FTimer;
    TState FState = TState::Idle;
    int iAttempt = 0;
};
