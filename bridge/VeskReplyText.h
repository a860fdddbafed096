#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The grammar of a receiver's ASCII replies ("* " KIND tokens " *") as the
// bridge reads them: the normal form every reader works on, the keys under
// which a REPORT finds the GET and the SET it answers, and the bounded
// token and number readers the converters share.
class VeskReplyText
{
public:
    // The receiver's white space: tab, line feed, vertical tab, form feed,
    // carriage return and blank. Nothing outside ASCII counts.
    static bool IsWhite(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    // Whether text begins with prefix; the texts are told apart by their
    // leading words ("* UPDATE 1", "1 CUSTOM_GROUP").
    static bool StartsWith(std::string_view text, std::string_view prefix)
    {
        return text.substr(0, prefix.size()) == prefix;
    }

    // The text up to its first NUL, every run of white space one blank,
    // none at either end.
    static std::string Normalise(std::string_view raw);

    // For a normalised "* REPORT name ... *": the text of the GET it answers
    // ("* GET " name [" " second word] " *"); false for any other text.
    static bool GetKey(std::string_view text, std::string &key);
    // For a normalised "* REPORT ... *": "* SET " and everything after
    // "REPORT ", the SET it confirms; false for any other text.
    static bool SetKey(std::string_view text, std::string &key);

    // The token at position index of text: the first token ends at a
    // blank, later ones at a blank or any of laterDelimiters; empty tokens do
    // not count. False when text has no more than index tokens.
    static bool Token(std::string_view text, std::size_t index, std::string_view laterDelimiters,
                      std::string_view &token);
    // Tokens of text by the same rule.
    static std::size_t CountTokens(std::string_view text, std::string_view laterDelimiters);

    // A decimal from the start of text: optional blanks, an optional sign,
    // then digits up to the first other character; no digits give 0. Wraps
    // modulo 2^64, so that every text has a value and the caller takes the
    // low bits its type holds.
    static std::uint64_t Decimal(std::string_view text);
};
