// Writes ExecutablePath() as UTF-8 to standard output, for the test that
// starts copies of this program from unusual folders.
#include <cstdio>

#include "platform/base/Files.h"

int main() {
  const std::string path = ExecutablePath();
  std::fwrite(path.data(), 1, path.size(), stdout);
  return path.empty() ? 1 : 0;
}
