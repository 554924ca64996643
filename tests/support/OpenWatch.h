// Counts how often files of one name in a folder are opened, by any process
// (inotify on the folder, so a file renamed into place is still seen).
#pragma once

#include <string>

class OpenWatch {
 public:
  // Watches `folder` for opens of `name`; aborts the test program when
  // inotify is not available.
  OpenWatch(const std::string& folder, std::string name);
  ~OpenWatch();
  OpenWatch(const OpenWatch&) = delete;
  OpenWatch& operator=(const OpenWatch&) = delete;

  // The opens of `name` reported since the watch began.
  int Opens();

 private:
  int fd_ = -1;
  std::string name_;
  int opens_ = 0;
};
