#pragma once

#include <functional>
#include <memory>
#include <string>

// What the server tells systemd (sd_notify, for a unit of Type=notify): that it is ready, how
// it is doing, that it stops, and that it is alive. Without NOTIFY_SOCKET, as outside systemd,
// every call does nothing.
namespace appserver::notify {

// READY=1 with STATUS: the server listens and has tried its database.
void ready(const std::string& status);
// STATUS=TEXT, the line `systemctl status` shows.
void status(const std::string& text);
// STOPPING=1 with STATUS: the server drains.
void stopping(const std::string& status);

// The watchdog (WatchdogSec=, which systemd passes as WATCHDOG_USEC): the interval within which
// systemd wants WATCHDOG=1, in milliseconds; 0 when it watches nothing.
int watchdogMs();

// One loop's part in the watchdog: a loop that holds one calls checkIn() at least every
// watchdogMs() / 4 while it runs; pingWatchdog() sends WATCHDOG=1 only when every loop holding
// one has checked in since the ping before, so one stuck loop stops the pings and systemd
// restarts the server.
class CheckIn {
  public:
    // POST runs work on the loop's own thread (stallOneLoop uses it).
    explicit CheckIn(std::function<void(std::function<void()>)> post);
    ~CheckIn();
    CheckIn(const CheckIn&) = delete;
    CheckIn& operator=(const CheckIn&) = delete;
    void checkIn();

    struct Slot;

  private:
    std::shared_ptr<Slot> slot_;
};

// WATCHDOG=1 if every loop has checked in since the last ping (then they start over); whether
// it was sent.
bool pingWatchdog();

// Blocks the first loop that checked in, for good: SIGUSR2 does it, so that an operator (or a
// test) sees the watchdog restart a server whose loop is stuck.
void stallOneLoop();

}  // namespace appserver::notify
