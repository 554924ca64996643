// The lines the HTTP clients' events and answers turn into: which progress
// messages are logged, and the received-data and cookie lines of an answer.
#pragma once

#include <string>
#include <string_view>

#include "log/LogSink.h"

// True when a client's progress message `status` is worth a debug line: the
// timer's and the per-line reading and writing messages are dropped.
bool ShowsHttpStatus(const std::string& status);

// Writes the level-4 lines of an answer: "[<section>] data rcvd.: <body>"
// when `body` is not empty (its line breaks dropped with `stripLineBreaks`,
// else escaped) and "[<section>] set cookie: <cookie>" when a cookie came.
void LogReceivedData(TLogSink& log, const std::string& section, std::string_view body,
                     const std::string& cookie, bool stripLineBreaks);
