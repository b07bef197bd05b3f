// Why a port could not be opened: permission, busy, missing, told with the fix.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "posix/VaPortList.h"

using namespace va;
namespace fs = std::filesystem;

namespace {

// A throw-away folder holding a made-up proc/ and etc/ (and device nodes as plain files).
class Tree {
 public:
  Tree() {
    char tmpl[] = "/tmp/stbup-diag-XXXXXX";
    // mkdtemp replaces the Xs to make a unique folder and creates it with mode 0700.
    dir_ = ::mkdtemp(tmpl);
    // These roots are given to VaDiagnoseOpenFailure in place of the system's /proc and /etc.
    roots_.Proc = dir_ + "/proc";
    roots_.Etc = dir_ + "/etc";
    fs::create_directories(roots_.Proc);
    fs::create_directories(roots_.Etc);
  }
  ~Tree() { fs::remove_all(dir_); }

  std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
  const TVaSystemRoots& Roots() const { return roots_; }

  std::string Write(const std::string& rel, const std::string& text) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    // The temporary ofstream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(Path(rel)) << text;
    return Path(rel);
  }
  void Link(const std::string& rel, const std::string& target) {
    fs::create_directories(fs::path(Path(rel)).parent_path());
    fs::create_symlink(target, Path(rel));
  }
  // A process of the made-up /proc holding `target` open as fd 4.
  void Process(int pid, const std::string& name, const std::string& target = "") {
    // comm ends in a newline, as it does in the real /proc.
    Write("proc/" + std::to_string(pid) + "/comm", name + "\n");
    // The fd folder is made even when no target is given, which leaves a process whose open files
    // show nothing.
    fs::create_directories(Path("proc/" + std::to_string(pid) + "/fd"));
    if (!target.empty()) Link("proc/" + std::to_string(pid) + "/fd/4", target);
  }

 private:
  std::string dir_;
  TVaSystemRoots roots_;
};

