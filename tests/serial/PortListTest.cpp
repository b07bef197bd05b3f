// The port list, read from made-up sysfs and /dev trees laid out as the kernel and udev do.
#include "posix/VaPortList.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

using namespace va;
namespace fs = std::filesystem;

namespace {

const std::string kHub = "pci0000:00/0000:00:14.0/usb1/";

struct UsbIds {
  std::string vid, pid, manufacturer, product, serial;  // empty: the file is absent
};

TVaPortInfo Port(std::string node, std::string stable, std::string driver, std::string vid = "",
                 std::string pid = "", std::string manufacturer = "", std::string product = "",
                 std::string serial = "", std::string latency = "") {
  TVaPortInfo p;
  p.Node = std::move(node);
  p.StableName = std::move(stable);
  p.Driver = std::move(driver);
  p.VendorId = std::move(vid);
  p.ProductId = std::move(pid);
  p.Manufacturer = std::move(manufacturer);
  p.Product = std::move(product);
  p.Serial = std::move(serial);
  p.LowLatency = std::move(latency);
  return p;
}

// Every field, so a failure shows the whole port.
std::string Describe(const TVaPortInfo& p) {
  return p.Node + " | " + p.StableName + " | " + p.Driver + " | " + p.VendorId + ":" +
         p.ProductId + " | " + p.Manufacturer + " | " + p.Product + " | " + p.Serial + " | " +
         p.LowLatency;
}

class PortList : public ::testing::Test {
 protected:
  PortList() {
    char tmpl[] = "/tmp/stbup-ports-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    roots_.Sys = root_ + "/sys";
    roots_.Dev = root_ + "/dev";
    fs::create_directories(Sys() / "class/tty");
    fs::create_directories(roots_.Dev);
  }
  ~PortList() override { fs::remove_all(root_); }

  fs::path Sys() const { return roots_.Sys; }
  std::string Dev(const std::string& name) const { return roots_.Dev + "/" + name; }

  // Relative, as sysfs writes its links.
  static void Link(const fs::path& link, const fs::path& target) {
    if (!fs::is_symlink(link)) fs::create_symlink(fs::relative(target, link.parent_path()), link);
  }
  static void Attr(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }

  // A tty whose device is sys/devices/<device>, bound to sys/bus/<driver>; returns the device.
  fs::path Tty(const std::string& name, const std::string& device, const std::string& driver,
               bool node = true) {
    const fs::path dev = Sys() / "devices" / device;
    const fs::path cls = dev / "tty" / name;
    fs::create_directories(cls);
    fs::create_directories(Sys() / "bus" / driver);
    Link(Sys() / "class/tty" / name, cls);
    Link(cls / "device", dev);
    Link(dev / "driver", Sys() / "bus" / driver);
    if (node) std::ofstream{Dev(name)};
    return dev;
  }
  void UsbDevice(const std::string& usbPort, const UsbIds& ids) {
    const fs::path dir = Sys() / "devices" / (kHub + usbPort);
    const std::pair<const char*, const std::string*> files[] = {
        {"idVendor", &ids.vid},   {"idProduct", &ids.pid}, {"manufacturer", &ids.manufacturer},
        {"product", &ids.product}, {"serial", &ids.serial}};
    for (const auto& [file, text] : files)
      if (!text->empty()) Attr(dir / file, *text);
  }
  // A usb-serial port (FTDI, CH340): USB device -> interface -> port device -> tty.
  fs::path UsbSerial(const std::string& name, const std::string& usbPort,
                     const std::string& driver, const UsbIds& ids, bool node = true) {
    UsbDevice(usbPort, ids);
    return Tty(name, kHub + usbPort + "/" + usbPort + ":1.0/" + name,
               "usb-serial/drivers/" + driver, node);
  }
  // A CDC ACM port: the tty hangs straight off the interface.
  void Acm(const std::string& name, const std::string& usbPort, const UsbIds& ids) {
    UsbDevice(usbPort, ids);
    Tty(name, kHub + usbPort + "/" + usbPort + ":1.0", "usb/drivers/cdc_acm");
  }
  // An on-board UART the classic way, on the serial8250 platform device; an empty type
  // leaves the attribute out as older kernels do.
  void Uart(int n, const std::string& type) {
    const std::string name = "ttyS" + std::to_string(n);
    Tty(name, "platform/serial8250", "platform/drivers/serial8250");
    if (!type.empty()) Attr(Sys() / "class/tty" / name / "type", type);
  }
  // Consoles and pseudo-terminals: class entries without a device.
  void Virtual(const std::string& name) {
    const fs::path cls = Sys() / "devices/virtual/tty" / name;
    fs::create_directories(cls);
    Link(Sys() / "class/tty" / name, cls);
    std::ofstream{Dev(name)};
  }
  // A udev link, written relative to its folder as udev does.
  void Stable(const std::string& kind, const std::string& link, const std::string& node) {
    fs::create_directories(Dev("serial/" + kind));
    fs::create_symlink("../../" + node, Dev("serial/" + kind + "/" + link));
  }
  std::string StableName(const std::string& kind, const std::string& link) const {
    return Dev("serial/" + kind + "/" + link);
  }

