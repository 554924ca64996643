// The wait for a saving editor on Windows: a change notification on the
// file's folder, which sees a save in place and a save by rename alike.
#include <windows.h>

#include <algorithm>

#include "platform/base/Deadline.h"
#include "platform/base/windows/WideText.h"
#include "platform/base/windows/WindowsFiles.h"

bool WaitForFileChange(const std::string& path, const FileIdentity& seen, int64_t timeoutMs) {
  const std::string target = WriteTarget(path);
  const DWORD changes = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE |
                        FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_ATTRIBUTES;
  const HANDLE watch =
      FindFirstChangeNotificationW(SystemPath(FolderOf(target)).c_str(), FALSE, changes);
  const bool watching = watch != INVALID_HANDLE_VALUE;
  // A change between the caller's read and the watch must not be slept over.
  FileIdentity now;
  bool changed = StatFile(path, now) && !(now == seen);
  if (!changed && timeoutMs > 0) {
    // Without a notification the wait looks at the file every 20 ms.
    const int64_t step = watching ? timeoutMs : std::min<int64_t>(20, timeoutMs);
    const DWORD waitMs = static_cast<DWORD>(std::min<int64_t>(step, INFINITE - 1));
    if (watching)
      changed = WaitForSingleObject(watch, waitMs) == WAIT_OBJECT_0;
    else
      Sleep(waitMs);
    changed = changed || (StatFile(path, now) && !(now == seen));
  }
  if (watching) FindCloseChangeNotification(watch);
  return changed;
}
