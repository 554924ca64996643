// The INI check: rules over the listed entries of the file, judged against
// the table of known keys (numbers, comments, names, gaps, URL formats, stamps,
// credentials in clear) and over the file (owner, mode, CAFile, Hook).
#include "service/Check.h"
#include "service/CheckSecrets.h"

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <unordered_map>

#include "config/IniFile.h"
#include "config/IniNames.h"
#include "config/IniText.h"
#include "config/SecretKey.h"
#include "config/SectionSecrets.h"
#include "config/TimeStamp.h"
#include "platform/base/Exception.h"
#include "platform/base/Files.h"
#include "platform/host/Process.h"
#include "platform/net/HttpServer.h"
#include "platform/net/TlsConnection.h"
#include "service/Hook.h"
#include "service/IniKeys.h"
#include "service/IniPath.h"
#include "update/HostAddress.h"
#include "update/Protocol.h"
#include "update/UpdateRequest.h"
#include "update/UrlFormat.h"

namespace {

// Case-blind edit distance by the single-row method: row[j] holds the cost of turning the first i
// letters of a into the first j of b, so memory grows with b alone. For example, "Intervall"
// against "Interval" gives 1 (one deletion) and "pas" against "Pass" gives 1 (one insertion, since
// case is ignored).
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  // Row zero: turning an empty prefix of a into j letters of b takes j insertions.
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal keeps the previous row's value at j-1 before row[j-1] is overwritten, because the
    // substitution step below needs the old value.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = LowerAscii(a[i - 1]) == LowerAscii(b[j - 1]) ? 0 : 1;
      // The cheapest of deleting a letter of a (row[j] + 1), inserting a letter of b (row[j-1] +
      // 1), or keeping or substituting the current pair (diagonal + cost).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The two calls differ only in their fallback. A text that falls back gives INT_MIN in one call
// and INT_MAX in the other, so equal results mean the text itself was read as a number.
bool IsNumber(const std::string& text) {
  return StrToIntDef(text, INT_MIN) == StrToIntDef(text, INT_MAX);
}

// Where the first comment mark of `value` starts (with the blank before it);
// npos when it has none.
size_t CommentMark(const std::string& value) {
  size_t first = std::string::npos;
  // npos is the largest size_t, so the minimum is the earliest mark found. In "abc ;x #y", " ;" is
  // at 3 and " #" at 6, so the result is 3. A mark without a blank before it, as in "a;b", is not
  // counted.
  for (const char* mark : {" ;", "\t;", " #", "\t#"}) first = std::min(first, value.find(mark));
  return first;
}

bool LooksLikeComment(const std::string& value) { return CommentMark(value) != std::string::npos; }

// Keys whose values are secrets, or may carry one (a URL's credentials),
// and so are never printed whole.
bool HoldsSecret(const std::string& written) {
  // "PassFile", "TokenFile", ... name a secret as well.
  const std::string fileOf = SecretKeyOfFileKey(written);
  // For a File form such as "PassFile", the judgement is made on the secret key it names, so it is
  // masked like Pass itself.
  const std::string& key = fileOf.empty() ? written : fileOf;
  return SameName(key, IniName::Pass) || SameName(key, IniName::Data) ||
         SameName(key, IniName::URL) || NumberAfter(key, IniName::URL) > 0 ||
         NumberAfter(key, IniName::Header) > 0 || SameName(key, IniName::Token) ||
         SameName(key, IniName::Secret) || SameName(key, IniName::ListenToken);
}

// Walks the listed entries in file order, tracking the current section and its keys, then runs the
// whole-file checks. Findings collect in findings_ and leave Run sorted by line.
class TChecker {
 public:
  // Members initialize in declaration order (content_, index_, entries_), so index_ is built from
  // the stored copy. IndexFirstKeys runs last because it takes pointers into entries_, and
  // entries_ must not change size afterwards.
  explicit TChecker(const std::string& content)
      : content_(content), index_(IndexSections(content_)), entries_(IniListEntries(content)) {
    IndexFirstKeys();
  }

