/*
 * Turns the errno of a failed serial open into indented lines that explain it.
 * VaDiagnoseOpenFailure always writes the path with the system's reason, adds a symlink's target,
 * then picks one explainer by errno: permission, busy or missing. The permission case weighs the
 * node's owner, group and mode against the given identity and the passwd and group records. The
 * busy case searches the process table's descriptor links for holders, and the missing case lists
 * the ports found and looks for brltty. Every system file is read under the directories in
 * TVaSystemRoots, not fixed paths.
 */
#include "VaPortList.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace va {

namespace fs = std::filesystem;

// Effective uid and gid plus the supplementary groups. getgroups(0) only counts them; the second
// call may return fewer, or -1, so the vector is cut to what it filled, or emptied on failure.
TVaIdentity TVaIdentity::OfThisProcess() {
  TVaIdentity who{::geteuid(), ::getegid(), {}};
  const int n = ::getgroups(0, nullptr);
  if (n > 0) {
    who.Groups.resize(static_cast<size_t>(n));
    const int got = ::getgroups(n, who.Groups.data());
    who.Groups.resize(static_cast<size_t>(std::max(got, 0)));
  }
  return who;
}

namespace {

// getline drops a trailing empty field, so one is added back: "a::" gives "a", "" and then "". An
// empty string gives no fields.
std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) parts.push_back(part);
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Digits only, so "-1" or " 5" give nothing; a value too large for long makes stol throw, which
// also gives nothing.
std::optional<long> Number(const std::string& s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  try {
    return std::stol(s);
  } catch (...) {
    return std::nullopt;
  }
}

// The records of a colon-separated database such as passwd or group.
std::vector<std::vector<std::string>> Records(const std::string& file) {
  std::vector<std::vector<std::string>> records;
  std::ifstream in(file);
  std::string line;
  // A missing or unreadable file yields no records; blank and '#' lines are skipped.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    records.push_back(Split(line, ':'));
  }
  return records;
}

struct TUser {
  std::string Name;  // the number when unknown
  std::optional<gid_t> PrimaryGid;
};

// The first passwd record whose third field is `uid`; its fourth field is the primary group when
// numeric. Unknown users are named by their number.
TUser UserOf(uid_t uid, const TVaSystemRoots& roots) {
  for (const auto& r : Records(roots.Etc + "/passwd"))
    if (r.size() >= 4 && Number(r[2]) == static_cast<long>(uid)) {
      TUser user{r[0], std::nullopt};
      if (auto g = Number(r[3])) user.PrimaryGid = static_cast<gid_t>(*g);
      return user;
    }
  return {std::to_string(uid), std::nullopt};
}

struct TGroup {
  std::string Name;  // the number when unknown
  std::vector<std::string> Members;
};

// The fourth field lists members separated by commas, empty names skipped, so "a,,b" gives a and
// b.
TGroup GroupOf(gid_t gid, const TVaSystemRoots& roots) {
  for (const auto& r : Records(roots.Etc + "/group"))
    if (r.size() >= 3 && Number(r[2]) == static_cast<long>(gid)) {
      TGroup group{r[0], {}};
      if (r.size() >= 4)
        for (const auto& m : Split(r[3], ','))
          if (!m.empty()) group.Members.push_back(m);
      return group;
    }
  return {std::to_string(gid), {}};
}

// A character device with mode 0660 gives "0660 (crw-rw----)".
std::string ModeText(mode_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string sym = S_ISCHR(mode) ? "c" : S_ISDIR(mode) ? "d" : S_ISBLK(mode) ? "b" : "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) sym += (mode & (0400 >> i)) ? rwx[i] : '-';
  return std::string(octal) + " (" + sym + ")";
}

struct TProcess {
  std::string Pid, Name;
};