bool Has(const std::vector<std::string>& lines, const std::string& text) {
  for (const auto& l : lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

std::string Dump(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

void ExpectPlainLines(const std::vector<std::string>& lines) {
  // Every diagnosis line must start with two spaces; rfind at 0 is the prefix test.
  for (const auto& l : lines) EXPECT_EQ(l.rfind("  ", 0), 0u) << "[" << l << "]";
}

// carol's primary group is 4242, which kGroup names dialout. dave is listed as a member of
// dialout, and alice is neither. nobody is uid 65534.
const char* kPasswd =
    "root:x:0:0:root:/root:/bin/sh\n"
    "alice:x:1000:1000::/home/alice:/bin/sh\n"
    "carol:x:1002:4242::/home/carol:/bin/sh\n"
    "dave:x:1003:1003::/home/dave:/bin/sh\n"
    "nobody:x:65534:65534::/nonexistent:/usr/sbin/nologin\n";
const char* kGroup =
    "root:x:0:\n"
    "alice:x:1000:\n"
    "dialout:x:4242:bob,dave\n";

TEST(DiagnosisPermission, FixFollowsMembershipAndMode) {
  Tree tree;
  tree.Write("etc/passwd", kPasswd);
  tree.Write("etc/group", kGroup);
  const std::string node = tree.Write("dev/ttyUSB0", "");

  struct Case {
    const char* what;
    TVaIdentity who;
    gid_t gid;
    mode_t mode;
    std::vector<std::string> present, absent;
  };
  // The cases name who is judged, the node's group and mode, and the texts that must and must not
  // appear. Outside the group the fix is usermod and logging in again. Listed in etc/group but not
  // held by the process, it is logging in again or newgrp. Holding the group while the mode lacks
  // group read and write, it is a udev MODE rule. A gid unknown to etc/group is shown as a number.
  const Case cases[] = {
      {"not a member", {1000, 1000, {}}, 4242, 0660,
       {"group dialout", "alice is not in group dialout", "sudo usermod -aG dialout alice",
        "log in again"},
       {"newgrp", "MODE="}},
      {"group unknown to etc/group", {1000, 1000, {}}, 4343, 0660,
       {"group 4343", "sudo usermod -aG 4343 alice"}, {"newgrp"}},
      {"member list, not in process", {1003, 1003, {}}, 4242, 0660,
       {"dave is in group dialout", "log in again (or run `newgrp dialout`)"},
       {"usermod", "MODE="}},
      {"primary group in passwd, not in process", {1002, 1002, {}}, 4242, 0660,
       {"carol is in group dialout", "`newgrp dialout`"}, {"usermod"}},
      {"process holds it, mode lacks group rw", {1000, 1000, {27, 4242}}, 4242, 0600,
       {"holds group dialout", "0600", "MODE=\"0660\""}, {"usermod", "newgrp"}},
      {"held as primary group, group read only", {1000, 4242, {}}, 4242, 0640,
       {"holds group dialout", "0640", "MODE=\"0660\""}, {"usermod", "newgrp"}},
  };
  for (const Case& c : cases) {
    // A uid of -1 leaves the owner as it is and changes only the group.
    ASSERT_EQ(::chown(node.c_str(), static_cast<uid_t>(-1), c.gid), 0);
    ASSERT_EQ(::chmod(node.c_str(), c.mode), 0);
    // The port list is empty because only the permission text is under test.
    const auto lines = VaDiagnoseOpenFailure(node, EACCES, {}, c.who, tree.Roots());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "  " + node + ": Permission denied") << c.what;
    ExpectPlainLines(lines);
    for (const auto& t : c.present) EXPECT_TRUE(Has(lines, t)) << c.what << ": " << t << "\n" << Dump(lines);
    for (const auto& t : c.absent) EXPECT_FALSE(Has(lines, t)) << c.what << ": " << t << "\n" << Dump(lines);
  }
}

// Nobody should be told to join root to reach a port.
TEST(DiagnosisPermission, RootGroupGetsUdevGroupNotUsermod) {
  Tree tree;
  tree.Write("etc/passwd", kPasswd);
  tree.Write("etc/group", kGroup);
  const std::string node = tree.Write("dev/ttyUSB0", "");
  // A node of owner and group 0 with mode 0600 must lead to a udev GROUP rule, not to adding a
  // user to group 0.
  ASSERT_EQ(::chown(node.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0600), 0);
  const auto lines = VaDiagnoseOpenFailure(node, EPERM, {}, {1000, 1000, {}}, tree.Roots());
  EXPECT_TRUE(Has(lines, "GROUP=\"dialout\"")) << Dump(lines);
  EXPECT_FALSE(Has(lines, "usermod")) << Dump(lines);
}

// The same denial a technician meets: an unprivileged user outside the node's group.
TEST(DiagnosisPermission, RealDenialForUnprivilegedUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  Tree tree;
  tree.Write("etc/passwd", kPasswd);
  tree.Write("etc/group", kGroup);
  const std::string node = tree.Write("dev/ttyUSB0", "");
  // mkdtemp made the folder 0700, and once the child has dropped to uid 65534 it could not reach
  // the node inside.
  ASSERT_EQ(::chmod(tree.Path("").c_str(), 0755), 0);  // the child must reach the node
  ASSERT_EQ(::chown(node.c_str(), 0, 4242), 0);
  ASSERT_EQ(::chmod(node.c_str(), 0660), 0);

  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The pipe carries 0 for an open that worked, the errno for one that failed, and -1 when
    // privileges could not be dropped. The parent starts at -2 so a short read cannot pass for any
    // of these.
    int result = -1;  // could not drop privileges
    // The supplementary groups are cleared first and setgid comes before setuid, because after
    // setuid the process could no longer change its groups.
    if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
      const int fd = ::open(node.c_str(), O_RDWR | O_NOCTTY);
      result = fd >= 0 ? 0 : errno;
    }
    (void)!::write(report[1], &result, sizeof result);
    ::_exit(0);
  }
  ::close(report[1]);
  int err = -2;
  ASSERT_EQ(::read(report[0], &err, sizeof err), static_cast<ssize_t>(sizeof err));
  ::close(report[0]);
  ::waitpid(child, nullptr, 0);
  if (err == -1) GTEST_SKIP() << "cannot switch to uid 65534 here";
  ASSERT_EQ(err, EACCES);

  const auto lines = VaDiagnoseOpenFailure(node, err, {}, {65534, 65534, {}}, tree.Roots());
  EXPECT_TRUE(Has(lines, "nobody is not in group dialout")) << Dump(lines);
  EXPECT_TRUE(Has(lines, "sudo usermod -aG dialout nobody")) << Dump(lines);
}

