#pragma once
// Escaping of values for the language of the text they land in. A caller picks the filter for
// the place a value goes (a PHP literal, a .env value, HTML, a shell word, ...) before putting
// the value into a template's data; nothing is escaped by hand at the call site.
//
// Functions whose name ends in "Body" give the inside of a literal, without its quotes; the
// others give a complete, quoted literal. All are pure and byte-oriented: non-ASCII text passes
// through unchanged, except in jsonString, which replaces invalid UTF-8.

#include <string>
#include <string_view>

namespace tavrik::text {

// Inside a PHP single-quoted literal: a backslash before each backslash and single quote.
std::string phpSingleQuotedBody(std::string_view s);
// Text safe inside a PHP block comment: "*/" becomes "* /".
std::string phpCommentSafe(std::string_view s);

// Inside a .env double-quoted value: a backslash before each backslash, double quote and "$".
std::string envDoubleQuotedBody(std::string_view s);
// Inside a .env single-quoted value: a backslash before each backslash and single quote.
std::string envSingleQuotedBody(std::string_view s);
// A bare .env value when it holds only characters that need no quoting (letters, digits and
// "-_.:/@+=,%~"), else the value double-quoted and escaped, so that spaces, "#" or quotes in a
// password cannot break the file.
std::string envValue(std::string_view s);

// HTML text or attribute value: & < > " ' as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;".
std::string html(std::string_view s);

// One POSIX shell word: the text in single quotes, each inner ' written as '\''.
std::string shellSingleQuoted(std::string_view s);
// A PowerShell verbatim string: the text in single quotes, each inner ' doubled.
std::string powershellSingleQuoted(std::string_view s);

// A JSON string literal with its quotes. "<", ">" and "&" are written as \u003c \u003e \u0026,
// so the literal is also safe inside an HTML script element; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view s);

// JSON text with "<", ">" and "&" written as \u003c \u003e \u0026. These characters only ever
// appear inside strings in JSON text, so escaping them in the whole text is exact.
std::string jsonHTMLSafe(std::string_view jsonText);

// Percent-encodes everything but the unreserved characters (for user info inside a URL).
std::string urlEscape(std::string_view s);

}  // namespace tavrik::text
