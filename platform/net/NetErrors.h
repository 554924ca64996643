// The texts of the transport failures that one place raises and another
// recognises: the retry rule of the sources and the update pass compare
// against these, never against a second spelling.
#pragma once

// The host name gave no address (or there was no host to look up).
constexpr char kNullRemoteAddress[] = "Null Remote Address";
// A text body cut off by a time limit; the part received is kept in Body.
constexpr char kSocketCaptureAborted[] = "Socket capture aborted";
// The same for a body written to a file.
constexpr char kSocketSendAborted[] = "Socket send aborted";
