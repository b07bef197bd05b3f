// Where the log's copy goes, one backend per system: the writer thread of TLogEcho writes its
// batches through it.
#pragma once

#include <memory>
#include <string>

namespace stbup {

class TLogSink {
 public:
  // The output behind descriptor `fd`; none when there is nothing to write to.
  static std::unique_ptr<TLogSink> Open(int fd);
  virtual ~TLogSink() = default;
  // All of `text`; false once the reader is gone (it closed its end).
  virtual bool Write(const std::string& text) = 0;
};

}  // namespace stbup
