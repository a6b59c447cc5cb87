#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pltrader {

enum class RecvStatus { Item, Empty, Closed };

template <typename T>
struct TryRecv {
  RecvStatus status;
  std::optional<T> item;  // present when status == Item
};

namespace detail {
template <typename T>
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<T> queue;
  size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <typename T>
class Receiver;

// Sending end; copies are further senders. The channel closes when the last one is gone.
template <typename T>
class Sender {
public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the item is dropped).
  bool send(T item) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(item));
    }
    core_->ready.notify_one();
    return true;
  }

  // Calls `look(queue)` with the queued items under the channel's lock: what is counted there
  // cannot leave the queue meanwhile.
  template <typename F>
  void inspect_queue(F&& look) const {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    const std::deque<T>& queue = core_->queue;
    look(queue);
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

  explicit operator bool() const { return core_ != nullptr; }

  void reset() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Receiving end (one per channel). Dropping it makes every later send fail.
template <typename T>
class Receiver {
public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // Never blocks: an item, Empty (senders remain) or Closed (no item and every sender gone).
  TryRecv<T> try_recv() {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::lock_guard lock(core_->mutex);
    return pop_locked();
  }

  // Blocks until an item arrives; nullopt once the queue is empty and every sender is gone.
  std::optional<T> recv() {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    auto got = pop_locked();
    return std::move(got.item);
  }

  // As recv and try_recv, with `on_take(item)` called under the channel's lock as the item
  // leaves the queue, so that a count kept by it never misses an item in passage.
  template <typename F>
  std::optional<T> recv_taking(F&& on_take) {
    if (!core_) return std::nullopt;
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    auto got = pop_locked();
    if (got.item) on_take(*got.item);
    return std::move(got.item);
  }
  template <typename F>
  TryRecv<T> try_recv_taking(F&& on_take) {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::lock_guard lock(core_->mutex);
    auto got = pop_locked();
    if (got.item) on_take(*got.item);
    return got;
  }

  // As recv, but gives Empty when nothing arrived within `timeout`.
  template <typename Duration>
  TryRecv<T> recv_for(Duration timeout) {
    if (!core_) return {RecvStatus::Closed, std::nullopt};
    std::unique_lock lock(core_->mutex);
    core_->ready.wait_for(lock, timeout, [&] { return !core_->queue.empty() || core_->senders == 0; });
    return pop_locked();
  }

  explicit operator bool() const { return core_ != nullptr; }

  void reset() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      dropped.swap(core_->queue);
    }
    core_.reset();
  }

private:
  TryRecv<T> pop_locked() {
    if (!core_->queue.empty()) {
      TryRecv<T> got{RecvStatus::Item, std::move(core_->queue.front())};
      core_->queue.pop_front();
      return got;
    }
    return {core_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty, std::nullopt};
  }
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace pltrader
