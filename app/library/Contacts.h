#pragma once
// The user's contacts: names for public keys. Names are ordered and matched as the user reads
// them, without regard to letter case, so "Anna" and "anna" are one contact.

#include "core/PublicKey.h"

#include <map>
#include <string>
#include <string_view>

namespace Tessarine::Win::App {

// Ordinal order of the UTF-16 units of the names after each character is upper-cased (the simple
// Unicode mapping, the same in every locale).
struct ContactNameOrder {
    using is_transparent = void;
    bool operator()(std::string_view left, std::string_view right) const;
};

// A name that the map already holds in another letter case keeps its stored form when it is set
// again (insert_or_assign replaces only the key).
using Contacts = std::map<std::string, PublicKey, ContactNameOrder>;

} // namespace Tessarine::Win::App
