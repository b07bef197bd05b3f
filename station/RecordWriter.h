// The record file's own thread. An append may wait seconds for another program's lock on the
// file, then for the disk: the loop serves every lane, so it hands each box's record over and
// goes on, and what came of it is handed back to the loop, in the order the boxes ended.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "StationLoop.h"
#include "StationSystem.h"

namespace stbup {

class TRecordWriter {
 public:
  // A record's line, made on the writer's thread.
  using TLine = std::function<std::string()>;
  // What came of the append, on the loop: empty when the line is in the file, else why not.
  using TDone = std::function<void(const std::string& error)>;

  // `failed` is told on the loop of each record that could not be written, before its `done`.
  TRecordWriter(TStationLoop& loop, std::function<void()> failed,
                int lockWaitMs = TRecordFile::kLockWaitMs);
  // Writes everything handed over first: a record is never lost to the process's end.
  ~TRecordWriter();
  TRecordWriter(const TRecordWriter&) = delete;
  TRecordWriter& operator=(const TRecordWriter&) = delete;

  // What follows is called on the loop's thread. As TRecordFile::Open.
  std::string Open(const std::string& path);
  // A record is kept: the file opened, and not discarded since.
  bool IsOpen() const { return open_; }
  // As TRecordFile::Discard, once what was handed over is written.
  void Discard();

  // `fetch` runs on the writer's thread, before any line handed over after it is made: what a
  // record needs of the system that the loop must not wait for (a port's adapter).
  std::shared_future<std::string> Ahead(std::function<std::string()> fetch);
  // `line` is made and appended after everything handed over before it; `done` follows on
  // the loop.
  void Append(TLine line, TDone done);
  // Waits until everything handed over is written, and runs the `done`s not run yet here and
  // now: at the run's end the loop turns no more.
  void Finish();

 private:
  struct TTask {
    std::function<std::string()> work;  // a record's line; or a fetch, which returns nothing
    TDone done;                         // a record's only
    bool record = false;
  };
  void Hand(TTask task);
  void Run();
  // On the loop: the `done`s of the appends made so far, in order.
  void Deliver();

  TStationLoop& loop_;
  std::function<void()> failed_;
  bool open_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<TTask> tasks_;
  std::deque<std::pair<TDone, std::string>> results_;
  bool busy_ = false;  // the thread holds a task taken from the queue
  bool stop_ = false;
  TRecordFile file_;  // the thread's while it runs a task; the loop's while it is idle
  // Whether this writer is still there when a step it posted runs.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::thread thread_;
};

}  // namespace stbup
