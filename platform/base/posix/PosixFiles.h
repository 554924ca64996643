// What the POSIX and Linux file code shares and nothing else sees: the
// identity of a stat, reading a descriptor to its end, following links.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <string>

#include "platform/base/Files.h"

// A timestamp in nanoseconds since the epoch.
inline int64_t Nanoseconds(const timespec& ts) {
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The identity of the file a stat describes.
FileIdentity IdentityOf(const struct stat& st);

// The same version of the file's content: ctime left out, since moving a
// file by rename or exchange changes it.
bool SameVersion(const FileIdentity& a, const FileIdentity& b);

// True when `a` and `b` are the same file (volume and file index), whatever
// its content.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// Reads `fd` from its position to the end into `out`.
FileResult ReadAll(int fd, std::string& out);

// Follows symbolic links (at most 40, like the kernel) to the file that a
// write must replace; a dangling link gives the path it points to. False with
// errno set when the chain cannot be followed.
bool ResolveLinks(const std::string& path, std::string& target);

// A temporary file beside `target`, open for writing (close-on-exec, mode
// 0600), named as RemoveStaleTemporaries knows it; "" when none can be made,
// with errno telling why.
std::string MakeTemporary(const std::string& target, int& fd);

// Gives the open file the precise time of the write as its mtime: a change
// the kernel stamps later carries a clock tick, never this value. True when
// the file system kept it to the nanosecond.
bool StampPrecisely(int fd);
// StampPrecisely, and `after` gets the file's stat that tells whether the
// stamp was kept (one stat serves both). `precise` as StampPrecisely's
// answer; false when that stat failed (errno tells why).
bool StampPreciselyAndStat(int fd, bool& precise, struct stat& after);
