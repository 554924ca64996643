// The roles of the INI file's sections: source names, families and the
// [Status] keys of each family.
#include "config/Sections.h"

#include "config/IniNames.h"

TAddressKeys AddressKeys(int family) {
  return family == 6 ? TAddressKeys{IniName::LastIP6, IniName::Changed6}
                     : TAddressKeys{IniName::LastIP, IniName::Changed};
}

std::string SourceSectionName(int number) {
  return number == 0 ? std::string(IniName::Source) : IniName::Source + std::to_string(number);
}

int SourceFamilyOf(const TIniFile& ini, const std::string& section) {
  return ini.ReadNumber(section, IniName::Family, IniDefault::Family) == 6 ? 6 : 4;
}
