// The table of known INI keys and the name rules used to look them up.
#include "service/IniKeys.h"

#include <algorithm>

namespace {

bool KeyMatches(const TKeySpec& spec, const std::string& key) {
  return SameName(key, spec.Name) || (spec.Numbered && NumberAfter(key, spec.Name) > 0);
}

// The keys read as numbers, with the default a text that is no number gives.
constexpr TNumberSpec kNumbers[] = {
    {"Source", "Interval", 0, " and stop at once"},
    {"Source", "StartDelay", 0, ""},
    {"Source", "Log", 0, " and write no log"},
    {"Source", "Count", 1, ""},
    {"Source", "ProxyPort", 0, ""},
    {"Source", "Timeout", 15, ""},
    {"Source", "Family", 4, ""},
    {"Source", "AllowPrivate", 0, ""},
    {"SourceN", "Count", 1, ""},
    {"SourceN", "ProxyPort", 0, ""},
    {"SourceN", "Timeout", 15, ""},
    {"SourceN", "Family", 4, ""},
    {"SourceN", "AllowPrivate", 0, ""},
    {"Srv", "ProxyPort", 0, ""},
    {"Srv", "Timeout", 60, ""},
    {"Srv", "MinInterval", 0, ""},
    {"Srv", "MaxInterval", 0, ""},
};

}  // namespace

// The known keys. Add a key here and /CHECK knows it.
const std::vector<TSectionSpec>& KnownSections() {
  static const std::vector<TSectionSpec> table = {
      {"Source",
       false,
       {{"Interval", false},
        {"StartDelay", false},
        {"Log", false},
        {"URL", true},
        {"Prefix", false},
        {"Count", false},
        {"File", false},
        {"Proxy", false},
        {"ProxyPort", false},
        {"Timeout", false},
        {"User", false},
        {"Pass", false},
        {"CAFile", false},
        {"CertSHA256", false},
        {"Contact", false},
        {"Hook", false},
        {"Family", false},
        {"Interface", false},
        {"AllowPrivate", false}}},
      {"Source",
       true,
       {{"URL", true},
        {"Prefix", false},
        {"Count", false},
        {"File", false},
        {"Proxy", false},
        {"ProxyPort", false},
        {"Timeout", false},
        {"User", false},
        {"Pass", false},
        {"CAFile", false},
        {"CertSHA256", false},
        {"Family", false},
        {"Interface", false},
        {"AllowPrivate", false}}},
      {"Status",
       false,
       {{"LastIP", false}, {"Changed", false}, {"LastIP6", false}, {"Changed6", false}}},
      {"Srv", true, {{"URL", false},         {"User", false},        {"Pass", false},
                     {"Proxy", false},       {"ProxyPort", false},   {"Timeout", false},
                     {"MinInterval", false}, {"MaxInterval", false}, {"StatusOK", true},
                     {"LastAttmpt", false},  {"LastUpdate", false},  {"CAFile", false},
                     {"CertSHA256", false},  {"Method", false},      {"Data", false},
                     {"ContentType", false}, {"Header", true},       {"StatusStop", true},
                     {"Held", false},        {"HeldFor", false}}},
  };
  return table;
}

long NumberAfter(const std::string& name, const std::string& family) {
  if (name.size() <= family.size() || !SameName(name.substr(0, family.size()), family)) return -1;
  std::string digits = name.substr(family.size());
  if (digits[0] == '0' || digits.size() > 9) return -1;
  for (char c : digits)
    if (c < '0' || c > '9') return -1;
  return std::stol(digits);
}

const TSectionSpec* SectionSpecOf(const std::string& section) {
  for (const auto& spec : KnownSections()) {
    if (spec.Numbered ? NumberAfter(section, spec.Name) > 0 : SameName(section, spec.Name))
      return &spec;
  }
  return nullptr;
}

std::string KeyFamilyOf(const std::string& section) {
  const TSectionSpec* spec = SectionSpecOf(section);
  if (spec == nullptr) return "";
  return spec->Numbered && std::string(spec->Name) == "Source" ? "SourceN" : spec->Name;
}

std::vector<std::string> KeyNamesOf(const TSectionSpec& spec) {
  std::vector<std::string> names;
  for (const auto& key : spec.Keys) names.push_back(key.Name);
  return names;
}

const TNumberSpec* NumberKeySpec(const std::string& family, const std::string& key) {
  for (const auto& spec : kNumbers)
    if (family == spec.Family && SameName(key, spec.Key)) return &spec;
  return nullptr;
}

bool IsKnownSection(const std::string& section) { return SectionSpecOf(section) != nullptr; }

bool IsKnownKey(const std::string& section, const std::string& key) {
  const TSectionSpec* spec = SectionSpecOf(section);
  if (spec == nullptr) return false;
  for (const auto& k : spec->Keys)
    if (KeyMatches(k, key)) return true;
  return false;
}
