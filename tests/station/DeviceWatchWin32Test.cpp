// The watch over a lost port on Windows: when it counts as back, by SERIALCOMM and by opening.
// The test lists a port of its own there (Wine's registry takes it; on Windows it needs an
// administrator) and takes it away again. The port itself never exists: what is listed is
// only looked up, so the answers are the list's alone.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "StationSystem.h"

using stbup::TDeviceWatch;

namespace {

const wchar_t* const kMap = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t* const kDevice = L"\\Device\\StbupWatchTest";

class DeviceWatchWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMap, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      GTEST_SKIP() << "SERIALCOMM cannot be written here (not an administrator)";
  }
  void TearDown() override {
    if (!key_) return;
    Unlist();
    ::RegCloseKey(key_);
  }
  void List(const std::wstring& port) {
    ASSERT_EQ(
        ::RegSetValueExW(key_, kDevice, 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                         static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
  }
  void Unlist() { ::RegDeleteValueW(key_, kDevice); }

  // The times (ms since the loss) at which Back said yes, looking every 100 ms up to `until`;
  // `between` runs before each look.
  std::vector<std::int64_t> BackAt(TDeviceWatch& watch, std::int64_t until,
                                   const std::function<void(std::int64_t)>& between = {}) {
    std::vector<std::int64_t> yes;
    for (std::int64_t t = 0; t <= until; t += 100) {
      if (between) between(t);
      if (watch.Back(t)) yes.push_back(t);
    }
    return yes;
  }

 private:
  HKEY key_ = nullptr;
};

// A driver that keeps a lost port listed never takes it off the list and on again: the port
// is tried after a grace, then again after each further grace while it fails.
TEST_F(DeviceWatchWin32, APortListedAllAlongIsTriedAgainAfterAGrace) {
  List(L"COM231");
  TDeviceWatch watch;
  watch.Opened("\\\\.\\COM231");
  ASSERT_TRUE(watch.Lost(0));
  const std::vector<std::int64_t> yes = BackAt(watch, 5000);
  ASSERT_GE(yes.size(), 2u) << "a listed port was never tried again";
  EXPECT_GE(yes[0], 1000);  // not at once: a pulled adapter takes a moment to leave the list
  EXPECT_LE(yes[0], 2000);
  EXPECT_GE(yes[1] - yes[0], 1000);  // nor on every look after that
  EXPECT_LE(yes[1] - yes[0], 2000);
}

// A port that leaves the list and comes back is back at once; one neither listed nor there is
// never back, however long the watch goes on.
TEST_F(DeviceWatchWin32, APortOffTheListIsBackWhenListedAgainAndNotBefore) {
  List(L"COM232");
  TDeviceWatch watch;
  watch.Opened("\\\\.\\COM232");
  ASSERT_TRUE(watch.Lost(0));
  const std::vector<std::int64_t> yes = BackAt(watch, 700, [&](std::int64_t t) {
    if (t == 0) Unlist();
    if (t == 500) List(L"COM232");
  });
  ASSERT_FALSE(yes.empty());
  EXPECT_EQ(yes[0], 500);

  Unlist();
  TDeviceWatch absent;
  absent.Opened("\\\\.\\COM233");
  ASSERT_TRUE(absent.Lost(0));
  EXPECT_TRUE(BackAt(absent, 5000).empty());
}

}  // namespace
