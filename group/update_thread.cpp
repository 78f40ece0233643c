// The group's update thread: at each period of the update rate, while the
// group is active, it polls the devices of the group's items, marks the
// items to deliver and hands them to SendChanges.
//
// The thread counts in the module lock from before it starts until its
// last act. It holds no reference on the group: the group's destruction
// stops it through the stop event and waits for it, except on the thread
// itself (a last release from inside a callback), where the thread destroys
// the group after its pass and ends.
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "group/change_detection.h"
#include "group/group.h"
#include "group/update_timing.h"
#include "modbus/poll.h"
#include "platform/clock.h"
#include "tagdb/tag_lock.h"

namespace quenlor {

namespace {

std::mutex observerMutex;
OGroup::WaitObserver &ObserverSlot()
{
    static OGroup::WaitObserver observer;
    return observer;
}

// Called under the mutex, so that removing the observer waits for a call
// in progress.
void ObserveWait(OGroup &group, DWORD wait)
{
    std::lock_guard<std::mutex> hold(observerMutex);
    if (ObserverSlot()) {
        ObserverSlot()(group, wait);
    }
}

} // namespace

void OGroup::SetWaitObserverForTesting(WaitObserver observer)
{
    std::lock_guard<std::mutex> hold(observerMutex);
    ObserverSlot() = std::move(observer);
}

void OGroup::UpdateLoop(std::shared_ptr<UpdateControl> control)
{
    UpdateSchedule schedule;
    while (control->running.load()) {
        const uint32_t t0 = platform::Clock::Current().TickCount();
        if (active_.load() && UpdateCycle()) {
            changesPending_.store(true);
            // Undelivered marks and the pending flag stay for the next cycle.
            SendChanges();
            if (OwnerHold owner(server_.get()); owner) {
                owner->NoteUpdate(platform::Clock::Current().SystemTime());
            }
        }
        if (control->deleteRequested.load()) {
            delete this;
            return;
        }
        const uint32_t t1 = platform::Clock::Current().TickCount();
        const DWORD wait = schedule.WaitAfter(t0, t1, updateRate_.load());
        ObserveWait(*this, wait);
        control->stopEvent.Wait(wait);
    }
}

void OGroup::PollTopics()
{
    std::vector<DevicePoll> polls = items_.TopicPolls();
    // Without tagLock: each poll waits for its line, and the polls of
    // other groups on other lines go on meanwhile.
    PollPacked(polls);
}

bool OGroup::UpdateCycle()
{
    // The poll lists are copied under the item lock and polled without it,
    // so that the group's clients (a cache read, new items) never wait for
    // a line; the tags and devices they name are the document's, which
    // outlive the group's items.
    std::vector<DevicePoll> polls;
    uint64_t polledAt = 0;
    {
        platform::Lock hold(itemLock_);
        polls = items_.TopicPolls();
        polledAt = items_.Generation();
    }
    PollPacked(polls);
    platform::Lock hold(itemLock_);
    platform::Lock values(tagLock);
    const float deadband = percentDeadband_.load();
    bool marked = false;
    for (const auto &entry : items_.Listed()) {
        OGroupItem &item = *entry.second;
        // An item made while the lines were polled waits for a cycle that
        // polled its tag.
        if (item.madeAt > polledAt) {
            continue;
        }
        if (item.active && DetectChange(item, *item.tag, deadband)) {
            marked = true;
        }
    }
    return marked;
}

} // namespace quenlor
