// The generic request: a server section's own URL, Method, Data and HeaderN,
// judged by its StatusStop and StatusOK texts. "Protocol" missing or "http".
#pragma once

#include "update/Protocol.h"

// The protocol of every section without "Protocol".
const TProtocol& GenericProtocol();