  std::vector<TFinding> Run() {
    for (const auto& e : entries_) {
      if (e.IsSection) {
        CheckSection(e);
      } else if (FirstOfItsKind(e)) {
        CheckKey(e);
      }
    }
    CheckServerGap();
    CheckNumberedKeyGaps();
    CheckProtocols();
    std::stable_sort(findings_.begin(), findings_.end(),
                     [](const TFinding& a, const TFinding& b) { return a.Line < b.Line; });
    return findings_;
  }

 private:
  void Add(TSeverity severity, int line, const std::string& text) {
    findings_.push_back({severity, line, text});
  }

  // Only the first section of a name and its first line of a key count.
  bool FirstOfItsKind(const TIniEntry& e) {
    // current_ is empty inside a repeated section, so that section's keys fail here and are
    // skipped silently, because the section itself was already reported.
    if (LowerAscii(e.Section) != current_) return false;
    // A second line of the same key (case-blind) in one section is reported once per extra line
    // and left unchecked.
    if (!keys_.insert(LowerAscii(e.Key)).second) {
      Add(TSeverity::Warning, e.Line,
          Tag(e) + " is given twice in its section: only the first is read");
      return false;
    }
    return true;
  }

  void CheckSection(const TIniEntry& e) {
    std::string lower = LowerAscii(e.Section);
    if (!sections_.insert(lower).second) {
      Add(TSeverity::Warning, e.Line,
          "[" + e.Section + "] appears again: only its first appearance is read");
      // Clearing current_ makes FirstOfItsKind reject every key line until the next new section.
      current_.clear();
      return;
    }
    current_ = lower;
    // Duplicate detection for keys starts afresh in each new section.
    keys_.clear();
    if (IsKnownSection(e.Section)) return;
    // Candidate names for the hint. When the name holds digits but is no valid Srv name, a SrvN
    // built from those digits is added: "[Server03]" adds "Srv3", since stol drops the leading
    // zero.
    std::vector<std::string> names = {IniName::Source, IniName::Status,
                                      IniName::Srv + std::string("1")};
    long n = NumberAfter(e.Section, IniName::Srv);
    std::string digits;
    for (char c : e.Section)
      if (IsDigit(c)) digits += c;
    if (!digits.empty() && n < 0) names.push_back(IniName::Srv + std::to_string(std::stol(digits)));
    // Empty when every candidate is too far away; the message then says the section is never read.
    std::string hint = NearestName(e.Section, names);
    Add(TSeverity::Warning, e.Line,
        "unknown section [" + e.Section + "]" +
            (hint.empty() ? std::string(": it is never read") : ": did you mean [" + hint + "]?"));
  }

  // Unknown keys get a hint from their own section's key names and no further checks. Known keys
  // go through every check whose key name or section family matches, and several can apply to one
  // line.
  void CheckKey(const TIniEntry& e) {
    const TSectionSpec* spec = SectionSpecOf(e.Section);
    if (spec == nullptr) return;  // the section was reported
    if (!IsKnownKey(e.Section, e.Key)) {
      std::string hint = NearestName(e.Key, KeyNamesOf(*spec));
      Add(TSeverity::Warning, e.Line,
          "[" + e.Section + "] unknown key \"" + e.Key + "\"" +
              (hint.empty() ? std::string(": it is never read")
                            : ": did you mean \"" + hint + "\"?"));
      return;
    }
    std::string family = KeyFamilyOf(e.Section);
    // Number keys are judged as numbers; a comment behind them is named in CheckNumber's message
    // instead of in a separate comment finding.
    if (const TNumberSpec* number = NumberKeySpec(family, e.Key)) {
      CheckNumber(e, *number);
    } else if (LooksLikeComment(e.Value)) {
      CheckComment(e);
    }
    CheckRequestSetting(e);
    if (family == IniName::Srv && SameName(e.Key, IniName::URL)) CheckUrlFormat(e);
    // Data is a format like URL, and it is also sent only with some methods.
    if (family == IniName::Srv && SameName(e.Key, IniName::Data)) {
      CheckUrlFormat(e);
      CheckDataIsSent(e);
    }
    if (family == IniName::Srv) CheckHostSuffix(e);
    if (SameName(e.Key, IniName::LastAttmpt) || SameName(e.Key, IniName::LastUpdate) ||
        (family == IniName::Status &&
         (SameName(e.Key, IniName::Changed) || SameName(e.Key, IniName::Changed6))))
      CheckStamp(e);
    if (SameName(e.Key, IniName::URL) || NumberAfter(e.Key, IniName::URL) > 0)
      CheckClearCredentials(e);
    // Only File-form keys yield a non-empty key here, e.g. "PassFile" gives "Pass", which is then
    // checked against Pass itself.
    if (const std::string key = SecretKeyOfFileKey(e.Key); !key.empty()) CheckBothForms(e, key);
  }

