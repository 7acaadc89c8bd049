#pragma once
// Escaping of values for the language of the text they land in. A template names the filter for
// each place a value goes (a PHP literal, a .env value, HTML, a shell word, ...), as in
// "{{.Name | php_single}}" (see escaperNamed for the names); nothing is escaped by hand at the
// call site.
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
// As envValue, but quoted in single quotes when quoting is needed (for .env readers that take
// single-quoted values only).
std::string envValueSingleQuoted(std::string_view s);

// An nginx configuration string: the text in double quotes, a backslash before each backslash and
// double quote (nginx reads "\n" and "\t" in any word as control characters). A "$" still starts
// a variable there; callers refuse such values.
std::string nginxQuoted(std::string_view s);
// A php.ini string: the text in double quotes, a backslash before each backslash, double quote
// and "$" (which would start a "${...}" expansion).
std::string iniQuoted(std::string_view s);
// A value in a MySQL option file: in double quotes, with a backslash before each backslash and
// double quote, and line feed, carriage return, tab and backspace as \n \r \t \b, so that
// spaces, "#", ";" and quotes keep their letters.
std::string mysqlOptionValue(std::string_view s);

// HTML text or attribute value: & < > " ' as "&amp;" "&lt;" "&gt;" "&quot;" "&#39;".
std::string html(std::string_view s);

// One POSIX shell word: the text in single quotes, each inner ' written as '\''.
std::string shellSingleQuoted(std::string_view s);
// A PowerShell verbatim string: the text in single quotes, each inner ' doubled.
std::string powershellSingleQuoted(std::string_view s);
// Inside a PowerShell verbatim string: each ' doubled.
std::string powershellSingleQuotedBody(std::string_view s);

// One YAML scalar that reads back as the text: plain when the plain form is read unchanged, else
// double-quoted (values that are empty, start with an indicator, hold ": " or " #", control
// characters or line breaks, or read as true/no/null/~ and the like).
std::string yamlScalar(std::string_view s);
// A scalar of a compose file: "$" doubled (compose substitutes variables even in quoted
// scalars), then as yamlScalar.
std::string composeScalar(std::string_view s);

// A JSON string literal with its quotes. "<", ">" and "&" are written as \u003c \u003e \u0026,
// so the literal is also safe inside an HTML script element; invalid UTF-8 becomes U+FFFD.
std::string jsonString(std::string_view s);

// JSON text with "<", ">" and "&" written as \u003c \u003e \u0026. These characters only ever
// appear inside strings in JSON text, so escaping them in the whole text is exact.
std::string jsonHTMLSafe(std::string_view jsonText);

// Percent-encodes everything but the unreserved characters (for user info inside a URL).
std::string urlEscape(std::string_view s);

// The escaper a template names after "|", or null for an unknown name:
//   php_single   phpSingleQuotedBody        php_comment       phpCommentSafe
//   env_double   envDoubleQuotedBody        env_single        envSingleQuotedBody
//   env_value    envValue                   env_value_single  envValueSingleQuoted
//   html         html                       url               urlEscape
//   shell        shellSingleQuoted          json              jsonString
//   powershell   powershellSingleQuoted     powershell_body   powershellSingleQuotedBody
//   yaml         yamlScalar                 compose           composeScalar
//   nginx        nginxQuoted                ini               iniQuoted
using Escaper = std::string (*)(std::string_view);
Escaper escaperNamed(std::string_view name);

}  // namespace tavrik::text
