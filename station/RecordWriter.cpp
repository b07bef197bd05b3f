/*
 * Runs the record file's appends on one worker thread, which the first handed task starts. Tasks
 * queue under m_, Run takes them in order and writes outside the lock, and each record's result is
 * queued and posted back to the loop. There Deliver calls failed_ and then the record's done.
 * Finish, Discard and the destructor all wait for the queue to drain first.
 */
#include "RecordWriter.h"

#include "VaClasses.h"

namespace stbup {

TRecordWriter::TRecordWriter(TStationLoop& loop, std::function<void()> failed, int lockWaitMs)
    : loop_(loop), failed_(std::move(failed)), file_(lockWaitMs) {}

TRecordWriter::~TRecordWriter() {
  Finish();
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

std::string TRecordWriter::Open(const std::string& path) {
  std::string why = file_.Open(path);
  // open_ follows the last Open's result, and Discard clears it.
  open_ = why.empty();
  return why;
}

void TRecordWriter::Discard() {
  Finish();
  std::lock_guard<std::mutex> lock(m_);
  file_.Discard();
  open_ = false;
}

std::shared_future<std::string> TRecordWriter::Ahead(std::function<std::string()> fetch) {
  auto promise = std::make_shared<std::promise<std::string>>();
  std::shared_future<std::string> value = promise->get_future().share();
  // The fetch's value or exception reaches the caller through the shared future; the task itself
  // returns an empty line with record false, so nothing is appended or delivered for it.
  Hand({[promise, fetch = std::move(fetch)] {
          try {
            promise->set_value(fetch());
          } catch (...) {
            promise->set_exception(std::current_exception());
          }
          return std::string();
        },
        nullptr, false});
  return value;
}

void TRecordWriter::Append(TLine line, TDone done) { Hand({std::move(line), std::move(done), true}); }

void TRecordWriter::Hand(TTask task) {
  {
    std::lock_guard<std::mutex> lock(m_);
    tasks_.push_back(std::move(task));
  }
  cv_.notify_all();
  // Only a run that keeps a record has the thread.
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
}

void TRecordWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(m_);
    // busy_ matters as well: a popped task is still being written outside the lock, and its result
    // would otherwise arrive after this Deliver.
    cv_.wait(lock, [&] { return tasks_.empty() && !busy_; });
  }
  Deliver();
}

void TRecordWriter::Run() {
  // The weak copy lets a posted step tell whether the writer was destroyed before the loop ran it.
  const std::weak_ptr<bool> alive = alive_;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    cv_.wait(lock, [&] { return stop_ || !tasks_.empty(); });
    // A stop ends the thread only once the queue is empty, so everything handed over is still
    // written.
    if (tasks_.empty()) return;  // stopped with nothing left
    TTask task = std::move(tasks_.front());
    tasks_.pop_front();
    busy_ = true;
    // Unlocked so that Hand and Finish are not held up while the line is made and written.
    lock.unlock();
    std::string error;
    try {
      const std::string line = task.work();
      if (task.record) error = file_.Append(line);
    } catch (...) {
      error = va::VaExceptionMessage(std::current_exception());
    }
    lock.lock();
    busy_ = false;
    if (task.record) results_.emplace_back(std::move(task.done), std::move(error));
    cv_.notify_all();
    // Fetches leave no result, so nothing is posted for them.
    if (!task.record) continue;
    lock.unlock();
    // Whatever the loop has not taken yet when this step runs, Finish may have taken since.
    loop_.Post([this, alive] {
      if (!alive.expired()) Deliver();
    });
    lock.lock();
  }
}

void TRecordWriter::Deliver() {
  for (;;) {
    std::pair<TDone, std::string> result;
    {
      std::lock_guard<std::mutex> lock(m_);
      if (results_.empty()) return;
      result = std::move(results_.front());
      results_.pop_front();
    }
    // The run's status first: a line that cannot be said must not cost it.
    if (!result.second.empty() && failed_) failed_();
    if (result.first) result.first(result.second);
  }
}

}  // namespace stbup