  void ExpectPorts(const std::vector<TVaPortInfo>& expected) const {
    const auto ports = VaListPorts(roots_);
    std::vector<std::string> got, want;
    for (const auto& p : ports) got.push_back(Describe(p));
    for (const auto& p : expected) want.push_back(Describe(p));
    EXPECT_EQ(got, want);
  }

  std::string root_;
  TVaSystemRoots roots_;
};

TEST_F(PortList, UsbAdaptersDescribedAndOrderedByStableName) {
  const fs::path a = UsbSerial("ttyUSB0", "1-2", "ftdi_sio",
                               {"0403", "6001", "ACME", "USB Cable  ", "B222"});
  Attr(a / "latency_timer", "16");
  const fs::path b = UsbSerial("ttyUSB1", "1-1", "ftdi_sio",
                               {"0403", "6015", "ACME", "USB Cable", "A111"});
  Attr(b / "latency_timer", "1");
  UsbSerial("ttyUSB2", "1-3", "ch341-uart", {"1a86", "7523", "", "USB Serial", ""});
  Acm("ttyACM0", "1-4", {"2e8a", "000a", "Box Maker", "Debug Probe", "E66"});
  // by-id wins over by-path where both name a port; the CH340 has no serial, so no by-id.
  Stable("by-id", "usb-ACME_USB_Cable_B222-if00-port0", "ttyUSB0");
  Stable("by-id", "usb-ACME_USB_Cable_A111-if00-port0", "ttyUSB1");
  Stable("by-id", "usb-Box_Maker_Debug_Probe_E66-if00", "ttyACM0");
  Stable("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
  Stable("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB1");
  Stable("by-path", "pci-0000:00:14.0-usbv2-0:3:1.0-port0", "ttyUSB2");
  Stable("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0", "ttyUSB2");
  Stable("by-path", "pci-0000:00:14.0-usb-0:4:1.0", "ttyACM0");
  // By node the order would be ttyACM0, ttyUSB0, ttyUSB1, ttyUSB2.
  ExpectPorts({
      Port(Dev("ttyUSB1"), StableName("by-id", "usb-ACME_USB_Cable_A111-if00-port0"),
           "ftdi_sio", "0403", "6015", "ACME", "USB Cable", "A111", "latency timer 1 ms"),
      Port(Dev("ttyUSB0"), StableName("by-id", "usb-ACME_USB_Cable_B222-if00-port0"),
           "ftdi_sio", "0403", "6001", "ACME", "USB Cable", "B222", "latency timer 16 ms"),
      Port(Dev("ttyACM0"), StableName("by-id", "usb-Box_Maker_Debug_Probe_E66-if00"),
           "cdc_acm", "2e8a", "000a", "Box Maker", "Debug Probe", "E66"),
      Port(Dev("ttyUSB2"), StableName("by-path", "pci-0000:00:14.0-usb-0:3:1.0-port0"),
           "ch341-uart", "1a86", "7523", "", "USB Serial"),
  });
}

TEST_F(PortList, OnlyRealUartsListedByNumberBeforeAdapters) {
  Uart(0, "0");
  Uart(1, "0");
  Uart(3, "0");
  Uart(11, "");  // no attribute: the ioctl on a node that is no tty fails, so a phantom
  // A UART on a 6.5+ kernel: tty -> serial-base port -> ctrl -> the hardware's own device.
  const std::string pnp = "pnp0/00:01";
  Tty("ttyS2", pnp + "/00:01:0/00:01:0.0", "serial-base/drivers/port");
  for (const std::string& d : {pnp + "/00:01:0/00:01:0.0", pnp + "/00:01:0"})
    Link(Sys() / "devices" / d / "subsystem", Sys() / "bus/serial-base");
  Link(Sys() / "devices" / pnp / "driver", Sys() / "bus/pnp/drivers/serial");
  Attr(Sys() / "class/tty/ttyS2/type", "4");
  Tty("ttyS10", "pci0000:00/0000:00:1c.0/0000:02:00.0", "pci/drivers/exar_serial");
  Attr(Sys() / "class/tty/ttyS10/type", "4");
  UsbSerial("ttyUSB0", "1-2", "ftdi_sio", {"0403", "6001", "", "", ""});
  Stable("by-id", "usb-0403_6001-if00-port0", "ttyUSB0");  // sorts before "ttyS" by path

  // Opening a port raises DTR and may reset a box: only the UART without a type attribute
  // may be opened, to ask its driver.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, roots_.Dev.c_str(), IN_OPEN), 0);
  ExpectPorts({
      Port(Dev("ttyS2"), "", "serial"),
      Port(Dev("ttyS10"), "", "exar_serial"),
      Port(Dev("ttyUSB0"), StableName("by-id", "usb-0403_6001-if00-port0"), "ftdi_sio", "0403",
           "6001"),
  });
  std::set<std::string> opened;
  alignas(inotify_event) char buf[4096];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len && !(e->mask & IN_ISDIR)) opened.insert(e->name);
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  EXPECT_EQ(opened, std::set<std::string>{"ttyS11"});
}

TEST_F(PortList, DevicelessEntriesAndVanishedLinksLeftOut) {
  for (const char* name : {"console", "tty", "ptmx", "tty0", "tty1", "ptyp0", "ttyp0"})
    Virtual(name);
  UsbSerial("ttyUSB0", "1-2", "ftdi_sio", {"0403", "6001", "", "", ""});
  Stable("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB0");
  // Links udev left behind: one to a port long gone, one to a port whose node is not
  // (or no longer) there.
  Stable("by-id", "usb-Gone_Cable_X1-if00-port0", "ttyUSB7");
  UsbSerial("ttyUSB3", "1-3", "ftdi_sio", {"0403", "6001", "", "", ""}, /*node=*/false);
  Stable("by-id", "usb-Old_Cable_X2-if00-port0", "ttyUSB3");
  ExpectPorts({
      Port(Dev("ttyUSB0"), StableName("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0"),
           "ftdi_sio", "0403", "6001"),
      Port(Dev("ttyUSB3"), "", "ftdi_sio", "0403", "6001"),
  });
}

TEST_F(PortList, NothingWhereThereIsNoSysfs) {
  roots_.Sys = root_ + "/missing";
  EXPECT_TRUE(VaListPorts(roots_).empty());
}

TEST(PortListLine, ShowsTheFieldsThereAre) {
  struct Case {
    int com;
    TVaPortInfo port;
    const char* line;
  };
  const Case cases[] = {
      {1,
       Port("/dev/ttyUSB0", "/dev/serial/by-id/usb-ACME_Cable_A1B2-if00-port0", "ftdi_sio",
            "0403", "6001", "ACME", "USB Cable", "A1B2", "latency timer 16 ms"),
       "COM1   /dev/ttyUSB0   /dev/serial/by-id/usb-ACME_Cable_A1B2-if00-port0  ftdi_sio  "
       "0403:6001  \"ACME\" \"USB Cable\" serial A1B2  latency timer 16 ms"},
      {12,
       Port("/dev/ttyUSB2", "/dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0",
            "ch341-uart", "1a86", "7523", "", "USB Serial"),
       "COM12  /dev/ttyUSB2   /dev/serial/by-path/pci-0000:00:14.0-usb-0:3:1.0-port0  "
       "ch341-uart  1a86:7523  \"USB Serial\""},
      {2, Port("/dev/ttyS0", "", "serial"), "COM2   /dev/ttyS0     serial"},
      {3, Port("/dev/ttyACM10", "", "", "", "", "", "", "E66"), "COM3   /dev/ttyACM10  serial E66"},
      {4, Port("/dev/ttyS3", "", ""), "COM4   /dev/ttyS3"},
  };
  for (const Case& k : cases) EXPECT_EQ(VaPortLine(k.com, k.port), k.line) << k.port.Node;
}

}  // namespace
