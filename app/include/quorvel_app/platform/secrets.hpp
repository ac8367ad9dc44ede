#pragma once
// The user's secret store: printer logins kept out of the preferences file, one
// secret for each connection, found by the connection's name (a PrusaLink host).
//
// `SystemSecrets` talks to the desktop session's secret service (libsecret over
// D-Bus). A machine without a session bus or without a secret service is common (a
// bare install, CI): every call then answers `Unavailable` quickly, without a crash.
// `MemorySecrets` keeps the secrets in memory for the tests. Values are never logged.
//
// UI thread; every call waits for the store's answer (bounded for the system store).

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace quorvel_app::platform::secrets {

// What a call of the store came to.
enum class Answer : std::uint8_t {
    Done,         // stored, found or removed (or nothing was there to remove)
    Unavailable,  // no secret service answered
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Stores `secret` for the connection, replacing an older one.
    virtual Answer store(const std::string& connection, const std::string& secret) = 0;
    // The connection's secret; none when the store holds nothing for it. `answer`
    // tells whether the store answered at all.
    virtual std::optional<std::string> look_up(const std::string& connection, Answer& answer) = 0;
    // Deletes the connection's secret.
    virtual Answer remove(const std::string& connection) = 0;
};

// The session's secret service through libsecret.
class SystemSecrets final : public SecretStore {
public:
    SystemSecrets();
    ~SystemSecrets() override;

    Answer store(const std::string& connection, const std::string& secret) override;
    std::optional<std::string> look_up(const std::string& connection, Answer& answer) override;
    Answer remove(const std::string& connection) override;
};

// Secrets in memory; `answers` false makes it behave like a session without a
// secret service.
class MemorySecrets final : public SecretStore {
public:
    bool answers = true;
    std::map<std::string, std::string> entries;
    // Calls made, for the tests that count them.
    std::size_t calls = 0;

    Answer store(const std::string& connection, const std::string& secret) override;
    std::optional<std::string> look_up(const std::string& connection, Answer& answer) override;
    Answer remove(const std::string& connection) override;
};

}  // namespace quorvel_app::platform::secrets
