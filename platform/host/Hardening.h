// Process-wide protections the service sets up before it reads any secret.
#pragma once

// Marks the process not dumpable: no core file is written, and other users'
// processes (even of the same user id) can neither read its memory through
// /proc nor attach a debugger, so the INI's passwords and tokens never land
// on disk in a crash dump. Never fails visibly.
void ForbidCoreDumps();
