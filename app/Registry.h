// The settings store: registry keys under HKEY_LOCAL_MACHINE kept as sections of one INI file.
//
// A key "\A\B" is the section [A\B]; a missing section is a missing key. A value's text runs
// from after the first "=" to the end of its line. Section and value names are compared
// without regard to letter case, as the registry compares them.
#pragma once

#include <stdexcept>
#include <string>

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

  const std::string& FileName() const { return file_; }

 private:
  std::string file_;
  std::string current_;  // section name of the open key, empty when none
};

}  // namespace stbup
