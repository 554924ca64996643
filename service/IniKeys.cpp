// The table of known INI keys and the name rules used to look them up.
#include "service/IniKeys.h"

#include <algorithm>

#include "config/IniNames.h"
#include "config/SecretKey.h"

namespace {

bool KeyMatches(const TKeySpec& spec, const std::string& key) {
  return SameName(key, spec.Name) || (spec.Numbered && NumberAfter(key, spec.Name) > 0);
}

// The keys read as numbers, with the default a text that is no number gives.
constexpr TNumberSpec kNumbers[] = {
    {IniName::Source, IniName::Interval, 0, " and stop at once"},
    {IniName::Source, IniName::StartDelay, 0, ""},
    {IniName::Source, IniName::Log, 0, " and write no log"},
    {IniName::Source, IniName::Count, IniDefault::Count, ""},
    {IniName::Source, IniName::ProxyPort, 0, ""},
    {IniName::Source, IniName::Timeout, IniDefault::SourceTimeout, ""},
    {IniName::Source, IniName::Family, IniDefault::Family, ""},
    {IniName::Source, IniName::AllowPrivate, 0, ""},
    {"SourceN", IniName::Count, IniDefault::Count, ""},
    {"SourceN", IniName::ProxyPort, 0, ""},
    {"SourceN", IniName::Timeout, IniDefault::SourceTimeout, ""},
    {"SourceN", IniName::Family, IniDefault::Family, ""},
    {"SourceN", IniName::AllowPrivate, 0, ""},
    {IniName::Srv, IniName::ProxyPort, 0, ""},
    {IniName::Srv, IniName::Timeout, IniDefault::ServerTimeout, ""},
    {IniName::Srv, IniName::MinInterval, 0, ""},
    {IniName::Srv, IniName::MaxInterval, 0, ""},
    {IniName::Srv, IniName::DeferredFor, 0, ""},
    {IniName::Srv, IniName::PrefixLength6, IniDefault::PrefixLength6, ""},
};

// The keys every source section has, [Source] and [Source1], [Source2], ...
std::vector<TKeySpec> SourceKeys() {
  return {{IniName::URL, true},        {IniName::Prefix, false},      {IniName::Count, false},
          {IniName::File, false},      {IniName::Proxy, false},       {IniName::ProxyPort, false},
          {IniName::Timeout, false},   {IniName::User, false},        {IniName::Pass, false},
          {IniName::CAFile, false},    {IniName::CertSHA256, false},  {IniName::Family, false},
          {IniName::Interface, false}, {IniName::AllowPrivate, false}};
}

// [Source] alone: the source keys and the service's own settings.
std::vector<TKeySpec> FirstSourceKeys() {
  std::vector<TKeySpec> keys = {{IniName::Interval, false},   {IniName::StartDelay, false},
                                {IniName::Log, false},        {IniName::Contact, false},
                                {IniName::Hook, false},       {IniName::Listen, false},
                                {IniName::ListenToken, false}};
  const std::vector<TKeySpec> shared = SourceKeys();
  keys.insert(keys.end(), shared.begin(), shared.end());
  return keys;
}

// The server keys the service writes beyond those of the design: the last
// failure, for /STATUS.
std::vector<TSectionSpec> WithServerStateKeys(std::vector<TSectionSpec> table) {
  for (auto& spec : table)
    if (std::string(spec.Name) == IniName::Srv) spec.Keys.push_back({IniName::LastFailure, false});
  return table;
}

// The keys of a server section beyond those of the generic request: the
// deferral, the protocol, and the protocols' settings and state.
std::vector<TSectionSpec> WithServerKeysBeyondTheRequest(std::vector<TSectionSpec> table) {
  const std::vector<TKeySpec> more = {
      {IniName::DeferredUntil, false}, {IniName::DeferredFor, false}, {IniName::Protocol, false},
      {IniName::Token, false},         {IniName::Name, false},        {IniName::Zone, false},
      {IniName::TTL, false},           {IniName::Proxied, false},     {IniName::Create, false},
      {IniName::ZoneId, false},        {IniName::RecordId, false},    {IniName::RecordId6, false}};
  // A host's IPv6 suffix, and the DNS server and TSIG key of rfc2136.
  const std::vector<TKeySpec> hostAndDns = {
      {IniName::HostId6, false}, {IniName::PrefixLength6, false}, {IniName::Published6, false},
      {IniName::Server, false},  {IniName::Key, false},           {IniName::Algorithm, false},
      {IniName::Secret, false}};
  for (auto& spec : table)
    if (std::string(spec.Name) == IniName::Srv)
      spec.Keys.insert(spec.Keys.end(), more.begin(), more.end());
  for (auto& spec : table)
    if (std::string(spec.Name) == IniName::Srv)
      spec.Keys.insert(spec.Keys.end(), hostAndDns.begin(), hostAndDns.end());
  return table;
}

}  // namespace

// The known keys. Add a key here and /CHECK knows it.
const std::vector<TSectionSpec>& KnownSections() {
  static const std::vector<TSectionSpec> table =
      WithServerStateKeys(WithServerKeysBeyondTheRequest({
          {IniName::Source, false, FirstSourceKeys()},
          {IniName::Source, true, SourceKeys()},
          {IniName::Status,
           false,
           {{IniName::LastIP, false},
            {IniName::Changed, false},
            {IniName::LastIP6, false},
            {IniName::Changed6, false}}},
          {IniName::Srv, true, {{IniName::URL, false},         {IniName::User, false},
                                {IniName::Pass, false},        {IniName::Proxy, false},
                                {IniName::ProxyPort, false},   {IniName::Timeout, false},
                                {IniName::MinInterval, false}, {IniName::MaxInterval, false},
                                {IniName::StatusOK, true},     {IniName::LastAttmpt, false},
                                {IniName::LastUpdate, false},  {IniName::CAFile, false},
                                {IniName::CertSHA256, false},  {IniName::Method, false},
                                {IniName::Data, false},        {IniName::ContentType, false},
                                {IniName::Header, true},       {IniName::StatusStop, true},
                                {IniName::Held, false},        {IniName::HeldFor, false}}},
      }));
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
  return spec->Numbered && std::string(spec->Name) == IniName::Source ? "SourceN" : spec->Name;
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
  // "PassFile", "Header2File", ...: the File form of a known key that may hold a secret.
  const std::string secretKey = SecretKeyOfFileKey(key);
  if (!secretKey.empty()) return IsKnownKey(section, secretKey);
  for (const auto& k : spec->Keys)
    if (KeyMatches(k, key)) return true;
  return false;
}
