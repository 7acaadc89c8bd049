#pragma once
// Values that a .env writer gets wrong in one way or another: blanks, quotes, backslashes, "#",
// line breaks that would start variables of their own, non-ASCII text. Shared by the tests of
// our own reading and of Laravel's.

#include <string>
#include <vector>

namespace tavrik::toolkits {

inline const std::vector<std::string> kAwkwardEnvValues = {
    "",
    "plain",
    "two words",
    "line one\nINJECTED=1",
    "crlf\r\nINJECTED=1\r\n",
    "\nINJECTED=1",
    "trailing backslash\\",
    "back\\slash and \"quotes\" and 'single'",
    "hash#inside",
    "x # not a comment",
    "  padded  ",
    "tab\there",
    "${APP_NAME} mail",
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
    "\"",
    "'",
    "=",
    "base64:q2Vh+/Zo9=",
    "https://shop.test/path?a=1&b=2#top",
};

}  // namespace tavrik::toolkits
