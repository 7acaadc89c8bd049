#pragma once
// Registration of compiled-in template files. Only the sources that tavrik_embed_templates
// generates call this, while the program starts; text::embedded reads what they registered.

#include <string_view>

namespace tavrik::text {

// Makes `content` (static storage) the text of embedded(key). A second registration of one key
// replaces the first.
void registerEmbedded(std::string_view key, std::string_view content);

}  // namespace tavrik::text
