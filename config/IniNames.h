// The names of the INI file's sections and keys, the defaults of the keys read
// as numbers, and the few values the steps of a cycle agree on. Every other
// file spells a section or key through these names, never as a raw string.
#pragma once

namespace IniName {

// Sections: the first source, the stored state, and the prefix of the
// numbered source ("Source1", ...) and server ("Srv1", ...) sections.
constexpr char Source[] = "Source";
constexpr char Status[] = "Status";
constexpr char Srv[] = "Srv";

// [Source] only.
constexpr char Interval[] = "Interval";
constexpr char StartDelay[] = "StartDelay";
constexpr char Log[] = "Log";
constexpr char Contact[] = "Contact";
constexpr char Hook[] = "Hook";
constexpr char Listen[] = "Listen";            // the status listener's address
constexpr char ListenToken[] = "ListenToken";  // the bearer token of POST /trigger

// Every source section.
constexpr char URL[] = "URL";  // also "URL1", "URL2", ... (a chain of pages)
constexpr char Prefix[] = "Prefix";
constexpr char Count[] = "Count";
constexpr char File[] = "File";
constexpr char Family[] = "Family";
constexpr char Interface[] = "Interface";
constexpr char AllowPrivate[] = "AllowPrivate";

// The client settings of a source or server section.
constexpr char User[] = "User";
constexpr char Pass[] = "Pass";
constexpr char Proxy[] = "Proxy";
constexpr char ProxyPort[] = "ProxyPort";
constexpr char Timeout[] = "Timeout";
constexpr char CAFile[] = "CAFile";
constexpr char CertSHA256[] = "CertSHA256";

// [Status]: the stored address and its change time, for IPv4 and IPv6.
constexpr char LastIP[] = "LastIP";
constexpr char Changed[] = "Changed";
constexpr char LastIP6[] = "LastIP6";
constexpr char Changed6[] = "Changed6";

// Server sections.
constexpr char MinInterval[] = "MinInterval";
constexpr char MaxInterval[] = "MaxInterval";
constexpr char StatusOK[] = "StatusOK";      // also "StatusOK1", ...
constexpr char StatusStop[] = "StatusStop";  // also "StatusStop1", ...
constexpr char LastAttmpt[] = "LastAttmpt";
constexpr char LastUpdate[] = "LastUpdate";
constexpr char Method[] = "Method";
constexpr char Data[] = "Data";
constexpr char ContentType[] = "ContentType";
constexpr char Header[] = "Header";  // "Header1", "Header2", ...
constexpr char Held[] = "Held";
constexpr char HeldFor[] = "HeldFor";
// The time until which a server asked to wait (429, 503 with Retry-After), and
// how long that wait was in seconds (the next one without a time doubles it).
constexpr char DeferredUntil[] = "DeferredUntil";
constexpr char DeferredFor[] = "DeferredFor";

// The way a server is updated ("http" when missing), and the keys of the
// protocols beyond the generic request.
constexpr char Protocol[] = "Protocol";
constexpr char Token[] = "Token";  // an API token, sent as "Authorization: Bearer"
constexpr char Name[] = "Name";    // the record's full name
constexpr char Zone[] = "Zone";    // the zone's name
constexpr char TTL[] = "TTL";
constexpr char Proxied[] = "Proxied";
constexpr char Create[] = "Create";
// State: the ids a provider's API gave for the zone and the A and AAAA records.
constexpr char ZoneId[] = "ZoneId";
constexpr char RecordId[] = "RecordId";
constexpr char RecordId6[] = "RecordId6";
constexpr char LastFailure[] = "LastFailure";  // "<stamp> <first line of the reason>"
// A host behind the site's router: its IPv6 suffix, the length of the
// delegated prefix, and the address last published for it.
constexpr char HostId6[] = "HostId6";
constexpr char PrefixLength6[] = "PrefixLength6";
constexpr char Published6[] = "Published6";
// DNS UPDATE with TSIG ("Protocol=rfc2136", with Zone, Name and TTL): the DNS
// server, and the TSIG key's name, algorithm and Base64 secret.
constexpr char Server[] = "Server";
constexpr char Key[] = "Key";
constexpr char Algorithm[] = "Algorithm";
constexpr char Secret[] = "Secret";

// Token and Secret (above) may hold a secret, as may User, Pass, URL,
// Header1.., Data and ListenToken; each of them also has a File form
// ("PassFile", ...).
constexpr char FileSuffix[] = "File";  // "<Key>File": the value is read from that file

}  // namespace IniName

namespace IniDefault {

// "Timeout" in seconds when a section has none: a source answers within 15,
// an update server within 60.
constexpr int SourceTimeout = 15;
constexpr int ServerTimeout = 60;
// "Count": the first occurrence of the prefix.
constexpr int Count = 1;
// "Family": IPv4.
constexpr int Family = 4;
// "PrefixLength6": a /64 delegated prefix.
constexpr int PrefixLength6 = 64;

}  // namespace IniDefault

// "0.0.0.0": what a router without a public address shows; never stored.
constexpr char kNoAddress[] = "0.0.0.0";

// A "Log" setting above this level turns on every progress report of the
// HTTP clients (kStatusLevelAll).
constexpr int kLogLevelForReports = 2;
