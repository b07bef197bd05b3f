// The settings store: registry keys under HKEY_LOCAL_MACHINE kept as sections of one INI file.
//
// A key "\A\B" is the section [A\B]; a missing section is a missing key. A value's text runs
// from after the first "=" to the end of its line. Section and value names are compared
// without regard to letter case, as the registry compares them. Every change reads, changes and
// replaces the file under an advisory lock, so that programs sharing it (stations on one PC)
// never lose each other's changes; only a regular file is ever read.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace stbup {

class ERegistryException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegistry {
 public:
  // The file defaults to the settings file the port map is read from.
  TRegistry();
  explicit TRegistry(std::string file);
  ~TRegistry() { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  // Makes `key` the current key. False when it does not exist and `canCreate` is false, or
  // when it cannot be created.
  bool OpenKey(const std::string& key, bool canCreate);
  // True when the key exists or was created; raises "Failed to create key %s" otherwise.
  bool CreateKey(const std::string& key);
  bool KeyExists(const std::string& key) const;
  void CloseKey();
  bool HasCurrentKey() const { return !current_.empty(); }

  // An empty text when there is no current key or no such value.
  std::string ReadString(const std::string& name) const;
  bool ValueExists(const std::string& name) const;
  // Raises "Failed to set data for '%s'" when there is no current key, the key has gone,
  // the value cannot be held by the file (a line break or NUL in it) or the file cannot be
  // written.
  void WriteString(const std::string& name, const std::string& value);
  // Several values of the current key in one replacement of the file, so that no reader ever
  // sees some of them new and the others old. Returns the message of each value that could
  // not be set, as WriteString raises it; the others are written.
  std::vector<std::string> WriteStrings(
      const std::vector<std::pair<std::string, std::string>>& values);

  const std::string& FileName() const { return file_; }

 private:
  std::string file_;
  std::string current_;  // section name of the open key, empty when none
};

}  // namespace stbup
