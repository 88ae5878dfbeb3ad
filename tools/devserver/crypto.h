#pragma once

#include <string>
#include <string_view>

namespace tovrel::devserver {

// Password hashes are stored as "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
// so the work factor can be raised later without invalidating old hashes.
std::string hashPassword(std::string_view password);

// True when `password` matches `stored`; compares in constant time. A stored
// value in an unknown form never matches.
bool verifyPassword(std::string_view password, std::string_view stored);

// Costs as much as a real verification; used when the account does not exist so
// that response times do not reveal which e-mail addresses are registered.
void burnPasswordCheck(std::string_view password);

// `bytes` bytes from the system's secure random source, as lower-case hex.
std::string randomHex(std::size_t bytes);

// Lower-case hex SHA-256 of `text`. Tokens are stored only in this form.
std::string sha256Hex(std::string_view text);

// Constant-time equality of two texts (the lengths may leak).
bool constantTimeEquals(std::string_view a, std::string_view b);

// A 26-character, time-ordered identifier (48-bit millisecond clock and 80
// random bits in Crockford base32), the form the service uses for records.
std::string newId();

}  // namespace tovrel::devserver