  // A bad Interval is an error and any other bad number a warning. "Interval=60 ; minutes" is not
  // a number because the comment is part of the value, and "Interval=0" is an error because the
  // service stops at once.
  void CheckNumber(const TIniEntry& e, const TNumberSpec& spec) {
    const bool interval = std::string(spec.Key) == IniName::Interval;
    if (!IsNumber(e.Value)) {
      std::string comment =
          LooksLikeComment(e.Value) ? " (a comment behind a value is part of the value)" : "";
      Add(interval ? TSeverity::Error : TSeverity::Warning, e.Line,
          Tag(e) + " \"" + e.Value + "\" is not a number: the service would read " +
              std::to_string(spec.Default) + spec.Effect + comment);
    } else if (interval && StrToIntDef(e.Value, 0) < 1) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " is " + e.Value +
              ": the service would stop at once (\"Zero Interval set - "
              "Execution terminated\")");
    }
  }

  // A secret is never printed: of such a value only what follows the comment
  // mark is shown.
  void CheckComment(const TIniEntry& e) {
    // CheckComment is called only when LooksLikeComment is true, so CommentMark is never npos
    // here. For a Pass of "abc ; old", the finding shows "... ; old" at the end of its value.
    const std::string shown = HoldsSecret(e.Key) ? "\"..." + e.Value.substr(CommentMark(e.Value)) +
                                                       "\" at the end of its value"
                                                 : "\"" + e.Value + "\"";
    Add(TSeverity::Warning, e.Line,
        Tag(e) + " " + shown +
            " looks like it holds a comment: the service reads all of it (put comments on a "
            "line of their own)");
  }

  // Settings that make every request of the section fail: the service would
  // run, but this section's requests would never be sent.
  void CheckRequestSetting(const TIniEntry& e) {
    // Runs on every known key; each test below checks the key's own name.
    const std::string never = ": the request would never be sent";
    std::string method;
    if (SameName(e.Key, IniName::Method) && !ParseMethod(e.Value, method)) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " \"" + e.Value + "\" is none of GET, POST, PUT, PATCH, DELETE" + never +
              " (\"UPDATE [" + e.Section + "] failed - invalid method " + e.Value + "\")");
    }
    // An empty header value is left to CheckKeyGap, where it ends the header list.
    if (NumberAfter(e.Key, IniName::Header) > 0 && !e.Value.empty()) {
      const std::string problem = HeaderLineProblem(e.Value);
      if (!problem.empty()) {
        Add(TSeverity::Error, e.Line,
            Tag(e) + " is no header line the service sends: " + problem + never + " (\"UPDATE [" +
                e.Section + "] failed - invalid header line " + e.Key + "\")");
      }
    }
    if (SameName(e.Key, IniName::CertSHA256) && !e.Value.empty() &&
        !ParseCertFingerprint(e.Value)) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " is no SHA-256 fingerprint (64 hex digits, colons allowed)" + never);
    }
    // Only negative values are reported; 0 is valid and waits without limit.
    if (SameName(e.Key, IniName::Timeout) && IsNumber(e.Value) && StrToIntDef(e.Value, 0) < 0) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " is " + e.Value + ": a negative time limit" + never +
              " (\"Invalid time limit\"; 0 waits without limit)");
    }
    // Without a Proxy the port is never read.
    if (SameName(e.Key, IniName::ProxyPort) && IsNumber(e.Value) &&
        !ValueOf(e.Section, IniName::Proxy).empty()) {
      // For example, 70000 or -1 is reported here.
      const long port = StrToIntDef(e.Value, 0);
      if (port < 0 || port > 65535) {
        Add(TSeverity::Error, e.Line,
            Tag(e) + " is " + e.Value + ", outside 1-65535" + never +
                " through the proxy (\"Invalid proxy port " + std::to_string(port) + "\")");
      }
    }
  }

  // The format as the update expands it: the IPv4 and the IPv6 address.
  void CheckUrlFormat(const TIniEntry& e) {
    // The expanded text is thrown away: only whether ExpandFormat throws matters. The sample
    // addresses are in the IPv4 and IPv6 documentation ranges.
    try {
      (void)ExpandFormat(e.Value, {"192.0.2.1", "2001:db8::1"});
    } catch (const Exception& ex) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + ": " + ex.what() +
              ": the service would stop at the first update of this server (write \"%%\" for a "
              "literal \"%\")");
    }
  }

  // A body is sent with POST, PUT and PATCH only.
  void CheckDataIsSent(const TIniEntry& e) {
    // The method is compared in lower case but quoted as written. An invalid method is reported by
    // CheckRequestSetting and is not warned about here.
    const std::string written = ValueOf(e.Section, IniName::Method);
    const std::string method = LowerAscii(written);
    if (method.empty() || method == "get" || method == "delete") {
      Add(TSeverity::Warning, e.Line,
          Tag(e) + " is not sent with Method " + (method.empty() ? "GET (the default)" : written) +
              ": only POST, PUT and PATCH send a body");
    }
  }

  // "HostId6" must read as a suffix and "PrefixLength6" lie in 48 to 64;
  // either fault keeps the server from publishing any IPv6 address.
  void CheckHostSuffix(const TIniEntry& e) {
    // Called for every key of a Srv section; each test names its key, so for other keys only the
    // lookups run.
    TIPv6Bytes id{};
    if (SameName(e.Key, IniName::HostId6) && !ParseHostId6(e.Value, id)) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " \"" + e.Value +
              "\" is no IPv6 suffix (\"::1234:5678:9abc:def0\") or MAC address "
              "(\"mac:aa:bb:cc:dd:ee:ff\"): the server would publish no IPv6 address");
    } else if (SameName(e.Key, IniName::HostId6) && !IsHostAddress6(JoinPrefix6({0x20}, id, 64))) {
      // The interface identifier comes from the suffix alone at every length.
      Add(TSeverity::Error, e.Line,
          Tag(e) + " \"" + e.Value +
              "\" gives a reserved interface identifier (all zeros is the subnet's router "
              "anycast address): the server would publish no IPv6 address");
    }
    const std::string protocol = LowerAscii(ValueOf(e.Section, IniName::Protocol));
    // The masks of URL and Data are ORed, so naming the IPv6 argument in either one is enough to
    // silence the warning below.
    const unsigned named = FormatArguments(ValueOf(e.Section, IniName::URL)) |
                           FormatArguments(ValueOf(e.Section, IniName::Data));
    // The warning applies only when the protocol is empty or http; other protocols are left out.
    if (SameName(e.Key, IniName::HostId6) && (protocol.empty() || protocol == "http") &&
        (named & 2u) == 0) {
      Add(TSeverity::Warning, e.Line,
          Tag(e) +
              " has no effect: URL and Data name no IPv6 address (write %1:s where the "
              "host's address goes)");
    }
    // The IsNumber test below keeps the default from being judged. For example, 47 or 65 is an
    // error and 56 passes.
    const int length = StrToIntDef(e.Value, IniDefault::PrefixLength6);
    if (SameName(e.Key, IniName::PrefixLength6) && IsNumber(e.Value) &&
        (length < kMinPrefixLength6 || length > kMaxPrefixLength6)) {
      Add(TSeverity::Error, e.Line,
          Tag(e) + " is " + e.Value +
              ": it must be 48 to 64 (the length of the delegated prefix); the server would "
              "publish no IPv6 address");
    }
  }

  // Any parse result other than Ok is an error, because the service stops when it reads a bad
  // stamp.
  void CheckStamp(const TIniEntry& e) {
    double value = 0;
    if (DecodeTimeStamp(e.Value, value) == TStampParse::Ok) return;
    Add(TSeverity::Error, e.Line,
        Tag(e) + " \"" + e.Value +
            "\" is no time stamp \"yyyy.mm.dd hh:nn:ss\": the service would stop when it reads it "
            "(delete the key to reset it)");
  }

  // A key's value as the service reads it: through the section index and
  // key maps of config/IniText.h, so the first appearance of a section and
  // the first line of a key count, here as in the cycle and /STATUS.
  std::string ValueOf(const std::string& section, const std::string& key) const {
    // Each section's key map is built on its first look-up and cached by lower-case name, hence
    // the mutable map in a const method. A missing key and an empty one both give "".
    const std::string name = LowerAscii(section);
    auto it = keyMaps_.find(name);
    if (it == keyMaps_.end())
      it = keyMaps_.emplace(name, IndexedSectionKeys(content_, index_, name)).first;
    const auto found = it->second.find(std::string_view(key));
    return found != it->second.end() ? found->second : "";
  }

  // A secret-capable key given in the INI file or by its File form.
  bool Given(const std::string& section, const std::string& key) const {
    // For example, Pass counts as given when either Pass or PassFile has a value.
    return !ValueOf(section, key).empty() || !ValueOf(section, key + IniName::FileSuffix).empty();
  }

  // A key and its File form in one section: the request is not sent.
  void CheckBothForms(const TIniEntry& e, const std::string& key) {
    // Called for the File key, so the finding sits on that line. PassFile=x together with Pass=y
    // is an error; an empty value on either side is not.
    if (e.Value.empty() || ValueOf(e.Section, key).empty()) return;
    Add(TSeverity::Error, e.Line,
        "[" + e.Section + "] " + key + " and " + e.Key +
            " are both given: the request would not be sent (keep one)");
  }

  void CheckClearCredentials(const TIniEntry& e) {
    std::string url = LowerAscii(e.Value);
    if (url.empty() || url.rfind("https://", 0) == 0) return;
    bool basic = Given(e.Section, IniName::User) && Given(e.Section, IniName::Pass);
    if (basic) {
      Add(TSeverity::Warning, e.Line,
          Tag(e) + " is plain http://: User and Pass of [" + e.Section +
              "] go over the network in clear (use https://)");
    }
    // The URL is already lower-cased, so the name is reported in lower case.
    std::string name = SecretNameInQuery(url);
    if (!name.empty()) {
      Add(TSeverity::Warning, e.Line,
          Tag(e) + " is plain http:// with \"" + name +
              "\" in its query: the secret goes over the network in clear (use https://)");
    }
  }

  // Each server section's protocol, and what that protocol says of its settings.
  void CheckProtocols() {
    // seen keeps each server section to one pass, at its first appearance; non-server sections and
    // SrvN with N <= 0 are skipped.
    std::set<std::string> seen;
    for (const auto& e : entries_) {
      if (!e.IsSection || NumberAfter(e.Section, IniName::Srv) <= 0 ||
          !seen.insert(LowerAscii(e.Section)).second)
        continue;
      const std::string name = ValueOf(e.Section, IniName::Protocol);
      const TProtocol* protocol = FindProtocol(name);
      if (protocol == nullptr) {
        // LineOf gives 0 when Protocol is not written, and FindingLine then prints no line.
        Add(TSeverity::Error, LineOf(e.Section, IniName::Protocol),
            "[" + e.Section + "] Protocol \"" + name +
                "\" is unknown: the service would not update this server (\"UPDATE [" + e.Section +
                "] failed - unknown protocol " + name + "\"); known: " + ProtocolNames());
        continue;
      }
      // /CHECK reads no secret file or variable: a Token or Secret given by
      // its File form or "${NAME}" stands in as a valid (Base64) value.
      const auto valueOf = [&](const std::string& key) {
        const std::string value = ValueOf(e.Section, key);
        const bool fromOutside =
            (SameName(key, IniName::Token) || SameName(key, IniName::Secret)) &&
            (!EnvironmentReference(value).empty() || (value.empty() && Given(e.Section, key)));
        return fromOutside ? std::string("AAAA") : value;
      };
      for (const auto& problem : protocol->Problems(valueOf))
        Add(TSeverity::Error, e.Line, "[" + e.Section + "] " + problem);
    }
  }

  // The line of the key as the service reads it (0 when it is not there).
  int LineOf(const std::string& section, const std::string& key) const {
    // Uses the first-appearance key lines, so the line reported is the one the service reads, or 0
    // when the key is absent.
    const auto found = firstKeys_.find(LowerAscii(section));
    if (found == firstKeys_.end()) return 0;
    for (const TIniEntry* e : found->second)
      if (SameName(e->Key, key)) return e->Line;
    return 0;
  }

  // The server pass stops at the first missing (or keyless) [SrvN].
  void CheckServerGap() {
    // Only the first section of each number is kept. end climbs from 1 while SrvN exists and has
    // keys. With Srv1, Srv2 and Srv4, end stops at 3 and Srv4 is reported as beyond a missing
    // Srv3. If Srv2 has no keys, end stops at 2: Srv2 is not reported, but Srv3 and Srv4 are ("has
    // no keys").
    std::map<long, const TIniEntry*> servers;
    for (const auto& e : entries_) {
      long n = e.IsSection ? NumberAfter(e.Section, IniName::Srv) : -1;
      if (n > 0 && servers.find(n) == servers.end()) servers[n] = &e;
    }
    long end = 1;
    while (servers.count(end) != 0 && SectionHasKeys(servers[end]->Section)) ++end;
    for (const auto& [n, e] : servers) {
      if (n <= end) continue;
      std::string why = servers.count(end) != 0 ? "has no keys" : "is missing";
      Add(TSeverity::Warning, e->Line,
          "[" + e->Section + "] is never visited: the server list ends at [Srv" +
              std::to_string(end) + "], which " + why);
    }
  }

  bool SectionHasKeys(const std::string& section) const {
    return IndexedSectionHasKeys(content_, index_, section);
  }

  // Numbered key lists (URL1.., StatusOK1.., Header1..) end at the first
  // missing or empty number.
  void CheckNumberedKeyGaps() {
    // sections_ holds lower-case names of first appearances, so each section's numbered lists are
    // checked once.
    for (const auto& section : sections_) {
      const TSectionSpec* spec = SectionSpecOf(section);
      if (spec == nullptr) continue;
      for (const auto& key : spec->Keys)
        if (key.Numbered) CheckKeyGap(section, key.Name);
    }
  }

  // Works like CheckServerGap on key numbers. With URL1=a, URL2= and URL3=b, end stops at 2 and
  // URL3 is reported. A File form counts with the value of its path, so Header2File=/x keeps the
  // list going past 2.
  void CheckKeyGap(const std::string& section, const std::string& family) {
    std::map<long, const TIniEntry*> keys;
    const auto found = firstKeys_.find(LowerAscii(section));
    if (found == firstKeys_.end()) return;
    for (const TIniEntry* e : found->second) {
      // "Header2File" gives "Header2" as well.
      const std::string fileOf = SecretKeyOfFileKey(e->Key);
      long n = NumberAfter(fileOf.empty() ? e->Key : fileOf, family);
      // The first line of each number is kept; any later duplicate was already reported by
      // FirstOfItsKind.
      if (n > 0 && keys.find(n) == keys.end()) keys[n] = e;
    }
    long end = 1;
    while (keys.count(end) != 0 && !keys[end]->Value.empty()) ++end;
    for (const auto& [n, e] : keys) {
      if (n <= end) continue;
      Add(TSeverity::Warning, e->Line,
          "[" + e->Section + "] " + e->Key + " is never read: the list ends at " + family +
              std::to_string(end) + ", which is missing or empty");
    }
  }

  // The key lines of each section's first appearance (by its lower-case
  // name), in file order, built once so that every look-up reads one
  // section, never the whole file: /CHECK stays linear in the size of the file.
  void IndexFirstKeys() {
    // first starts false, so key lines before any section header are left out of the index.
    std::set<std::string> opened;
    bool first = false;
    for (const auto& e : entries_) {
      const std::string lower = LowerAscii(e.Section);
      if (e.IsSection) {
        first = opened.insert(lower).second;
        continue;
      }
      if (first) firstKeys_[lower].push_back(&e);
    }
  }

  // index_ and the key maps are built from this member, not from the constructor's argument.
  std::string content_;
  std::vector<TIniSection> index_;  // the service's index of content_
  std::vector<TIniEntry> entries_;
  // Pointers into entries_, grouped by lower-case section name.
  std::map<std::string, std::vector<const TIniEntry*>> firstKeys_;
  // The keys of each section read so far, as the service's key maps hold them.
  mutable std::map<std::string, TIniKeyMap> keyMaps_;
  std::vector<TFinding> findings_;
  std::set<std::string> sections_;  // lower case, in no order
  std::set<std::string> keys_;      // of the current section
  std::string current_;             // lower case; "" inside a repeated section
};

