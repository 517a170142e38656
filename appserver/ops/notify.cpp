/*
 * Sends systemd its notification strings and keeps one process-wide list of slots, one for each
 * live CheckIn, behind a single mutex. A loop sets the flag in its own slot; pingWatchdog reads
 * the flags and clears them for the next round, so a single unset flag withholds the ping.
 */
#include "notify.h"

#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace appserver::notify {

struct CheckIn::Slot {
    std::function<void(std::function<void()>)> post;
    std::atomic<bool> checkedIn{true};  // a loop just started counts as alive
};

namespace {

std::mutex slotsMutex;
std::vector<std::shared_ptr<CheckIn::Slot>> slots;

void send(const std::string& state) {
    sd_notify(0, state.c_str());
}

}  // namespace

void ready(const std::string& statusText) {
    send("READY=1\nSTATUS=" + statusText);
}

void status(const std::string& text) {
    send("STATUS=" + text);
}

void stopping(const std::string& statusText) {
    send("STOPPING=1\nSTATUS=" + statusText);
}

int watchdogMs() {
    static const int ms = [] {
        uint64_t usec = 0;
        if (sd_watchdog_enabled(0, &usec) <= 0 || usec == 0) return 0;
        // At least 1: an interval of 500 microseconds would otherwise come out as 0, which callers
        // read as no watchdog.
        return static_cast<int>(std::max<uint64_t>(1, usec / 1000));
    }();
    return ms;
}

CheckIn::CheckIn(std::function<void(std::function<void()>)> post)
    : slot_(std::make_shared<Slot>()) {
    slot_->post = std::move(post);
    const std::lock_guard lock(slotsMutex);
    slots.push_back(slot_);
}

CheckIn::~CheckIn() {
    const std::lock_guard lock(slotsMutex);
    slots.erase(std::remove(slots.begin(), slots.end(), slot_), slots.end());
}

void CheckIn::checkIn() {
    slot_->checkedIn.store(true, std::memory_order_relaxed);
}

bool pingWatchdog() {
    {
        const std::lock_guard lock(slotsMutex);
        for (const auto& slot : slots)
            if (!slot->checkedIn.load(std::memory_order_relaxed)) return false;
        // Cleared only once all were found set: when one loop is late, the others keep their flags
        // for the next try.
        for (const auto& slot : slots) slot->checkedIn.store(false, std::memory_order_relaxed);
    }
    send("WATCHDOG=1");
    return true;
}

void stallOneLoop() {
    std::shared_ptr<CheckIn::Slot> first;
    {
        const std::lock_guard lock(slotsMutex);
        if (slots.empty()) return;
        first = slots.front();
    }
    // Posted outside the lock, so that work started by post cannot hold up slotsMutex; the shared
    // pointer keeps the slot alive meanwhile.
    first->post([] {
        for (;;) ::pause();
    });
}

}  // namespace appserver::notify
