#include "VaPortList.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <utility>


namespace va {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, trimmed; empty when it cannot be read.
std::string ReadAttr(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

std::string LinkName(const fs::path& link) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(link, ec);
  return ec ? std::string() : target.filename().string();
}

bool Within(const fs::path& p, const fs::path& root) {
  const std::string s = p.string(), r = root.string();
  return s.size() > r.size() && s.compare(0, r.size(), r) == 0 && s[r.size()] == '/';
}

std::optional<int> UartNumber(const std::string& name) {
  if (name.size() <= 4 || name.compare(0, 4, "ttyS") != 0 ||
      name.find_first_not_of("0123456789", 4) != std::string::npos || name.size() > 9)
    return std::nullopt;
  return std::stoi(name.substr(4));
}

// The kernel registers ttyS0..N whether or not a UART answers there; those phantoms have
// type 0 (PORT_UNKNOWN).
bool UartPresent(const fs::path& classDir, const std::string& node) {
  const std::string type = ReadAttr(classDir / "type");
  if (!type.empty() && type.size() < 6 && type.find_first_not_of("0123456789") == std::string::npos)
    return std::stoi(type) != PORT_UNKNOWN;
  // Kernels without the attribute: ask the driver. O_NONBLOCK so a missing carrier cannot
  // hang us, O_NOCTTY so the port never becomes our controlling terminal.
  const int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct s{};
  const bool known = ::ioctl(fd, TIOCGSERIAL, &s) == 0 && s.type != PORT_UNKNOWN;
  ::close(fd);
  return known;
}

// Since the serial-base bus (kernel 6.5) an on-board UART's tty device is a port object
// whose driver is just "port": name the driver of the hardware above it instead.
std::string DriverOf(const fs::path& device, const fs::path& sysRoot) {
  const std::string own = LinkName(device / "driver");
  fs::path d = device;
  while (Within(d, sysRoot) && LinkName(d / "subsystem") == "serial-base") d = d.parent_path();
  if (d == device || !Within(d, sysRoot)) return own;
  const std::string hardware = LinkName(d / "driver");
  return hardware.empty() ? own : hardware;
}

// The USB device (the folder with idVendor) the port hangs off, if any.
std::optional<fs::path> UsbDeviceAbove(fs::path d, const fs::path& sysRoot) {
  std::error_code ec;
  for (; Within(d, sysRoot); d = d.parent_path())
    if (fs::exists(d / "idVendor", ec)) return d;
  return std::nullopt;
}

using TVaInode = std::pair<dev_t, ino_t>;

std::optional<TVaInode> InodeOf(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return std::nullopt;  // a vanished link target lands here
  return TVaInode{st.st_dev, st.st_ino};
}

// What the udev links of one folder point at. Where several name one node (by-path has
// "usb-" and "usbv2-" forms), the first by name is kept so the choice does not vary.
std::map<TVaInode, std::string> StableLinks(const fs::path& folder) {
  std::vector<fs::path> links;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_symlink(ec)) links.push_back(it->path());
  std::sort(links.begin(), links.end());
  std::map<TVaInode, std::string> byNode;
  for (const fs::path& link : links)
    if (const auto inode = InodeOf(link)) byNode.emplace(*inode, link.string());
  return byNode;
}

}  // namespace

std::vector<TVaPortInfo> VaListPorts(const TVaSystemRoots& roots) {
  std::error_code ec;
  const fs::path sysRoot = fs::canonical(roots.Sys, ec);
  if (ec) return {};
  const fs::path dev = roots.Dev;
  const auto byId = StableLinks(dev / "serial" / "by-id");
  const auto byPath = StableLinks(dev / "serial" / "by-path");

  struct TVaFound {
    std::optional<int> Uart;
    TVaPortInfo Info;
  };
  std::vector<TVaFound> found;
  for (fs::directory_iterator it(fs::path(roots.Sys) / "class" / "tty", ec), end;
       !ec && it != end; it.increment(ec)) {
    const fs::path classDir = it->path();
    const std::string name = classDir.filename().string();
    std::error_code dec;
    // Consoles, ptmx and pseudo-terminals have no device behind them.
    const fs::path device = fs::canonical(classDir / "device", dec);
    if (dec || !fs::is_directory(device, dec)) continue;

    TVaFound f;
    f.Uart = UartNumber(name);
    TVaPortInfo& p = f.Info;
    p.Node = (dev / name).string();
    if (f.Uart && !UartPresent(classDir, p.Node)) continue;

    if (const auto inode = InodeOf(p.Node)) {
      if (auto s = byId.find(*inode); s != byId.end()) p.StableName = s->second;
      else if (auto t = byPath.find(*inode); t != byPath.end()) p.StableName = t->second;
    }
    p.Driver = DriverOf(device, sysRoot);
    if (const auto usb = UsbDeviceAbove(device, sysRoot)) {
      p.VendorId = ReadAttr(*usb / "idVendor");
      p.ProductId = ReadAttr(*usb / "idProduct");
      p.Manufacturer = ReadAttr(*usb / "manufacturer");
      p.Product = ReadAttr(*usb / "product");
      p.Serial = ReadAttr(*usb / "serial");
    }
    if (fs::exists(device / "latency_timer", dec)) {
      const std::string ms = ReadAttr(device / "latency_timer");
      if (!ms.empty()) p.LowLatency = "latency timer " + ms + " ms";
    }
    found.push_back(std::move(f));
  }

  std::sort(found.begin(), found.end(), [](const TVaFound& a, const TVaFound& b) {
    if (a.Uart.has_value() != b.Uart.has_value()) return a.Uart.has_value();
    if (a.Uart && *a.Uart != *b.Uart) return *a.Uart < *b.Uart;
    return a.Info.Path() < b.Info.Path();
  });
  std::vector<TVaPortInfo> ports;
  ports.reserve(found.size());
  for (TVaFound& f : found) ports.push_back(std::move(f.Info));
  return ports;
}

std::string VaPortLine(int comNumber, const TVaPortInfo& port) {
  // Pad the short leading columns so a list of ports lines up; the rest varies too much.
  auto padded = [](std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
  };
  std::string line = padded("COM" + std::to_string(comNumber), 5) + "  " + padded(port.Node, 13);
  auto add = [&line](const std::string& field) {
    if (!field.empty()) line += "  " + field;
  };
  add(port.StableName);
  add(port.Driver);
  if (!port.VendorId.empty() || !port.ProductId.empty())
    add(port.VendorId + ":" + port.ProductId);
  std::string usb;
  auto addUsb = [&usb](const std::string& text) {
    if (!text.empty()) usb += (usb.empty() ? "" : " ") + text;
  };
  if (!port.Manufacturer.empty()) addUsb("\"" + port.Manufacturer + "\"");
  if (!port.Product.empty()) addUsb("\"" + port.Product + "\"");
  if (!port.Serial.empty()) addUsb("serial " + port.Serial);
  add(usb);
  add(port.LowLatency);
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

}  // namespace va

namespace va {

std::vector<TVaPortInfo> VaListPorts() { return VaListPorts(TVaSystemRoots{}); }

std::vector<std::string> VaDiagnoseOpenFailure(const std::string& path, int err) {
  return VaDiagnoseOpenFailure(path, err, VaListPorts(), TVaIdentity::OfThisProcess());
}

}  // namespace va