void CheckFileAccess(const std::string& path, unsigned serviceUser, std::vector<TFinding>& out) {
  TFileFacts facts = InspectFile(path);
  if (IsReadableByOthers(path)) {
    out.push_back({TSeverity::Warning, 0,
                   "INI file can be read by other users, but it holds passwords and tokens "
                   "(chmod 600)"});
  }
  if (facts.Exists && facts.Owner != serviceUser) {
    out.push_back({TSeverity::Error, 0,
                   "INI file belongs to user " + std::to_string(facts.Owner) +
                       ", not to the service's user " + std::to_string(serviceUser) +
                       ": the service could not write its state to it (\"Unable to write to " +
                       path + "\")"});
  }
}

// Reads every listed line, including repeated sections and keys, unlike TChecker. Values are
// resolved beside the INI file, so relative paths are taken from its directory.
void CheckReferencedFiles(const std::string& content, const std::string& iniPath,
                          unsigned serviceUser, std::vector<TFinding>& out) {
  for (const auto& e : IniListEntries(content)) {
    if (e.IsSection || e.Value.empty()) continue;
    std::string file = PathBesideFile(iniPath, e.Value);
    if (SameName(e.Key, IniName::CAFile) && !CanReadFile(file)) {
      out.push_back({TSeverity::Warning, e.Line, Tag(e) + " \"" + e.Value + "\" cannot be read"});
    } else if (SameName(e.Key, IniName::CAFile)) {
      std::string pem;
      // A CAFile that CanReadFile passes but ReadRegularFile cannot read leaves why empty, and
      // nothing is reported.
      const std::string why = ReadRegularFile(file, pem) ? CaFileProblem(pem) : "";
      if (!why.empty())
        out.push_back({TSeverity::Warning, e.Line, Tag(e) + " \"" + e.Value + "\" " + why});
    }
    if (SameName(e.Key, IniName::Hook) && SameName(e.Section, IniName::Source)) {
      std::string why;
      bool missing = false;
      const TProgramFile hook = OpenCheckedHook(file, serviceUser, why, missing);
      // A missing hook replaces whatever why OpenCheckedHook gave with a plain "it does not
      // exist".
      if (missing) why = "it does not exist";
      if (!hook.IsOpen()) {
        out.push_back(
            {TSeverity::Warning, e.Line, Tag(e) + " \"" + e.Value + "\" would not run: " + why});
      }
    }
  }
}