// Every process we may look at; another user's may hide its fd folder from us.
std::vector<TProcess> Processes(const TVaSystemRoots& roots) {
  // Only numeric entries are processes; a listing error ends the scan with what was gathered so
  // far. Sorting by number is safe because each pid passed Number.
  std::vector<TProcess> procs;
  std::error_code ec;
  for (fs::directory_iterator it(roots.Proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (!Number(pid)) continue;
    std::ifstream in(it->path() / "comm");
    std::string name;
    std::getline(in, name);
    while (!name.empty() && (name.back() == '\n' || name.back() == ' ' || name.back() == '\r'))
      name.pop_back();
    procs.push_back({pid, name});
  }
  std::sort(procs.begin(), procs.end(),
            [](const TProcess& a, const TProcess& b) { return std::stol(a.Pid) < std::stol(b.Pid); });
  return procs;
}

// A process matches when one of its descriptor links names the path as given or its canonical
// form, so a by-id link still finds /dev/ttyUSB0. Each process is listed once, and one whose fd
// folder cannot be read is passed over.
std::vector<TProcess> Holders(const std::string& path, const TVaSystemRoots& roots) {
  std::error_code ec;
  const fs::path real = fs::canonical(path, ec);
  std::vector<TProcess> holders;
  for (const TProcess& p : Processes(roots)) {
    std::error_code fdEc;
    for (fs::directory_iterator it(fs::path(roots.Proc) / p.Pid / "fd", fdEc), end;
         !fdEc && it != end; it.increment(fdEc)) {
      std::error_code linkEc;
      const fs::path target = fs::read_symlink(it->path(), linkEc);
      if (linkEc) continue;
      if (target == path || (!real.empty() && target == real)) {
        holders.push_back(p);
        break;
      }
    }
  }
  return holders;
}

void ExplainPermission(const std::string& path, const TVaIdentity& who,
                       const TVaSystemRoots& roots, std::vector<std::string>& out) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    out.push_back(std::string("  Cannot look at the node: ") + std::strerror(errno));
    return;
  }
  const TGroup group = GroupOf(st.st_gid, roots);
  const TUser user = UserOf(who.Uid, roots);
  // The bare octal mode, for the lines that quote it without the symbolic form.
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  const std::string mode = octal;
  out.push_back("  Owner " + UserOf(st.st_uid, roots).Name + ", group " + group.Name + ", mode " +
                ModeText(st.st_mode));
  const bool groupRw = (st.st_mode & S_IRGRP) && (st.st_mode & S_IWGRP);
  const std::string modeFix = "  Fix: a udev rule sets the mode, e.g. MODE=\"0660\".";

  // Adding a user to root would hand out far more than the port.
  if (st.st_gid == 0) {
    out.push_back("  Its group is root, which no user should join.");
    out.push_back("  Fix: a udev rule, e.g. GROUP=\"dialout\", MODE=\"0660\".");
    return;
  }

  // Membership as the databases record it: listed in the group, or the group is the user's primary
  // one.
  const bool inDatabase =
      std::find(group.Members.begin(), group.Members.end(), user.Name) != group.Members.end() ||
      user.PrimaryGid == st.st_gid;
  // Membership this process actually has, which differs from the records until a new login.
  const bool held = who.Gid == st.st_gid ||
                    std::find(who.Groups.begin(), who.Groups.end(), st.st_gid) != who.Groups.end();

  // Not a member at all: the mode note follows only when the group lacks read or write too.
  if (!held && !inDatabase) {
    out.push_back("  User " + user.Name + " is not in group " + group.Name + ".");
    out.push_back("  Fix: sudo usermod -aG " + group.Name + " " + user.Name);
    out.push_back("  then log out and log in again.");
    if (!groupRw) {
      out.push_back("  Mode " + mode + " also denies the group read/write.");
      out.push_back(modeFix);
    }
  } else if (!held) {
    // Groups are fixed when the session starts; a later usermod is not seen yet.
    out.push_back("  User " + user.Name + " is in group " + group.Name + ",");
    out.push_back("  but this program does not hold it: groups are read at login.");
    out.push_back("  Fix: log in again (or run `newgrp " + group.Name + "`).");
    if (!groupRw) {
      out.push_back("  Mode " + mode + " also denies the group read/write.");
      out.push_back(modeFix);
    }
  } else if (!groupRw) {
    out.push_back("  This program holds group " + group.Name + ", but mode " + mode);
    out.push_back("  gives the group no read and write.");
    out.push_back(modeFix);
  } else {
    // Nothing in owner, group or mode explains the refusal.
    out.push_back("  This program holds group " + group.Name + " and the mode allows it:");
    out.push_back("  an ACL or a security module may deny the access.");
  }
}

