// Who may read a file on Windows, from its security descriptor: the owner of
// a secret file and whether its DACL lets other users read or write it.
//
// "Readable by others" is a DACL that allows reading to Everyone, Users or
// Authenticated Users (or no DACL at all, which allows everything); a grant to
// one named account is its owner's choice and does not count. A secret
// file's owner is trusted when it is the account the program runs as, SYSTEM
// or the Administrators group: those can read it anyway.
#include <windows.h>

#include <aclapi.h>

#include <vector>

#include "platform/base/windows/WindowsFiles.h"

namespace {

constexpr DWORD kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;

// True when `sid` stands for users in general.
bool IsEveryoneLike(PSID sid) {
  return IsWellKnownSid(sid, WinWorldSid) || IsWellKnownSid(sid, WinBuiltinUsersSid) ||
         IsWellKnownSid(sid, WinAuthenticatedUserSid);
}

// The rights that `dacl` allows to users in general.
DWORD RightsOfOthers(const ACL* dacl) {
  if (dacl == nullptr) return kReadRights | kWriteRights;  // no DACL: full access for all
  DWORD rights = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE) != 0)
      continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (IsEveryoneLike(&allowed->SidStart)) rights |= allowed->Mask;
  }
  return rights;
}

// The permission bits that tell the portable code about other users: 0600,
// with read (044) and write (022) for others as the DACL grants them.
unsigned ModeOf(const ACL* dacl) {
  const DWORD rights = RightsOfOthers(dacl);
  unsigned mode = 0600;
  if ((rights & kReadRights) != 0) mode |= 044;
  if ((rights & kWriteRights) != 0) mode |= 022;
  return mode;
}

// True when `sid` is the account this process runs as.
bool IsOwnAccount(PSID sid) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  THandleGuard guard(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return false;
  return EqualSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, sid) != 0;
}

// The owner as the portable code counts it: 0 for a trusted owner (this
// account, SYSTEM, Administrators), otherwise the last part of its SID.
unsigned OwnerOf(PSID owner) {
  if (owner == nullptr || !IsValidSid(owner)) return ~0u;
  if (IsWellKnownSid(owner, WinLocalSystemSid) ||
      IsWellKnownSid(owner, WinBuiltinAdministratorsSid) || IsOwnAccount(owner))
    return 0;
  const UCHAR parts = *GetSidSubAuthorityCount(owner);
  const unsigned last =
      parts == 0 ? ~0u : static_cast<unsigned>(*GetSidSubAuthority(owner, parts - 1u));
  return last == 0 ? ~0u : last;
}

// The security descriptor of an open file, freed when this goes.
class TSecurity {
 public:
  explicit TSecurity(HANDLE file) {
    ok_ = GetSecurityInfo(file, SE_FILE_OBJECT,
                          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner_, nullptr,
                          &dacl_, nullptr, &descriptor_) == ERROR_SUCCESS;
  }
  ~TSecurity() {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
  }
  TSecurity(const TSecurity&) = delete;
  TSecurity& operator=(const TSecurity&) = delete;
  bool Ok() const { return ok_; }
  PSID Owner() const { return owner_; }
  const ACL* Dacl() const { return dacl_; }

 private:
  bool ok_ = false;
  PSID owner_ = nullptr;
  PACL dacl_ = nullptr;
  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

}  // namespace

FileResult ReadOwnedFile(const std::string& path, size_t maxBytes, std::string& out,
                         FileOwnership& facts) {
  out.clear();
  THandleGuard file(INVALID_HANDLE_VALUE);
  if (FileResult opened = OpenRegularFileForReading(path, GENERIC_READ | READ_CONTROL, file);
      !opened)
    return opened;
  const TSecurity security(file.Get());
  FileIdentity id;
  if (!security.Ok() || !IdentityOfHandle(file.Get(), id)) return LastWindowsFailure();
  facts = {OwnerOf(security.Owner()), ModeOf(security.Dacl()), id.Size};
  if (static_cast<uint64_t>(id.Size) > maxBytes) return FileResult::Failure(EFBIG);
  FileResult read = ReadAllFrom(file.Get(), out);
  // A file that grew between the look and the read is still refused.
  if (read && out.size() > maxBytes) {
    out.clear();
    return FileResult::Failure(EFBIG);
  }
  return read;
}

bool IsReadableByOthers(const std::string& path) {
  THandleGuard file(OpenExisting(path, READ_CONTROL, kShareAll));
  if (!file.IsOpen()) return false;
  const TSecurity security(file.Get());
  return security.Ok() && (RightsOfOthers(security.Dacl()) & kReadRights) != 0;
}
