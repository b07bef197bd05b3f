/*
 * Implements the library's shared helpers: the text of a caught exception, error messages filled
 * with a system code and raised as EVaCommError, mutual free notifications between components,
 * update batching for persistent settings, a wait on a single event, and a millisecond tick.
 */
#include "VaClasses.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace va {

// An empty exception_ptr gives an empty string, a std::exception gives its what(), anything else
// gives a fixed text.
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

std::string VaFormatError(const std::string& format, int code, const std::string& text) {
  std::string out;
  out.reserve(format.size() + text.size() + 12);
  for (std::size_t i = 0; i < format.size(); ++i) {
    // A '%' at the end, or before any other letter, is copied as it stands; e.g. "Open failed
    // (%d), %s" with 2 and "No such file" gives "Open failed (2), No such file".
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
  const int code = VaLastError();
  throw EVaCommError(VaFormatError(format, code, VaErrorText(code)), code);
}

void CheckCommResult(bool ok, const std::string& format) {
  if (!ok) RaiseCommError(format);
}

// Iterates over a copy because RemoveFreeNotification erases from this object's own list.
TVaComponent::~TVaComponent() {
  destroying_ = true;
  for (TVaComponent* other : std::vector<TVaComponent*>(notify_)) {
    other->RemoveFreeNotification(this);
    other->Notification(this, opRemove);
  }
}

void TVaComponent::FreeNotification(TVaComponent* other) {
  if (!other || other == this) return;
  // The link is mutual and kept once on each side; a repeat call adds nothing.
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
  // Changed fires OnChange only once the count is back at zero, so nested Begin/End pairs notify
  // once, at the outermost EndUpdate.
  if (UpdateCount > 0) --UpdateCount;
  Changed();
}

void TVaPersistent::Changed() {
  if (UpdateCount == 0 && OnChange) OnChange(this);
}

TVaWaitResult TVaWaitEvent::WaitFor(int milliseconds) {
  // Index 0 means this event was set; any other failure code is taken as an error, with the system
  // code kept in LastError.
  const int r = VaWaitForAny({this}, milliseconds);
  if (r == 0) return wrSignaled;
  if (r == -1) return wrTimeout;
  LastError = VaLastError();
  return wrError;
}

std::uint32_t VaTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  // Truncated to 32 bits it wraps about every 49.7 days; differences taken by unsigned subtraction
  // stay right across a wrap.
  return static_cast<std::uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace va