void ExplainBusy(const std::string& path, const TVaSystemRoots& roots,
                 std::vector<std::string>& out) {
  const std::vector<TProcess> holders = Holders(path, roots);
  // An empty list may only mean the holder's fd folder was hidden from us.
  if (holders.empty()) {
    out.push_back("  No process seen holding it; another user's processes");
    out.push_back("  are hidden. Try `sudo fuser -v " + path + "`.");
    return;
  }
  // Any holder named ModemManager adds the udev hint once, after all holders are listed.
  bool modemManager = false;
  for (const TProcess& p : holders) {
    out.push_back("  In use by " + p.Name + " (pid " + p.Pid + ")");
    modemManager = modemManager || p.Name == "ModemManager";
  }
  if (modemManager) {
    out.push_back("  ModemManager probes every new serial port. A udev rule");
    out.push_back("  for the adapter makes it leave the port alone:");
    out.push_back("  ENV{ID_MM_DEVICE_IGNORE}=\"1\"");
  }
  out.push_back("  Close the other program, then try again.");
}

// Driver and product, e.g. "  (ftdi_sio, \"FT232R\")"; the vendor:product ids stand in when there
// is no product string. Empty when neither is known.
std::string Describe(const TVaPortInfo& port) {
  std::vector<std::string> parts;
  if (!port.Driver.empty()) parts.push_back(port.Driver);
  if (!port.Product.empty()) parts.push_back("\"" + port.Product + "\"");
  else if (!port.VendorId.empty()) parts.push_back(port.VendorId + ":" + port.ProductId);
  if (parts.empty()) return "";
  std::string text = "  (" + parts[0];
  for (size_t i = 1; i < parts.size(); ++i) text += ", " + parts[i];
  return text + ")";
}

void ExplainMissing(const std::vector<TVaPortInfo>& ports, const TVaSystemRoots& roots,
                    std::vector<std::string>& out) {
  if (ports.empty()) {
    out.push_back("  No serial port found: check the cable and `dmesg`.");
  } else {
    out.push_back("  Ports present (lines for [Ports] in registry.ini):");
    // COM numbers are the 1-based positions in `ports`, so the first port becomes COM1.
    for (size_t i = 0; i < ports.size(); ++i)
      out.push_back("  COM" + std::to_string(i + 1) + "=" + ports[i].Path() + Describe(ports[i]));
  }
  // The brltty check runs whether or not ports were found.
  const auto procs = Processes(roots);
  if (std::any_of(procs.begin(), procs.end(), [](const TProcess& p) { return p.Name == "brltty"; })) {
    out.push_back("  brltty is running: it grabs some USB-serial adapters");
    out.push_back("  (CH340, CP210x) and their node vanishes. To stop it:");
    out.push_back("  sudo systemctl mask brltty-udev.service");
    out.push_back("  sudo systemctl stop brltty.service");
    out.push_back("  (or remove the brltty package)");
  }
}

}  // namespace

std::vector<std::string> VaDiagnoseOpenFailure(const std::string& path, int err,
                                               const std::vector<TVaPortInfo>& ports,
                                               const TVaIdentity& who,
                                               const TVaSystemRoots& roots) {
  std::vector<std::string> out;
  out.push_back("  " + path + ": " + std::strerror(err));
  std::error_code ec;
  // symlink_status does not follow the link, so only a link itself is reported.
  if (fs::is_symlink(fs::symlink_status(path, ec))) {
    fs::path target = fs::read_symlink(path, ec);
    if (!ec) {
      // A relative target is read against the link's folder: /dev/serial/by-id/x pointing to
      // ../../ttyUSB0 gives /dev/ttyUSB0.
      if (target.is_relative()) target = (fs::path(path).parent_path() / target).lexically_normal();
      out.push_back("  It is a link to " + target.string());
    }
  }
  // Other errors get only the lines above.
  switch (err) {
    case EACCES:
    case EPERM:
      ExplainPermission(path, who, roots, out);
      break;
    case EBUSY:
    case EWOULDBLOCK:
      ExplainBusy(path, roots, out);
      break;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      ExplainMissing(ports, roots, out);
      break;
    default:
      break;
  }
  return out;
}

}  // namespace va
