// The sections of the INI file by their role: the source sections in the
// order they are visited, the address family each gives, and the [Status]
// keys that hold each family's address.
#pragma once

#include <string>

#include "config/IniFile.h"

// The [Status] keys of an address family: its address and its change time.
struct TAddressKeys {
  const char* Address;
  const char* Changed;
};
TAddressKeys AddressKeys(int family);

// "Source" for 0, "Source1", "Source2", ... for the numbered source sections.
std::string SourceSectionName(int number);
// The address family (4 or 6) a source section gives; anything but 6 is 4.
int SourceFamilyOf(const TIniFile& ini, const std::string& section);
