// "Protocol=rfc2136": DNS UPDATE signed with TSIG, on the provider seam.
#pragma once

#include "update/Protocol.h"

// The protocol of the sections with "Protocol=rfc2136".
const TProtocol& Rfc2136Protocol();

// The address families the INI file has a source for ([Source], [Source1],
// ... with their "Family"), as kFamily4 and kFamily6 bits.
unsigned SourceFamilies(const TIniFile& ini);
