// The settings in the system registry. A key is read from HKEY_CURRENT_USER and, value by
// value, from HKEY_LOCAL_MACHINE, where stations set up earlier keep it (they keep working);
// every write goes to HKEY_CURRENT_USER, which a standard user can write.
// The port map is the key "\Ports" like any other. No key handle is kept between calls: a
// key removed meanwhile is seen as gone, as a section removed from the settings file is.
#include "Registry.h"

#include <windows.h>

#include <optional>
#include <utility>

#include "VaWin32Text.h"

namespace stbup {

namespace {

std::string Trimmed(const std::string& key) {
  const auto first = key.find_first_not_of('\\');
  if (first == std::string::npos) return {};
  const auto last = key.find_last_not_of('\\');
  return key.substr(first, last - first + 1);
}

// Where a key lives: its path under the store's root, as the system takes it.
std::optional<std::wstring> SubKey(const std::string& where, const std::string& key) {
  const std::string name = Trimmed(key);
  if (name.empty()) return std::nullopt;
  const std::string root = Trimmed(where);
  return va::VaUtf16(root.empty() ? name : root + "\\" + name);
}

bool HoldsNul(const std::string& s) { return s.find('\0') != std::string::npos; }

class TKey {
 public:
  TKey() = default;
  explicit TKey(HKEY key) : key_(key) {}
  ~TKey() {
    if (key_) ::RegCloseKey(key_);
  }
  TKey(TKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
  TKey& operator=(TKey&& other) noexcept {
    std::swap(key_, other.key_);
    return *this;
  }
  HKEY Get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

struct TPlace {
  HKEY Root;
  REGSAM View;
};

// The order of reading. A station set up by a 32-bit program keeps its keys under
// HKEY_LOCAL_MACHINE\SOFTWARE in the 32-bit view on a 64-bit system, which a 64-bit program
// must ask for. The user's SOFTWARE is one for both.
const TPlace kPlaces[] = {
    {HKEY_CURRENT_USER, 0},
    {HKEY_LOCAL_MACHINE, 0},
    {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY},
};
const TPlace& kUser = kPlaces[0];

TKey Open(const TPlace& place, const std::wstring& subKey, REGSAM access) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(place.Root, subKey.c_str(), 0, access | place.View, &key) != ERROR_SUCCESS)
    return {};
  return TKey(key);
}

bool Exists(const std::wstring& subKey) {
  for (const TPlace& place : kPlaces)
    if (Open(place, subKey, KEY_QUERY_VALUE)) return true;
  return false;
}

// The value as one place holds it: nothing when the key or the value is not there; an
// empty text for a value that holds no text (a number written by another program).
std::optional<std::string> ValueIn(const TPlace& place, const std::wstring& subKey,
                                   const std::wstring& name) {
  const TKey key = Open(place, subKey, KEY_QUERY_VALUE);
  if (!key) return std::nullopt;
  std::wstring data(64, L'\0');
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    const LSTATUS r = ::RegQueryValueExW(key.Get(), name.c_str(), nullptr, &type,
                                         reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (r == ERROR_MORE_DATA) {  // it grew since it was sized
      data.assign(bytes / sizeof(wchar_t) + 1, L'\0');
      continue;
    }
    if (r != ERROR_SUCCESS) return std::nullopt;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::string();
    // Stored with or without its terminator, by whoever wrote it.
    std::wstring_view text(data.data(), bytes / sizeof(wchar_t));
    if (const auto end = text.find(L'\0'); end != std::wstring_view::npos) text = text.substr(0, end);
    return va::VaUtf8(text);
  }
}

std::optional<std::string> Value(const std::string& where, const std::string& current,
                                 const std::string& name) {
  if (current.empty()) return std::nullopt;
  const std::optional<std::wstring> subKey = SubKey(where, current);
  const std::optional<std::wstring> wideName = va::VaUtf16(name);
  if (!subKey || !wideName || HoldsNul(name)) return std::nullopt;
  for (const TPlace& place : kPlaces)
    if (auto value = ValueIn(place, *subKey, *wideName)) return value;
  return std::nullopt;
}

}  // namespace

TRegistry::TRegistry() = default;

TRegistry::TRegistry(std::string where) : where_(std::move(where)) {}

bool TRegistry::KeyExists(const std::string& key) const {
  const std::optional<std::wstring> subKey = SubKey(where_, key);
  return subKey && Exists(*subKey);
}

bool TRegistry::CreateKey(const std::string& key) {
  const std::optional<std::wstring> subKey = SubKey(where_, key);
  HKEY created = nullptr;
  if (!subKey || HoldsNul(key) ||
      ::RegCreateKeyExW(kUser.Root, subKey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_QUERY_VALUE, nullptr, &created, nullptr) != ERROR_SUCCESS)
    throw ERegistryException("Failed to create key " + key);
  ::RegCloseKey(created);
  return true;
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  CloseKey();
  if (!KeyExists(key)) {
    if (!canCreate) return false;
    try {
      CreateKey(key);
    } catch (const ERegistryException&) {
      return false;
    }
  }
  current_ = Trimmed(key);
  return true;
}

void TRegistry::CloseKey() { current_.clear(); }

std::string TRegistry::ReadString(const std::string& name) const {
  return Value(where_, current_, name).value_or("");
}

bool TRegistry::ValueExists(const std::string& name) const {
  return Value(where_, current_, name).has_value();
}

void TRegistry::WriteString(const std::string& name, const std::string& value) {
  const std::vector<std::string> failed = WriteStrings({{name, value}});
  if (!failed.empty()) throw ERegistryException(failed.front());
}

// The registry writes each value atomically, but several values only one after the other:
// a reader may see the first ones new and the rest still old.
std::vector<std::string> TRegistry::WriteStrings(
    const std::vector<std::pair<std::string, std::string>>& values) {
  std::vector<std::string> failed;
  const auto fail = [&](const std::string& name) {
    failed.push_back("Failed to set data for '" + name + "'");
  };
  const std::optional<std::wstring> subKey =
      current_.empty() ? std::nullopt : SubKey(where_, current_);
  TKey key;
  if (subKey) {
    key = Open(kUser, *subKey, KEY_SET_VALUE);
    // Read from the machine's part alone so far: the user's copy is made now. A key that is
    // nowhere any more has gone.
    HKEY created = nullptr;
    if (!key && Exists(*subKey) &&
        ::RegCreateKeyExW(kUser.Root, subKey->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &created, nullptr) == ERROR_SUCCESS)
      key = TKey(created);
  }
  for (const auto& [name, value] : values) {
    const std::optional<std::wstring> wideName = va::VaUtf16(name);
    const std::optional<std::wstring> wideValue = va::VaUtf16(value);
    // A NUL would cut the text short for every reader; an empty name is the key's default
    // value, which no setting is.
    if (!key || name.empty() || !wideName || !wideValue || HoldsNul(name) || HoldsNul(value)) {
      fail(name);
      continue;
    }
    const DWORD bytes = static_cast<DWORD>((wideValue->size() + 1) * sizeof(wchar_t));
    if (::RegSetValueExW(key.Get(), wideName->c_str(), 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(wideValue->c_str()), bytes) != ERROR_SUCCESS)
      fail(name);
  }
  return failed;
}

}  // namespace stbup
