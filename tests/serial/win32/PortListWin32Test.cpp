// The ports the drivers list under SERIALCOMM, as --list-ports and the diagnosis show them.
// The test adds ports of its own there (Wine's registry takes them; on Windows it needs an
// administrator) and takes them away again.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "VaPorts.h"

#include <windows.h>

namespace {

using namespace va;

// Writes two test ports into the volatile SERIALCOMM registry key, then checks how VaListPorts
// orders and formats them and what VaDiagnoseOpenFailure reports for a missing port and a held
// one. SetUp creates the key and records each value it adds, so TearDown deletes only those
// values.
const wchar_t* const kMap = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

class Listed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMap, 0, nullptr, REG_OPTION_VOLATILE,
                          KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS)
      GTEST_SKIP() << "SERIALCOMM cannot be written here (not an administrator)";
    Add(L"\\Device\\StbupTest10", L"COM210");
    Add(L"\\Device\\StbupTest9", L"COM209");
  }
  void TearDown() override {
    // key_ stays null when SetUp skipped, so there is nothing to undo.
    if (!key_) return;
    for (const auto& name : added_) ::RegDeleteValueW(key_, name.c_str());
    ::RegCloseKey(key_);
  }
  void Add(const std::wstring& device, const std::wstring& port) {
    ::RegSetValueExW(key_, device.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                     static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
    // Recorded even if the write failed, so TearDown tries to delete every name it may have added.
    added_.push_back(device);
  }

 private:
  HKEY key_ = nullptr;
  std::vector<std::wstring> added_;
};

TEST_F(Listed, PortsComeByNumberWithTheirDriversDevice) {
  const std::vector<TVaPortInfo> ports = VaListPorts();
  const auto at = [&](const std::string& name) {
    return std::find_if(ports.begin(), ports.end(),
                        [&](const TVaPortInfo& p) { return p.Node == name; });
  };
  ASSERT_NE(at("COM209"), ports.end());
  ASSERT_NE(at("COM210"), ports.end());
  EXPECT_LT(at("COM209"), at("COM210"));  // by number, not by text
  EXPECT_EQ(VaPortLine(1, *at("COM209")), "COM209  \\Device\\StbupTest9");
}

TEST_F(Listed, AMissingPortListsThePortsPresentAndAHeldOneSaysWhy) {
  const std::vector<std::string> missing =
      VaDiagnoseOpenFailure("\\\\.\\COM250", ERROR_FILE_NOT_FOUND);
  ASSERT_GE(missing.size(), 3u);
  // rfind with position 0 is a starts-with check: the first line names the port that was asked
  // for.
  EXPECT_EQ(missing[0].rfind("  \\\\.\\COM250: ", 0), 0u) << missing[0];
  EXPECT_NE(std::find(missing.begin(), missing.end(), "  Ports present:"), missing.end());
  EXPECT_NE(std::find(missing.begin(), missing.end(), "  COM209"), missing.end());

  const std::vector<std::string> held = VaDiagnoseOpenFailure("\\\\.\\COM209", ERROR_ACCESS_DENIED);
  // For access denied the diagnosis has exactly three lines, and the second one explains why the
  // port is held.
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[1], "  Another program holds the port: Windows opens a serial port for one");
}

}  // namespace
