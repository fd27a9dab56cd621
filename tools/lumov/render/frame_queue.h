// The hand-over between two stages of a render, each on a thread of its own: a few items in
// order. A producer waits while the queue is full, a consumer while it is empty. Close tells the
// consumer that nothing more comes; Cancel stops both sides at once, whatever is queued.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace lumov::tool {

template <class Item>
class FrameQueue {
 public:
  explicit FrameQueue(size_t capacity) : slots(capacity) {}
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  // False when the queue was closed or cancelled: the item is then dropped.
  bool Push(Item item) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return count < slots.size() || closed || cancelled; });
    if (closed || cancelled) return false;
    slots[(head + count) % slots.size()] = std::move(item);
    ++count;
    changed.notify_all();
    return true;
  }

  // False at the end: the queue was cancelled, or closed and emptied.
  bool Pop(Item& item) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [this] { return count > 0 || closed || cancelled; });
    if (cancelled || count == 0) return false;
    item = std::exchange(slots[head], Item{});
    head = (head + 1) % slots.size();
    --count;
    changed.notify_all();
    return true;
  }

  void Close() {
    std::lock_guard lock(mutex);
    closed = true;
    changed.notify_all();
  }

  // The items still queued are dropped.
  void Cancel() {
    std::lock_guard lock(mutex);
    cancelled = true;
    for (Item& slot : slots) slot = Item{};
    count = 0;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Item> slots;
  size_t head = 0;
  size_t count = 0;
  bool closed = false;
  bool cancelled = false;
};

}  // namespace lumov::tool
