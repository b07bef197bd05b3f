// The station's settings: its key in the settings store (the working path, the stored port and
// the port selector's entry), read at the start and written whole at the end, and the working
// path's variable in the environment.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace stbup {

class TStationSettings {
 public:
  // `portNames`: the selector's entries, which the stored index must name.
  explicit TStationSettings(const std::vector<std::string>& portNames) : portNames_(portNames) {}

  void SetKeyPath(std::string path) { keyPath_ = std::move(path); }
  const std::string& KeyPath() const { return keyPath_; }

  // Reads the key, and makes the working path's folder the current one; false when there was
  // no key, and it was made with the working path empty, `defaultPort` and the first entry.
  // `portRead` gets the stored port as soon as it is read, before the index is converted.
  // Throws ERegistryException when it cannot be made, EConvertError when the stored index is
  // not a number.
  bool Load(const std::string& defaultPort, const std::function<void(const std::string&)>& portRead);
  // What is written at the end. `keepStoredPort`: a station given its port on the command line
  // leaves the stored port to the others that share the file. Returns the failures' texts.
  std::vector<std::string> Save(bool keepStoredPort) const;

  const std::string& WorkingPath() const { return workingPath_; }  // also what edFileName shows
  void SetWorkingPath(std::string path) { workingPath_ = std::move(path); }
  const std::string& StoredPort() const { return storedPort_; }
  int PortIndex() const { return portIndex_; }  // the selector's entry, -1 for none
  void SetPortIndex(int index) { portIndex_ = index; }
  // The operator picked an entry: from now on it is what is saved.
  void PickPort(int index);

  // The station's key in the settings store.
  static std::string StationKey() { return "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL"; }
  // The window's lanes: its own port (the stored one, lane 1) and the ports added to it, kept
  // in the key "Lanes" under the station's (Count, and Lane2 to LaneN). Empty for one lane.
  // Lanes that are missing, empty or a port already named are left out.
  static std::vector<std::string> LoadLanes();
  // Writes the lanes after the first (the station writes its own port); one lane: Count=1.
  // Returns the failures' texts.
  static std::vector<std::string> SaveLanes(const std::vector<std::string>& ports);

  // The image file the operator chose, kept as "ImageFile" under the station's key; empty for
  // the built-in image (also when the settings cannot be read: the start says why).
  static std::string LoadImageFile();
  // Returns the failures' texts.
  static std::vector<std::string> SaveImageFile(const std::string& path);

  // The working path's variable, and a value of the environment looked up without regard
  // to letter case (a later entry wins).
  static std::string WorkingPathVariable();
  static std::string ReadEnvironmentValue(const std::string& name);
  static std::string UnshiftText(const std::string& text);

 private:
  void EnterWorkingFolder() const;
  bool Names(int index) const { return index >= 0 && index < static_cast<int>(portNames_.size()); }

  const std::vector<std::string>& portNames_;
  std::string keyPath_;
  std::string workingPath_;
  std::string storedPort_;   // ComPort as the settings file had it
  int portIndex_ = 0;
  bool portPicked_ = false;
};

}  // namespace stbup
