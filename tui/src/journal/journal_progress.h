#pragma once

// What a running order logger still has to write, shared by the logger thread and the
// front-end, which waits on it (bounded) before it lets a connection go.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>

namespace pltrader {

class JournalProgress {
 public:
  explicit JournalProgress(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }

  // Logger side. `take` runs under the journal channel's lock as a message leaves the queue;
  // `settle` once its rows are committed or given up.
  void take(uint64_t rows) { in_hand_.fetch_add(rows, std::memory_order_relaxed); }
  void settle(uint64_t rows) { in_hand_.fetch_sub(rows, std::memory_order_relaxed); }
  void count_commit() { commits_.fetch_add(1, std::memory_order_relaxed); }
  // The thread is about to end: nothing more will be written.
  void finish();

  // Rows taken from the queue and neither committed nor given up yet.
  uint64_t in_hand() const { return in_hand_.load(std::memory_order_relaxed); }
  // Transactions committed on the logger's connection once it was set up.
  uint64_t commits() const { return commits_.load(std::memory_order_relaxed); }
  bool finished() const;
  // True once finished, false when `deadline` came first.
  bool wait_finished_until(std::chrono::steady_clock::time_point deadline) const;

 private:
  const std::filesystem::path path_;
  std::atomic<uint64_t> in_hand_{0};
  std::atomic<uint64_t> commits_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable done_;
  bool finished_ = false;
};

}  // namespace pltrader
