// The serial ports of a Windows machine: the names the drivers list under
// HARDWARE\DEVICEMAP\SERIALCOMM, with their devices' friendly names from SetupAPI.
#include <algorithm>
#include <string>
#include <vector>

#include "../VaClasses.h"
#include "../VaPorts.h"
#include "../VaWin32Text.h"

// After our headers: <windows.h> defines EV_*, CE_* and the stop-bit codes as macros.
#include <windows.h>
#include <initguid.h>  // defines the class GUID below instead of declaring it
#include <devguid.h>
#include <setupapi.h>

namespace va {

namespace {

// COM10 after COM9, names that are not COMn last.
int PortNumber(const std::string& name) {
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return 1 << 30;
  int n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 1 << 30;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

// Friendly names of the devices of the ports class, by port name.
std::vector<std::pair<std::string, std::string>> FriendlyNames() {
  std::vector<std::pair<std::string, std::string>> out;
  const HDEVINFO set = ::SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return out;
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    wchar_t friendly[256] = {};
    if (!::SetupDiGetDeviceRegistryPropertyW(set, &info, SPDRP_FRIENDLYNAME, nullptr,
                                             reinterpret_cast<BYTE*>(friendly),
                                             sizeof friendly - sizeof(wchar_t), nullptr))
      continue;
    const HKEY key = ::SetupDiOpenDevRegKey(set, &info, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (key == INVALID_HANDLE_VALUE) continue;
    wchar_t port[64] = {};
    DWORD size = sizeof port - sizeof(wchar_t);
    DWORD type = 0;
    if (::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(port),
                           &size) == ERROR_SUCCESS &&
        type == REG_SZ)
      out.emplace_back(VaUtf8(port), VaUtf8(friendly));
    ::RegCloseKey(key);
  }
  ::SetupDiDestroyDeviceInfoList(set);
  return out;
}

}  // namespace

std::vector<TVaPortInfo> VaListPorts() {
  std::vector<TVaPortInfo> ports;
  HKEY key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return ports;
  for (DWORD i = 0;; ++i) {
    wchar_t device[256];
    wchar_t name[64];
    DWORD deviceSize = 256, nameSize = sizeof name - sizeof(wchar_t), type = 0;
    const LONG r = ::RegEnumValueW(key, i, device, &deviceSize, nullptr, &type,
                                   reinterpret_cast<BYTE*>(name), &nameSize);
    if (r == ERROR_NO_MORE_ITEMS) break;
    if (r != ERROR_SUCCESS || type != REG_SZ) continue;
    name[nameSize / sizeof(wchar_t)] = L'\0';
    TVaPortInfo port;
    port.Node = VaUtf8(name);
    port.Driver = VaUtf8(device);  // the driver's device object, \Device\Serial0 and alike
    ports.push_back(port);
  }
  ::RegCloseKey(key);
  const auto friendly = FriendlyNames();
  for (TVaPortInfo& port : ports)
    for (const auto& [name, text] : friendly)
      if (name == port.Node) port.Product = text;
  std::sort(ports.begin(), ports.end(), [](const TVaPortInfo& a, const TVaPortInfo& b) {
    return PortNumber(a.Node) != PortNumber(b.Node) ? PortNumber(a.Node) < PortNumber(b.Node)
                                                    : a.Node < b.Node;
  });
  return ports;
}

// A port is called by its own name here; `comNumber` counts only where names are positions.
std::string VaPortLine(int, const TVaPortInfo& port) {
  std::string line = port.Node;
  if (line.size() < 5) line.resize(5, ' ');
  line += "  " + port.Driver;
  if (!port.Product.empty()) line += "  \"" + port.Product + "\"";
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::vector<std::string> VaDiagnoseOpenFailure(const std::string& path, int err) {
  std::vector<std::string> out;
  out.push_back("  " + path + ": " + VaErrorText(err));
  if (err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION) {
    out.push_back("  Another program holds the port: Windows opens a serial port for one");
    out.push_back("  program at a time. Close it (a terminal, another stbup) and try again.");
  } else if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) {
    const std::vector<TVaPortInfo> ports = VaListPorts();
    if (ports.empty()) {
      out.push_back("  No serial port found: check the cable and the Device Manager.");
    } else {
      out.push_back("  Ports present:");
      for (const TVaPortInfo& port : ports)
        out.push_back("  " + port.Node + (port.Product.empty() ? "" : "  (\"" + port.Product + "\")"));
    }
  }
  return out;
}

}  // namespace va
