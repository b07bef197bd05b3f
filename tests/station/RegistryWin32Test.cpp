// The settings in the registry: the user's key first and the machine's value by value,
// writes to the user's alone, and the store's refusals. Each test keeps to a private root
// that it removes again from both parts.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "Registry.h"

using stbup::ERegistryException;
using stbup::TRegistry;

namespace {

const char* const kKeyPath = "\\SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL";

std::string Refusal(const std::function<void()>& step) {
  try {
    step();
  } catch (const ERegistryException& e) {
    return e.what();
  }
  return "(no error)";
}

class RegistryWin32 : public ::testing::Test {
 protected:
  RegistryWin32() {
    static std::atomic<int> count{0};
    root_ = L"Software\\stbup-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++count);
  }
  ~RegistryWin32() override {
    for (HKEY part : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) ::RegDeleteTreeW(part, root_.c_str());
  }

  std::string Root() const { return std::string(root_.begin(), root_.end()); }
  std::wstring Key(const std::wstring& key = L"SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL") const {
    return root_ + L"\\" + key;
  }

  // False when the part cannot be written (the machine's, for a standard user).
  bool Set(HKEY part, const std::wstring& name, const std::wstring& value,
           const std::wstring& key = L"SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL") {
    return ::RegSetKeyValueW(part, Key(key).c_str(), name.c_str(), REG_SZ, value.c_str(),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
  }
  std::optional<std::wstring> Get(HKEY part, const std::wstring& name,
                                  const std::wstring& key = L"SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL") {
    wchar_t data[512];
    DWORD bytes = sizeof data;
    if (::RegGetValueW(part, Key(key).c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, data,
                       &bytes) != ERROR_SUCCESS)
      return std::nullopt;
    return std::wstring(data);
  }
  bool There(HKEY part, const std::wstring& key) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(part, Key(key).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    ::RegCloseKey(k);
    return true;
  }

 private:
  std::wstring root_;
};

#define NEED_MACHINE_PART(write)                                                   \
  if (!(write)) GTEST_SKIP() << "HKEY_LOCAL_MACHINE cannot be written by this user"

TEST_F(RegistryWin32, TheUsersValuesWinAndTheMachinesFillInValueByValue) {
  NEED_MACHINE_PART(Set(HKEY_LOCAL_MACHINE, L"ComPort", L"COM3"));
  ASSERT_TRUE(Set(HKEY_LOCAL_MACHINE, L"PortIndex", L"2"));
  TRegistry reg(Root());
  // Only the machine has the key: it is there, as a station set up earlier has it.
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  EXPECT_EQ(reg.ReadString("ComPort"), "COM3");

  ASSERT_TRUE(Set(HKEY_CURRENT_USER, L"ComPort", L"COM1"));
  EXPECT_EQ(reg.ReadString("ComPort"), "COM1");
  EXPECT_EQ(reg.ReadString("comport"), "COM1");  // names are compared without case
  EXPECT_EQ(reg.ReadString("PortIndex"), "2");   // the user's key has no such value
  EXPECT_TRUE(reg.ValueExists("PORTINDEX"));
  EXPECT_FALSE(reg.ValueExists("FileName"));
  EXPECT_EQ(reg.ReadString("FileName"), "");

  TRegistry other(Root());
  EXPECT_TRUE(other.OpenKey("\\software\\xxxx\\softwareupgrade_quill\\", false));
  EXPECT_EQ(other.ReadString("ComPort"), "COM1");
}

TEST_F(RegistryWin32, WritesGoToTheUserAlone) {
  NEED_MACHINE_PART(Set(HKEY_LOCAL_MACHINE, L"ComPort", L"COM3"));
  TRegistry reg(Root());
  ASSERT_TRUE(reg.OpenKey(kKeyPath, false));
  // Text crosses as UTF-16: a name with a non-ASCII letter comes back as it was.
  EXPECT_EQ(reg.WriteStrings({{"ComPort", "COM2"}, {"FileName", "C:\\b\xC3\xBC" "ro\\a.bin"}}),
            std::vector<std::string>{});
  EXPECT_EQ(Get(HKEY_CURRENT_USER, L"ComPort"), L"COM2");
  EXPECT_EQ(Get(HKEY_CURRENT_USER, L"FileName"), L"C:\\b\u00FCro\\a.bin");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, L"ComPort"), L"COM3");
  EXPECT_EQ(Get(HKEY_LOCAL_MACHINE, L"FileName"), std::nullopt);
  EXPECT_EQ(reg.ReadString("FileName"), "C:\\b\xC3\xBC" "ro\\a.bin");

  EXPECT_TRUE(reg.CreateKey("\\Ports"));
  EXPECT_TRUE(There(HKEY_CURRENT_USER, L"Ports"));
  EXPECT_FALSE(There(HKEY_LOCAL_MACHINE, L"Ports"));
}

TEST_F(RegistryWin32, MissingKeysAndRefusalsCarryTheFilesMessages) {
  TRegistry reg(Root());
  EXPECT_FALSE(reg.KeyExists(kKeyPath));
  EXPECT_FALSE(reg.OpenKey(kKeyPath, false));
  EXPECT_FALSE(There(HKEY_CURRENT_USER, L"SOFTWARE"));  // a look creates nothing
  EXPECT_EQ(reg.ReadString("ComPort"), "");
  EXPECT_EQ(Refusal([&] { reg.WriteString("FileName", "x"); }),
            "Failed to set data for 'FileName'");  // no key open
  EXPECT_EQ(Refusal([&] { reg.CreateKey("\\"); }), "Failed to create key \\");

  ASSERT_TRUE(reg.OpenKey(kKeyPath, true));
  EXPECT_TRUE(There(HKEY_CURRENT_USER, L"SOFTWARE\\XXXX\\SOFTWAREUPGRADE_QUILL"));
  // A value that cannot be stored is refused alone; the others are written.
  EXPECT_EQ(reg.WriteStrings({{"FileName", std::string("a\0b", 3)},
                              {"", "x"},
                              {"Bad\xFF", "x"},
                              {"PortIndex", "1"}}),
            (std::vector<std::string>{"Failed to set data for 'FileName'", "Failed to set data for ''",
                                      "Failed to set data for 'Bad\xFF'"}));
  EXPECT_EQ(reg.ReadString("PortIndex"), "1");
  EXPECT_FALSE(reg.ValueExists("FileName"));
  reg.WriteString("FileName", "line\r\nbreaks are text here");
  EXPECT_EQ(reg.ReadString("FileName"), "line\r\nbreaks are text here");

  // The key removed behind the store's back has gone: it is not made anew.
  ASSERT_EQ(::RegDeleteTreeW(HKEY_CURRENT_USER, Key(L"SOFTWARE").c_str()), ERROR_SUCCESS);
  EXPECT_EQ(Refusal([&] { reg.WriteString("PortIndex", "0"); }),
            "Failed to set data for 'PortIndex'");
  EXPECT_FALSE(There(HKEY_CURRENT_USER, L"SOFTWARE"));
  EXPECT_EQ(reg.ReadString("PortIndex"), "");
}

}  // namespace
