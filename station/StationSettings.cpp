#include "StationSettings.h"

#include <algorithm>

#include "Convert.h"
#include "Registry.h"
#include "StationSystem.h"

namespace stbup {

namespace {

// The working path's variable, each character code raised by 5 so that the name does not
// stand in the program as it is.
constexpr const char* kShiftedVariable = "XYGINW";

// Leading and trailing blanks and control characters removed.
std::string Trim(const std::string& s) {
  std::size_t a = 0, b = s.size();
  while (a < b && static_cast<unsigned char>(s[a]) <= ' ') ++a;
  while (b > a && static_cast<unsigned char>(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}

std::string UpperAscii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Everything up to and including the last "\" or ":", and on this system also "/": the
// working path is written with "\" but a folder typed into the settings file uses "/".
std::string FolderPart(const std::string& path) {
  const auto at = path.find_last_of("\\:/");
  return at == std::string::npos ? std::string() : path.substr(0, at + 1);
}

}  // namespace

bool TStationSettings::Load(const std::string& defaultPort,
                            const std::function<void(const std::string&)>& portRead) {
  TRegistry reg;  // closes the key on every way out
  if (reg.OpenKey(keyPath_, false)) {
    workingPath_ = reg.ReadString("FileName");
    EnterWorkingFolder();
    storedPort_ = reg.ReadString("ComPort");
    portRead(storedPort_);
    const std::int32_t index = StrToInt(reg.ReadString("PortIndex"));
    portIndex_ = Names(index) ? index : -1;
    return true;
  }
  reg.CreateKey(keyPath_);
  reg.OpenKey(keyPath_, false);
  const std::vector<std::string> failed =
      reg.WriteStrings({{"FileName", ""}, {"ComPort", defaultPort}, {"PortIndex", "0"}});
  if (!failed.empty()) throw ERegistryException(failed.front());
  storedPort_ = defaultPort;
  workingPath_.clear();
  return false;
}

void TStationSettings::EnterWorkingFolder() const {
  std::string folder = FolderPart(workingPath_);
  if (folder.empty()) return;
  // The working path ends its folder with "\", which names no separator here.
  if (folder.back() == '\\') folder.back() = '/';
  ChangeFolder(folder);  // a folder that cannot be entered is ignored
}

void TStationSettings::PickPort(int index) {
  portPicked_ = true;
  portIndex_ = index;
}

std::vector<std::string> TStationSettings::Save(bool keepStoredPort) const {
  if (keyPath_.empty()) return {};  // the start never got as far as the settings
  TRegistry reg;
  reg.OpenKey(keyPath_, false);
  std::string port = Names(portIndex_) ? portNames_[static_cast<std::size_t>(portIndex_)] : "";
  // A stored port that the selector has no entry for (a device path) stays until the
  // operator picks one: saving the selector's text would point the next start elsewhere.
  if (!portPicked_ && !storedPort_.empty() &&
      std::find(portNames_.begin(), portNames_.end(), storedPort_) == portNames_.end())
    port = storedPort_;
  std::vector<std::pair<std::string, std::string>> values = {
      {"FileName", Trim(workingPath_)},
      {"ComPort", port},
      {"PortIndex", std::to_string(portIndex_)},
  };
  if (keepStoredPort) values.resize(1);
  // One replacement of the file for all of them.
  return reg.WriteStrings(values);
}

namespace {

constexpr int kMostLanes = 64;  // a mistyped Count must not keep the start reading

std::string LanesKey() { return TStationSettings::StationKey() + "\\Lanes"; }

std::string LaneValue(std::size_t lane) { return "Lane" + std::to_string(lane); }

}  // namespace

std::vector<std::string> TStationSettings::LoadLanes() try {
  TRegistry reg;
  if (!reg.OpenKey(LanesKey(), false)) return {};
  std::int32_t count = 0;
  // No number: one lane, as before the key was written.
  if (!TryStrToInt(reg.ReadString("Count"), count, false)) return {};
  std::vector<std::string> extra;
  for (int lane = 2; lane <= std::min(count, kMostLanes); ++lane) extra.push_back(reg.ReadString(LaneValue(lane)));
  if (!reg.OpenKey(StationKey(), false)) return {};
  std::string own = reg.ReadString("ComPort");
  std::vector<std::string> ports{own.empty() ? "COM1" : own};
  for (std::string& port : extra)
    if (!port.empty() && std::find(ports.begin(), ports.end(), port) == ports.end())
      ports.push_back(std::move(port));
  if (ports.size() < 2) return {};
  return ports;
} catch (const ERegistryException&) {
  return {};  // the station's own start says what is wrong with the settings
}

std::vector<std::string> TStationSettings::SaveLanes(const std::vector<std::string>& ports) {
  TRegistry reg;
  if (!reg.OpenKey(LanesKey(), true)) return {"Failed to create key " + LanesKey()};
  const std::size_t count = std::max<std::size_t>(ports.size(), 1);
  std::vector<std::pair<std::string, std::string>> values{{"Count", std::to_string(count)}};
  for (std::size_t lane = 2; lane <= count; ++lane) values.emplace_back(LaneValue(lane), ports[lane - 1]);
  // The lanes removed are emptied, so that the key reads as what it holds.
  std::int32_t before = 0;
  if (TryStrToInt(reg.ReadString("Count"), before, false))
    for (std::size_t lane = count + 1; lane <= static_cast<std::size_t>(std::clamp(before, 0, kMostLanes)); ++lane)
      values.emplace_back(LaneValue(lane), "");
  return reg.WriteStrings(values);
}

std::string TStationSettings::LoadImageFile() try {
  TRegistry reg;
  if (!reg.OpenKey(StationKey(), false)) return {};
  return Trim(reg.ReadString("ImageFile"));
} catch (const ERegistryException&) {
  return {};
}

std::vector<std::string> TStationSettings::SaveImageFile(const std::string& path) {
  TRegistry reg;
  if (!reg.OpenKey(StationKey(), true)) return {"Failed to create key " + StationKey()};
  return reg.WriteStrings({{"ImageFile", path}});
}

std::string TStationSettings::UnshiftText(const std::string& text) {
  std::string plain = text;
  for (char& c : plain) c = static_cast<char>(static_cast<unsigned char>(c) - 5);
  return plain;
}

std::string TStationSettings::WorkingPathVariable() { return UnshiftText(kShiftedVariable); }

std::string TStationSettings::ReadEnvironmentValue(const std::string& name) {
  const std::string prefix = UpperAscii(name + "=");
  std::string value;
  for (const std::string& e : EnvironmentEntries()) {
    if (e.size() >= prefix.size() && UpperAscii(e.substr(0, prefix.size())) == prefix)
      value = e.substr(prefix.size());  // a later entry replaces an earlier one
  }
  return value;
}

}  // namespace stbup