// A real holder found through the real /proc, by pid and name.
TEST(DiagnosisBusy, FindsHolderThroughRealProc) {
  int master = -1, slave = -1;
  char name[256];
  // The slave is closed here so that only the child's open of the line's name holds it.
  ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0);
  ::close(slave);  // only the child holds the line
  int ready[2], hold[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    ::prctl(PR_SET_NAME, "stbup-holder");
    if (::open(name, O_RDWR | O_NOCTTY) >= 0) (void)!::write(ready[1], "x", 1);
    char c;
    (void)!::read(hold[0], &c, 1);  // until the test closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  pollfd p{ready[0], POLLIN, 0};
  char c = 0;
  // A 5 s poll bound keeps a child that never opens the line from hanging the test.
  const bool opened = ::poll(&p, 1, 5000) == 1 && ::read(ready[0], &c, 1) == 1;

  const auto lines =
      opened ? VaDiagnoseOpenFailure(name, EBUSY, {}, TVaIdentity::OfThisProcess())
             : std::vector<std::string>{};
  ::close(hold[1]);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(master);
  ASSERT_TRUE(opened);
  EXPECT_EQ(lines[0], std::string("  ") + name + ": Device or resource busy");
  EXPECT_TRUE(Has(lines, "  In use by stbup-holder (pid " + std::to_string(child) + ")"))
      << Dump(lines);
  // The holder is visible, so nothing is reported as hidden.
  EXPECT_FALSE(Has(lines, "hidden")) << Dump(lines);
}

// Holders are matched by the name tried and by the node it links to; others are left out.
TEST(DiagnosisBusy, ModemManagerHolderGetsUdevProperty) {
  Tree tree;
  const std::string node = tree.Write("dev/ttyUSB0", "");
  tree.Write("dev/ttyUSB1", "");
  // The by-id name is a relative link to ttyUSB0. Holders must match either the name tried
  // (minicom) or the node it leads to (ModemManager). bash holds another node and is left out, and
  // 901 shows no open files.
  tree.Link("dev/serial/by-id/usb-FTDI_X-if00-port0", "../../ttyUSB0");
  const std::string byId = tree.Path("dev/serial/by-id/usb-FTDI_X-if00-port0");
  tree.Process(812, "ModemManager", node);
  tree.Process(950, "minicom", byId);
  tree.Process(900, "bash", tree.Path("dev/ttyUSB1"));
  tree.Process(901, "hidden");  // fd folder empty, as another user's looks

  const auto lines = VaDiagnoseOpenFailure(byId, EWOULDBLOCK, {}, {0, 0, {}}, tree.Roots());
  ExpectPlainLines(lines);
  EXPECT_TRUE(Has(lines, "  It is a link to " + node)) << Dump(lines);
  EXPECT_TRUE(Has(lines, "  In use by ModemManager (pid 812)")) << Dump(lines);
  EXPECT_TRUE(Has(lines, "  In use by minicom (pid 950)")) << Dump(lines);
  // A ModemManager holder brings the udev property that makes it leave the port alone.
  EXPECT_TRUE(Has(lines, "ENV{ID_MM_DEVICE_IGNORE}=\"1\"")) << Dump(lines);
  EXPECT_FALSE(Has(lines, "bash")) << Dump(lines);
}

