// The rules that pick a public address among the addresses of an interface.
// Pure functions over text and address lists, so that tables test them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/IpAddress.h"
#include "source/AddressExtract.h"

// True when an interface's IPv4 address may be published: outside 0/8, 10/8,
// 100.64/10, 127/8, 169.254/16, 172.16/12, 192.168/16, 224/4 and 240/4;
// `allowPrivate` admits 10/8, 172.16/12, 192.168/16 and 100.64/10.
bool IsPublishableIPv4(const TIPv4Bytes& address, bool allowPrivate);

// The address of `family` (4 or 6) to publish from an interface's list, as
// text: IPv4, the first publishable one; IPv6, a global unicast one that is
// neither temporary, deprecated, tentative nor failed, the one with the
// longest preferred lifetime (the first of equals). Nothing when none fits.
std::optional<std::string> ChooseInterfaceAddress(const std::vector<TInterfaceAddress>& list,
                                                  int family, bool allowPrivate);
