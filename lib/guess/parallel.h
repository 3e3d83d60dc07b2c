// Coding many readings at once: each is coded on its own, so the readings
// of one file may be coded on several threads.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace volkra::guess {

// Threads that code the readings of one ranking, started when a batch is
// first large enough to pay for them (starting one takes from tens to
// hundreds of microseconds) and kept for the ranking's later batches. Only a
// ranking called on the process's main thread starts any: a program that
// ranks on threads of its own (the tool's --jobs) keeps its CPUs.
class reading_pool {
 public:
  reading_pool() = default;
  reading_pool(const reading_pool &) = delete;
  reading_pool &operator=(const reading_pool &) = delete;
  ~reading_pool();

  // Runs job(k) for every k below count, where each visits about
  // pixels_each pixels; each job may write only what belongs to its k.
  // Rethrows the first exception a job threw, once no thread runs one.
  // Where a thread cannot be started, the others do its share.
  void for_each(size_t count, int64_t pixels_each, const std::function<void(size_t)> &job);

 private:
  void start(size_t wanted);
  void serve();
  void work_through();

  std::mutex lock_;
  std::condition_variable wake_, done_;
  const std::function<void(size_t)> *job_ = nullptr;  // the batch being run, or none
  size_t count_ = 0;
  uint64_t batch_ = 0;
  size_t busy_ = 0;  // helpers inside the batch
  bool stopping_ = false;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  std::vector<std::thread> helpers_;
};

}  // namespace volkra::guess