TEST(DiagnosisBusy, NoVisibleHolderSaysOthersAreHidden) {
  Tree tree;
  const std::string node = tree.Write("dev/ttyUSB0", "");
  tree.Process(900, "bash", tree.Path("dev/ttyUSB1"));
  // The only visible holder has another node, so the lines say holders may be hidden and give no
  // ModemManager hint.
  const auto lines = VaDiagnoseOpenFailure(node, EBUSY, {}, {1000, 1000, {}}, tree.Roots());
  EXPECT_TRUE(Has(lines, "hidden")) << Dump(lines);
  EXPECT_FALSE(Has(lines, "In use by")) << Dump(lines);
  EXPECT_FALSE(Has(lines, "ID_MM_DEVICE_IGNORE")) << Dump(lines);
}

TEST(DiagnosisMissing, ListsPortsPresentAsPortsLines) {
  Tree tree;
  TVaPortInfo uart;
  uart.Node = "/dev/ttyS0";
  uart.Driver = "serial8250";
  TVaPortInfo usb;
  usb.Node = "/dev/ttyUSB0";
  // The USB port has a StableName, which the COM line shows in place of Node, followed by the
  // driver and the quoted product.
  usb.StableName = "/dev/serial/by-id/usb-FTDI_USB_Cable_A1-if00-port0";
  usb.Driver = "ftdi_sio";
  usb.VendorId = "0403";
  usb.ProductId = "6001";
  usb.Product = "USB Cable";

  const auto lines =
      VaDiagnoseOpenFailure("/dev/ttyUSB7", ENOENT, {uart, usb}, {0, 0, {}}, tree.Roots());
  ExpectPlainLines(lines);
  EXPECT_EQ(lines[0], "  /dev/ttyUSB7: No such file or directory");
  // Ports are numbered COM1, COM2 in the order given.
  EXPECT_TRUE(Has(lines, "  COM1=/dev/ttyS0  (serial8250)")) << Dump(lines);
  EXPECT_TRUE(Has(lines, "  COM2=/dev/serial/by-id/usb-FTDI_USB_Cable_A1-if00-port0  "
                         "(ftdi_sio, \"USB Cable\")"))
      << Dump(lines);
  EXPECT_FALSE(Has(lines, "No serial port")) << Dump(lines);
  EXPECT_FALSE(Has(lines, "brltty")) << Dump(lines);

  // With no ports at all, the lines say none was found and point to dmesg.
  const auto none = VaDiagnoseOpenFailure("/dev/ttyUSB7", ENODEV, {}, {0, 0, {}}, tree.Roots());
  EXPECT_TRUE(Has(none, "No serial port found")) << Dump(none);
  EXPECT_TRUE(Has(none, "dmesg")) << Dump(none);
}

TEST(DiagnosisMissing, RunningBrlttyIsNamedWithHowToStopIt) {
  Tree tree;
  tree.Process(300, "systemd");
  tree.Process(612, "brltty");
  // With brltty among the made-up processes, a missing node gets the CH340 note and the systemctl
  // commands to stop and mask it.
  const auto lines = VaDiagnoseOpenFailure("/dev/ttyUSB0", ENXIO, {}, {0, 0, {}}, tree.Roots());
  ExpectPlainLines(lines);
  EXPECT_TRUE(Has(lines, "CH340")) << Dump(lines);
  EXPECT_TRUE(Has(lines, "  sudo systemctl mask brltty-udev.service")) << Dump(lines);
  EXPECT_TRUE(Has(lines, "  sudo systemctl stop brltty.service")) << Dump(lines);
}

// Other failures have no known fix: the reason alone, no guessing.
TEST(DiagnosisOther, ReasonOnly) {
  Tree tree;
  tree.Write("etc/group", kGroup);
  tree.Process(612, "brltty");
  // EIO gets only the reason line, even with a group file and a running brltty that other errors
  // would use.
  const auto lines = VaDiagnoseOpenFailure("/dev/ttyUSB0", EIO, {}, {0, 0, {}}, tree.Roots());
  EXPECT_EQ(lines, std::vector<std::string>{"  /dev/ttyUSB0: Input/output error"});
}

}  // namespace
