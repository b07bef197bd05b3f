// The settings store: registry keys and their string values, each system's own way. With a
// settings file, the keys under HKEY_LOCAL_MACHINE are sections of one INI file; in a system
// registry, the keys are read from the user's part and, value by value, from the machine's
// (where stations set up earlier keep them), and written to the user's alone.
//
// In the file a key "\A\B" is the section [A\B]; a missing section is a missing key. A value's
// text runs from after the first "=" to the end of its line. Section and value names are
// compared without regard to letter case, as the registry compares them. Every change reads,
// changes and replaces the file under an advisory lock, so that programs sharing it (stations
// on one PC) never lose each other's changes; only a regular file is ever read.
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
  // Where the store lives defaults to where the port map is read from: the settings file,
  // or the registry's own root. `where` is another settings file, or a key path (such as
  // "Software\\stbup-test") under which the user's and the machine's keys are taken, so that
  // tests keep to a private place.
  TRegistry();
  explicit TRegistry(std::string where);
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
  // the value cannot be held by the store (in the file a line break or NUL, in a registry a
  // NUL) or the store cannot be written.
  void WriteString(const std::string& name, const std::string& value);
  // Several values of the current key at once. In a settings file in one replacement of it,
  // so that no reader ever sees some of them new and the others old; in a registry each
  // value is written atomically on its own, one after the other. Returns the message of each
  // value that could not be set, as WriteString raises it; the others are written.
  std::vector<std::string> WriteStrings(
      const std::vector<std::pair<std::string, std::string>>& values);

  const std::string& Where() const { return where_; }

 private:
  std::string where_;
  std::string current_;  // section name of the open key, empty when none
};

}  // namespace stbup
