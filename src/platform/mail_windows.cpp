#include "platform/mail.hpp"

namespace tavrik::platform {

// The catcher ships under the base directory, and PHP speaks SMTP itself.
std::filesystem::path mailDevPrefix() { return {}; }

std::optional<std::string> phpSendmailPath(int) { return std::nullopt; }

}  // namespace tavrik::platform
