// The program's version, compiled in from the one place that holds it: the
// project() line of CMakeLists.txt (ZELVO_VERSION).
#pragma once

#ifndef ZELVO_VERSION
#error "ZELVO_VERSION comes from CMake (project VERSION)"
#endif

constexpr const char* kFileVersion = ZELVO_VERSION;
// Contact address sent in the "From" and "User-Agent" headers of updates.
constexpr const char* kContactAddress = "zelvo@users.noreply.github.com";
