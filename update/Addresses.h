// The addresses an update needs: which families a server's URL names, and
// the stored addresses that go into it, each checked before it is sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "config/IniFile.h"

// Address families as bits: the IPv4 address is argument 0 of the URL
// format ("%s", "%0:s"), the IPv6 address argument 1 ("%1:s").
constexpr unsigned kFamily4 = 1;
constexpr unsigned kFamily6 = 2;

// The families the formats `url` and `data` (the request body) name; a
// request that names none counts as IPv4, so that it is updated on an IPv4
// change as it always was.
unsigned RequestFamilies(const std::string& url, const std::string& data);

// The families the INI file has a source section for ([Source], [Source1],
// ... up to the first missing one), as bits.
unsigned SourceFamilies(const TIniFile& ini);

// True when `text` is an address that may be sent for `family` (4 or 6): a
// dotted-decimal IPv4 address other than "0.0.0.0", or a global unicast IPv6.
bool IsSendableAddress(const std::string& text, int family);

// The format arguments {IPv4, IPv6} from [Status]; false when a family in
// `families` has no sendable address stored (never stored, "0.0.0.0", or a
// value that is not an address). A family not needed is passed as stored.
bool StoredAddresses(const TIniFile& ini, unsigned families, std::vector<std::string>& args);

// The addresses of `families` in `args`, joined by a blank (for the event
// hook): "203.0.113.7", "2001:db8::7" or "203.0.113.7 2001:db8::7".
std::string SentAddresses(unsigned families, const std::vector<std::string>& args);

// The format arguments of server `section`: StoredAddresses, then, when the
// section has "HostId6" and `families` holds IPv6, argument 1 replaced by the
// address the server publishes (PublishedAddress6 with "PrefixLength6").
// NoAddress when StoredAddresses fails; else what the computation found.
enum class TServerAddresses { Ok, NoAddress, BadHostId, BadPrefixLength, NotHostAddress };
TServerAddresses ServerAddresses(const TIniFile& ini, const std::string& section, unsigned families,
                                 std::vector<std::string>& args);

// Why ServerAddresses gave no address to send, as the line "UPDATE [SrvN]
// failed - <text>" ends: "invalid HostId6 mac:00:11", ...; "" for Ok and
// NoAddress (which has its own line).
std::string ServerAddressProblem(TServerAddresses result, const TIniFile& ini,
                                 const std::string& section);

// What a success of `section` stores beside "LastUpdate": with "HostId6"
// and IPv6 among `families`, "Published6" = the address it sent; else none.
std::vector<std::pair<std::string, std::string>> PublishedWrites(
    const TIniFile& ini, const std::string& section, unsigned families,
    const std::vector<std::string>& args);

// With "HostId6" in `section`: `stored` ({IPv4, IPv6} as stored) gets the
// address the server publishes in place of the site's IPv6 address, or ""
// when none can be computed (so that no protocol sends the site's own).
void UsePublishedAddress6(const TIniFile& ini, const std::string& section,
                          std::vector<std::string>& stored);

// True when `section` has a "HostId6".
bool HasHostId6(const TIniFile& ini, const std::string& section);

// Stands for the change time of an address a server publishes that differs
// from the one it last published: later than any update.
constexpr double kPublishedChanged = 1e300;

// The IPv6 change time as `section` sees it, `changed6` being [Status]
// Changed6: without "HostId6", `changed6`; with it, 0 while the address it
// publishes is its "Published6" (the address of its last success: a new
// site address with the same prefix is no change for it), kPublishedChanged
// when it differs, and `changed6` when no address can be computed (the
// update then says why).
double ServerChange6(const TIniFile& ini, const std::string& section, double changed6);
