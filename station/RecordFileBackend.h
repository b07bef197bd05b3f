// What the record file (TRecordFile) needs of the system: the calls one backend per system
// makes. The order they are made in, the lock's wait and what a failure leaves behind are
// TRecordFile's own, the same everywhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace stbup::record {

// The system's descriptor or handle.
using THandle = std::intptr_t;
constexpr THandle kNoFile = -1;

// `path` for appending, a regular file on a file system with room: the handle, or kNoFile
// with `why` said. `created` tells whether this open made the file (it is removed again on a
// refusal).
THandle Open(const std::string& path, bool& created, std::string& why);
// `path` leads to the file `h` is open on.
bool LeadsTo(THandle h, const std::string& path);

enum class TLock { Held, Busy, Failed };
// One try at the stations' exclusive lock, which does not wait; `why` when it failed.
TLock TryLock(THandle h, std::string& why);
void Unlock(THandle h);

// The file's size, or -1 with `why` said.
std::int64_t Size(THandle h, std::string& why);
// Some of `size` bytes at the end of the file as a whole: how many went in, or -1 with `why`.
std::int64_t WriteAtEnd(THandle h, const char* data, std::size_t size, std::string& why);
// After an append that failed: the file back to `size`, when some of the line went in
// (`partWritten`), or when the system may have grown the file without saying so.
void CutBack(THandle h, std::int64_t size, bool partWritten);
// What was written, on the disk: empty when it worked, else why.
std::string Flush(THandle h);
void Close(THandle h);
void Remove(const std::string& path);

}  // namespace stbup::record
