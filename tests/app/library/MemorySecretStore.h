#pragma once
// A secret store in memory, for tests of the home and the library: it can be told to fail or to
// hand back something other than what was written.

#include "app/library/IoError.h"
#include "app/library/SecretStore.h"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace Tessarine::Win::App::Testing {

class MemorySecretStore : public SecretStore {
public:
    struct Entry {
        std::string userName;
        std::string secret;
    };

    std::optional<std::string> Read(const std::string& target) override {
        ++reads;
        if (failReads)
            throw IoError("The keyring could not be read (error 5).", 5);
        if (readBack)
            return readBack(target);
        auto found = entries.find(target);
        if (found == entries.end())
            return std::nullopt;
        return found->second.secret;
    }

    void Write(const std::string& target, const std::string& userName, const std::string& secret) override {
        ++writes;
        if (failWrites)
            throw IoError("The keyring could not keep the key (error 5).", 5);
        entries[target] = Entry{userName, secret};
    }

    std::map<std::string, Entry> entries;
    bool failReads = false;
    bool failWrites = false;
    // When set, replaces what Read gives back.
    std::function<std::optional<std::string>(const std::string&)> readBack;
    int reads = 0;
    int writes = 0;
};

} // namespace Tessarine::Win::App::Testing
