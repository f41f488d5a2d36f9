#pragma once
// Ids are random (version 4) UUIDs in upper-case 8-4-4-4-12 text,
// compared as plain strings.
#include <string>
#include <string_view>

namespace tremvalo::uuid {

// A fresh random UUID, e.g. "1B4E28BA-2FA1-41D2-883F-0016D3CCA427".
std::string make();

// True for 36 characters of hexadecimal digits (either case) in the
// 8-4-4-4-12 grouping.
bool isValid(std::string_view text);

// The canonical upper-case form of a valid UUID text, or "" when invalid.
std::string canonical(std::string_view text);

}  // namespace tremvalo::uuid
