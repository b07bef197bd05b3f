/*
 * Routes errors that escape loop steps to the handler that was set, or else their text to standard
 * error.
 */
#include "StationLoop.h"

#include <iostream>

#include "VaClasses.h"

namespace stbup {

void TStationLoop::SetErrorHandler(TErrorHandler handler) {
  std::lock_guard<std::mutex> lock(errorLock_);
  errorHandler_ = std::move(handler);
}

void TStationLoop::Fail(std::exception_ptr error) {
  TErrorHandler handler;
  {
    std::lock_guard<std::mutex> lock(errorLock_);
    // The handler is copied under the lock and called outside it, so it may itself call
    // SetErrorHandler.
    handler = errorHandler_;
  }
  if (handler) {
    handler(error);
    return;
  }
  std::cerr << va::VaExceptionMessage(error) << std::endl;
}

void TStationLoop::Guarded(const TStep& step) {
  try {
    step();
  } catch (...) {
    Fail(std::current_exception());
  }
}

}  // namespace stbup
