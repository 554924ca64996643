// "Protocol=rfc2136": DNS UPDATE signed with TSIG, on the provider seam.
#pragma once

#include "update/Protocol.h"

// The protocol of the sections with "Protocol=rfc2136".
const TProtocol& Rfc2136Protocol();
