// The texts of the transport failures spelled once: the place that raises
// one and the tests that expect it use these. Code that tells failures apart
// looks at their kind (TErrorKind), never at these texts.
#pragma once

// The host name gave no address (or there was no host to look up).
constexpr char kNullRemoteAddress[] = "Null Remote Address";
// A text body cut off by a time limit; the part received is kept in Body.
constexpr char kSocketCaptureAborted[] = "Socket capture aborted";
// The same for a body written to a file.
constexpr char kSocketSendAborted[] = "Socket send aborted";
