// Reading one member of a JSON object without building the document. The
// browser engine's results can carry megabytes in one string (a screenshot's
// Base64 text); parsing such a message into a tree and writing it out again
// for the next reader costs far more than the call itself. These scanners
// find a member's text by skipping over strings and brackets, so a caller
// that only passes a value on, or wants one string of it, never parses the
// rest.
//
// They judge structure only as far as needed to find the member; anything
// they cannot follow gives nullopt, and the caller falls back to the parser.
//
// Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The text of the value of top-level member `key` of the object `object`
// (leading whitespace allowed), exactly as written: a string with its quotes,
// an object with its braces. nullopt when `object` is not an object, the
// member is missing, or the text is cut short before the member's value ends.
// Keys are compared as written, so `key` must need no escaping.
std::optional<std::string_view> RawJsonMember(std::string_view object, std::string_view key);

// The content of the JSON string literal `literal` (with its quotes). Text
// without backslashes is copied as is; escapes are decoded by the parser.
// nullopt when `literal` is not one whole string literal.
std::optional<std::string> RawJsonString(std::string_view literal);

}  // namespace platform
