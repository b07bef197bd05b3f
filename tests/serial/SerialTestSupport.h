// A stand-in for the application's main thread, and the line whose far end the test plays
// (TestLine.h: a pseudo-terminal pair on POSIX, two COM ports joined back to back on Windows).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <vector>

#include "VaComm.h"
#include "VaTypes.h"
// Last: <windows.h> there defines EV_* and CE_* as macros.
#include "TestLine.h"

namespace stbup_test {

// Steps handed over by the serial threads queue here and run only while the test pumps,
// on the test's thread, as the application's event loop would run them.
class MainLoop : public std::enable_shared_from_this<MainLoop> {
 public:
  static std::shared_ptr<MainLoop> Create() { return std::shared_ptr<MainLoop>(new MainLoop); }

  va::TVaSynchronizeProc Synchronizer() {
    std::weak_ptr<MainLoop> weak = shared_from_this();
    return [weak](std::function<void()> step) {
      if (auto loop = weak.lock()) loop->RunOnMain(std::move(step));
    };
  }

  // Pumps until `done` holds or the time is up; true when it held.
  bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (done()) return true;
      if (Clock::now() >= deadline) return false;
      // `done` may also turn true without a step (bytes reaching the far end): look again
      // every few milliseconds.
      std::unique_lock<std::mutex> lock(m_);
      const auto slice = std::min(deadline, Clock::now() + std::chrono::milliseconds(2));
      if (cv_.wait_until(lock, slice, [&] { return !queue_.empty(); })) RunOne(lock);
    }
  }

  // Waits for the next step handed over and runs it, and only it.
  bool RunNext(int timeoutMs = 3000) {
    std::unique_lock<std::mutex> lock(m_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                      [&] { return !queue_.empty(); }))
      return false;
    RunOne(lock);
    return true;
  }

  void RunFor(int ms) {
    RunUntil([] { return false; }, ms);
  }

  // Steps still queued, and any handed over later, are dropped without running.
  void Shutdown() {
    std::lock_guard<std::mutex> lock(m_);
    closed_ = true;
    for (auto& item : queue_) item->done = true;
    queue_.clear();
    cv_.notify_all();
  }

  int Pending() {
    std::lock_guard<std::mutex> lock(m_);
    return static_cast<int>(queue_.size());
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    std::function<void()> step;
    bool done = false;
  };
  MainLoop() = default;

  void RunOnMain(std::function<void()> step) {
    auto item = std::make_shared<Item>();
    item->step = std::move(step);
    std::unique_lock<std::mutex> lock(m_);
    if (closed_) return;
    queue_.push_back(item);
    cv_.notify_all();
    cv_.wait(lock, [&] { return item->done; });
  }

  void RunOne(std::unique_lock<std::mutex>& lock) {
    auto item = queue_.front();
    queue_.pop_front();
    lock.unlock();
    item->step();
    lock.lock();
    item->done = true;
    cv_.notify_all();
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<Item>> queue_;
  bool closed_ = false;
};

// Reads the far end on a thread of its own, so the test's thread stays free to pump.
class Collector {
 public:
  explicit Collector(Pty& pty) : pty_(pty), thread_([this] { Run(); }) {}
  ~Collector() {
    stop_ = true;
    thread_.join();
  }
  std::string Text() {
    std::lock_guard<std::mutex> lock(m_);
    return text_;
  }
  std::size_t Size() {
    std::lock_guard<std::mutex> lock(m_);
    return text_.size();
  }

 private:
  void Run() {
    while (!stop_) {
      const std::string got = pty_.Receive(1, 20);
      std::lock_guard<std::mutex> lock(m_);
      text_ += got;
    }
  }
  Pty& pty_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::string text_;
  std::thread thread_;
};

// A port on a fresh pseudo-terminal, configured as the application configures its own, with
// its hand-offs going to a test main loop and unhandled exceptions collected.
class PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    comm = std::make_unique<va::TVaComm>();
    comm->Synchronize = loop->Synchronizer();
    comm->SetDeviceName(pty.Path());
    comm->SetBaudrate(va::br115200);
    comm->SetMonitorEvents({va::ceError, va::ceRxChar});
    comm->OnException = [this](std::exception_ptr e) {
      reported.push_back(va::VaExceptionMessage(e));
    };
  }
  void TearDown() override {
    comm.reset();
    loop->Shutdown();
  }

  Pty pty;
  std::shared_ptr<MainLoop> loop = MainLoop::Create();
  std::unique_ptr<va::TVaComm> comm;
  std::vector<std::string> reported;
};

}  // namespace stbup_test