// [Source] Listen as the service would take it: a value it cannot listen on,
// or an address other than loopback without ListenToken, is named.
void CheckListen(const std::string& content, std::vector<TFinding>& out) {
  // Scans every [Source] line. The last non-empty Listen wins, and ListenToken counts in any form
  // SecretNamesKey accepts. listen points into the local entries, which lives until the end of the
  // function.
  bool haveToken = false;
  const TIniEntry* listen = nullptr;
  const std::vector<TIniEntry> entries = IniListEntries(content);
  for (const auto& e : entries) {
    if (e.IsSection || !SameName(e.Section, IniName::Source)) continue;
    if (SecretNamesKey(e.Key, IniName::ListenToken) && !e.Value.empty()) haveToken = true;
    if (SameName(e.Key, IniName::Listen) && !e.Value.empty()) listen = &e;
  }
  if (listen == nullptr) return;
  TListenAddress spec;
  std::string error;
  if (!ParseListenAddress(listen->Value, spec, error)) {
    out.push_back({TSeverity::Warning, listen->Line,
                   Tag(*listen) + " \"" + listen->Value + "\": " + error +
                       ": the service would start no listener"});
  } else if (!spec.Loopback && !haveToken) {
    out.push_back({TSeverity::Warning, listen->Line,
                   Tag(*listen) + " \"" + listen->Value +
                       "\" is no loopback address and [Source] ListenToken is empty: the "
                       "service would start no listener"});
  }
}

}  // namespace

