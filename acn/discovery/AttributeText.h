#pragma once

#include "acn/base/CID.h"
#include "acn/base/CIPAddr.h"

#include <cstddef>
#include <string>
#include <string_view>

// Text rules of discovery's attribute lists: what a value may hold, how a
// received tag is matched against a known one, and the service URL.
namespace attributes {

// The service type every component registers under.
constexpr const char *kServiceType = "service:acn.esta";
// Record text fields hold this many characters and a NUL.
constexpr std::size_t kFieldChars = 255;

// Replaces the characters that would break a list: "!,<=>\~" become "_",
// "(" becomes "[" and ")" becomes "]".
void SanitizeAttrValue(char *text);
void SanitizeAttrValue(std::string &text);

// Copies at most kFieldChars characters of source into a field of
// kFieldChars + 1 and ends it with a NUL; null copies an empty text.
void CopyField(char *field, const char *source, bool sanitize);

// Whether a received tag names the known tag: case and white space runs
// do not matter, and a "*" in the received tag matches any rest (at its
// start, any beginning of the known tag).
bool AttrTagMatch(const char *received, const char *known);

// "service:acn.esta:///" and the 36-character CID text.
std::string BuildServiceUrl(const CID &cid);

// The address of a CSL value, "a.b.c.d:port": four decimal octets up to
// 255 and a port of 1 to 65535, checked in the text (reading it with
// CIPAddr::FromText would wrap a port of 70000 to 4464). Only unicast
// addresses are taken: not 0.0.0.0, 255.255.255.255 or a multicast group.
bool ParseCslAddress(std::string_view text, CIPAddr &address);

// Text safe for a log line: control characters show as "?".
std::string PrintableForLog(std::string_view text);

} // namespace attributes
