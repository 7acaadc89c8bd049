#pragma once
// Where the stack's mail goes on this platform: the mail catcher that setup installs outside the
// base directory, and the command through which PHP's mail() hands a message to the catcher.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrik::platform {

// The fixed prefix into which setup installs the npm mail catcher for every user of the machine:
// "/opt/tavrik/maildev" on POSIX (its program is node_modules/.bin/maildev there). Empty where
// the catcher ships under the base directory instead (Windows).
std::filesystem::path mailDevPrefix();

// The value of php.ini's sendmail_path that delivers each message to the SMTP server on
// 127.0.0.1:`smtpPort`: on POSIX the msmtp client (its full path when installed) with every
// setting on its command line, so that no configuration file of the user or the system is read
// and nothing can reach a real mail server; a message without a From header is sent as
// "php@localhost". Nothing on Windows, where PHP speaks SMTP itself.
std::optional<std::string> phpSendmailPath(int smtpPort);

}  // namespace tavrik::platform
