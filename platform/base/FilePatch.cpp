// The rule shared by every system's in-place patch: which bytes may be
// overwritten in place at all.
#include "platform/base/Files.h"

namespace {

constexpr int64_t kSectorBytes = 512;

}  // namespace

bool PatchFitsInPlace(int64_t offset, std::string_view bytes, const FileIdentity& expected) {
  const int64_t end = offset + static_cast<int64_t>(bytes.size());
  return expected.Exists && !bytes.empty() && end <= expected.Size &&
         offset / kSectorBytes == (end - 1) / kSectorBytes;
}
