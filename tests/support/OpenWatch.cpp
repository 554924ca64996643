// The open counter: reads the queued inotify events without blocking and
// counts those that name the watched file.
#include "support/OpenWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

OpenWatch::OpenWatch(const std::string& folder, std::string name) : name_(std::move(name)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN) < 0) {
    std::perror("OpenWatch: inotify");
    std::abort();
  }
}

OpenWatch::~OpenWatch() { close(fd_); }

int OpenWatch::Opens() {
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n <= 0) return opens_;  // nothing more queued
    for (ssize_t pos = 0; pos < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + pos);
      if (event->len > 0 && name_ == event->name) ++opens_;
      pos += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}