// Ties keep the earlier candidate because the comparison is strict. For example, "Intervall"
// against "Interval" is distance 1 < 9, which gives a hint. A name of two letters at distance 2
// from every candidate, an empty name, or an empty candidate list gives "".
std::string NearestName(const std::string& name, const std::vector<std::string>& candidates) {
  std::string best;
  size_t bestDistance = SIZE_MAX;
  for (const auto& c : candidates) {
    size_t d = Distance(name, c);
    if (d < bestDistance) {
      bestDistance = d;
      best = c;
    }
  }
  // Far from every name (more edits than letters kept): no guess.
  return bestDistance < name.size() ? best : "";
}

// A fresh checker per call, since Run neither resets sections_ and keys_ nor clears its findings.
std::vector<TFinding> CheckIniText(const std::string& content) { return TChecker(content).Run(); }

std::string Tag(const TIniEntry& e) { return "[" + e.Section + "] " + e.Key; }

// An unreadable file yields that single error and no further checks. Otherwise the findings are
// gathered in a fixed order, and the final stable sort by line keeps file-wide findings first, in
// that order.
std::vector<TFinding> CheckIniFile(const std::string& path, unsigned serviceUser) {
  std::string content;
  if (FileResult read = ReadRegularFile(path, content); !read) {
    return {{TSeverity::Error, 0,
             "INI file " + IniPathText(path) +
                 " cannot be read or is missing: the service would refuse to "
                 "start (" +
                 IniReadFailure(read) + ")"}};
  }
  std::vector<TFinding> out;
  bool found = false;
  (void)IniLookup(content, IniName::Source, IniName::Interval, found);
  if (!found) {
    out.push_back({TSeverity::Error, 0,
                   "[Source] Interval is missing: the service would refuse to start (\"INI file "
                   "invalid or not found\")"});
  }
  CheckFileAccess(path, serviceUser, out);
  for (auto& finding : CheckIniText(content)) out.push_back(finding);
  for (auto& finding : CheckIniUse(content)) out.push_back(finding);
  CheckReferencedFiles(content, path, serviceUser, out);
  for (auto& finding : CheckSecretSources(content, path, serviceUser)) out.push_back(finding);
  CheckListen(content, out);
  std::stable_sort(out.begin(), out.end(),
                   [](const TFinding& a, const TFinding& b) { return a.Line < b.Line; });
  return out;
}

std::string FindingLine(const TFinding& f) {
  std::string severity = f.Severity == TSeverity::Error ? "error: " : "warning: ";
  return (f.Line > 0 ? "line " + std::to_string(f.Line) + ": " : std::string()) + severity + f.Text;
}

std::string CheckSummary(const std::string& path, const std::vector<TFinding>& findings) {
  const long errors =
      static_cast<long>(std::count_if(findings.begin(), findings.end(), [](const TFinding& f) {
        return f.Severity == TSeverity::Error;
      }));
  // Every finding that is not an error counts as a warning.
  long warnings = static_cast<long>(findings.size()) - errors;
  if (findings.empty()) return path + ": no problems found";
  // Plural by count: 1 gives "1 error" and 0 gives "0 errors", as in "path: 1 error, 2 warnings:
  // the service would stop or refuse to start".
  auto count = [](long n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
  };
  return path + ": " + count(errors, "error") + ", " + count(warnings, "warning") +
         (errors > 0 ? ": the service would stop or refuse to start" : "");
}

// 2 as soon as one error is found; warnings alone give 0.
int CheckExitCode(const std::vector<TFinding>& findings) {
  for (const auto& f : findings)
    if (f.Severity == TSeverity::Error) return 2;
  return 0;
}
