#include "VaClasses.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>

namespace va {

namespace {
std::mutex g_handler_lock;
TVaExceptionHandler g_handler;
}  // namespace

void VaSetApplicationExceptionHandler(TVaExceptionHandler handler) {
  std::lock_guard<std::mutex> guard(g_handler_lock);
  g_handler = std::move(handler);
}

std::string VaExceptionMessage(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Unknown exception";
  }
  return {};
}

void VaHandleException(std::exception_ptr e) {
  TVaExceptionHandler handler;
  {
    std::lock_guard<std::mutex> guard(g_handler_lock);
    handler = g_handler;
  }
  if (handler) {
    handler(e);
  } else {
    std::cerr << VaExceptionMessage(e) << std::endl;
  }
}

std::string VaErrorText(int code) {
  std::string text = std::strerror(code);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' ||
                           text.back() == '.'))
    text.pop_back();
  return text;
}

std::string VaFormatError(const std::string& format, int code, const std::string& text) {
  std::string out;
  out.reserve(format.size() + text.size() + 12);
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size()) {
      const char conversion = format[i + 1];
      if (conversion == 'd') { out += std::to_string(code); ++i; continue; }
      if (conversion == 's') { out += text; ++i; continue; }
      if (conversion == '%') { out += '%'; ++i; continue; }
    }
    out += format[i];
  }
  return out;
}

void RaiseCommError(const std::string& format) {
  const int code = errno;
  throw EVaCommError(VaFormatError(format, code, VaErrorText(code)), code);
}

void CheckCommResult(bool ok, const std::string& format) {
  if (!ok) RaiseCommError(format);
}

TVaComponent::~TVaComponent() {
  destroying_ = true;
  for (TVaComponent* other : std::vector<TVaComponent*>(notify_)) {
    other->RemoveFreeNotification(this);
    other->Notification(this, opRemove);
  }
}

void TVaComponent::FreeNotification(TVaComponent* other) {
  if (!other || other == this) return;
  if (std::find(notify_.begin(), notify_.end(), other) == notify_.end()) notify_.push_back(other);
  if (std::find(other->notify_.begin(), other->notify_.end(), this) == other->notify_.end())
    other->notify_.push_back(this);
}

void TVaComponent::RemoveFreeNotification(TVaComponent* other) {
  if (!other) return;
  std::erase(notify_, other);
  std::erase(other->notify_, this);
}

void TVaPersistent::Assign(const TVaPersistent& source) {
  throw EVaConvertError(std::string("Cannot assign a ") + source.ClassName() + " to a " +
                        ClassName());
}

void TVaPersistent::EndUpdate() {
  if (UpdateCount > 0) --UpdateCount;
  Changed();
}

void TVaPersistent::Changed() {
  if (UpdateCount == 0 && OnChange) OnChange(this);
}

TVaHandleObject::~TVaHandleObject() {
  if (handle_ >= 0) ::close(handle_);
}

TVaEvent::TVaEvent() {
  handle_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (handle_ < 0) RaiseCommError("Error creating event (%d), %s");
}

void TVaEvent::SetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (set_.load(std::memory_order_relaxed)) return;
  const std::uint64_t one = 1;
  while (::write(handle_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  set_.store(true, std::memory_order_release);
}

void TVaEvent::ResetEvent() {
  std::lock_guard<std::mutex> guard(m_);
  if (!set_.load(std::memory_order_relaxed)) return;
  std::uint64_t value;
  while (::read(handle_, &value, sizeof value) < 0 && errno == EINTR) {
  }
  set_.store(false, std::memory_order_release);
}

TVaWaitResult TVaWaitEvent::WaitFor(int milliseconds) {
  const int r = VaWaitForAny({this}, milliseconds);
  if (r == 0) return wrSignaled;
  if (r == -1) return wrTimeout;
  LastError = errno;
  return wrError;
}

int VaWaitForAny(std::initializer_list<TVaEvent*> events, int milliseconds) {
  pollfd fds[4];
  const std::size_t n = std::min<std::size_t>(events.size(), 4);
  std::size_t i = 0;
  for (TVaEvent* e : events) {
    if (i == n) break;
    fds[i++] = {e->Handle(), POLLIN, 0};
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
  for (;;) {
    int timeout = milliseconds;
    if (milliseconds >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<long long>(left.count(), 0));
    }
    const int r = ::poll(fds, n, timeout);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -2;
    if (r == 0) return -1;
    for (i = 0; i < n; ++i)
      if (fds[i].revents & POLLIN) return static_cast<int>(i);
    return -2;
  }
}

std::uint32_t VaTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace va
