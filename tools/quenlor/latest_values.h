// LatestValues: what the bridge still has to publish, one entry per item.
//
// Each item keeps only its latest payload; an item that changes again
// before its last change went out is sent once, with the newer payload.
// With `onlyChanges`, a payload equal to the item's latest one (the same
// value, quality and timestamp) changes nothing. MarkQuietDue makes due
// every item that got no new payload since its last call (the heartbeat).
// Items waiting to go out are taken in the order in which they first
// became due, and each is queued at most once, so memory stays bounded by
// the number of items however long the broker is away. One thread.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace quenlor::client {

class LatestValues {
public:
    explicit LatestValues(size_t items, bool onlyChanges = false)
        : onlyChanges_(onlyChanges), payloads_(items), known_(items), fresh_(items), due_(items)
    {
    }

    // Whether the item became due.
    bool Put(size_t item, std::string payload)
    {
        if (onlyChanges_ && known_[item] && payloads_[item] == payload) {
            return false;
        }
        payloads_[item] = std::move(payload);
        known_[item] = true;
        fresh_[item] = true;
        MarkDue(item);
        return true;
    }
    void MarkQuietDue()
    {
        for (size_t i = 0; i < payloads_.size(); ++i) {
            if (known_[i] && !fresh_[i]) {
                MarkDue(i);
            }
            fresh_[i] = false;
        }
    }
    // Every item with a payload is due again (after a reconnection, when
    // the broker may have lost what it had).
    void MarkAllDue()
    {
        for (size_t i = 0; i < payloads_.size(); ++i) {
            if (known_[i]) {
                MarkDue(i);
            }
        }
    }
    // The next due item; false when none is due.
    bool Next(size_t &item)
    {
        if (queue_.empty()) {
            return false;
        }
        item = queue_.front();
        queue_.pop_front();
        due_[item] = false;
        return true;
    }
    // An item taken by Next that could not go out: first again.
    void GiveBack(size_t item)
    {
        if (!due_[item]) {
            due_[item] = true;
            queue_.push_front(item);
        }
    }
    const std::string &Payload(size_t item) const { return payloads_[item]; }
    size_t Due() const { return queue_.size(); }

private:
    void MarkDue(size_t item)
    {
        if (!due_[item]) {
            due_[item] = true;
            queue_.push_back(item);
        }
    }

    bool onlyChanges_;
    std::vector<std::string> payloads_;
    std::vector<bool> known_;
    std::vector<bool> fresh_;
    std::vector<bool> due_;
    std::deque<size_t> queue_;
};

} // namespace quenlor::client
